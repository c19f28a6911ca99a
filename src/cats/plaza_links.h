// Which links the wardrobe may open in the user's browser: pages of the skin plaza only. A page
// hands over the link, so the rule is strict: https on the plaza's own host (and port), or plain
// http while the plaza itself is a loopback development address; no user part, no white space,
// no control characters. Anything else is refused with messages::plaza_link_refused.
#pragma once
#include <string>
#include <string_view>

namespace pimbrel::wardrobe {
// `url` already trimmed; `plaza_base` as the wardrobe state holds it.
bool plaza_link_allowed(std::string_view url, std::string_view plaza_base);
// "https://host[:port]" of an https plaza base, lower case; "" for any other base (a loopback
// development plaza is reached through the loopback rule every page already has).
std::string plaza_https_origin(std::string_view plaza_base);
}  // namespace pimbrel::wardrobe
