#include "process/shell_open.h"

namespace pimbrel::shell_open {
bool url_allowed(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // ASCII controls, space and DEL; other bytes stay (an address may carry UTF-8 text).
    if (c <= 0x20 || c == 0x7f) return false;
    // U+0080..U+009F, the second block of control characters.
    if (c == 0xc2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9f) return false;
  }
  // The bytes of U+00A0 and the U+2000.. spaces and separators are white space too.
  for (std::string_view ws : {"\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
                               "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87",
                               "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                               "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"}) {
    if (url.find(ws) != std::string_view::npos) return false;
  }
  return true;
}

Result<void> open_url(platform::ShellOpen* opener, std::string_view url) {
  if (!url_allowed(url)) return fail("only https addresses without spaces or control characters can be opened");
  if (!opener) return fail("no browser opener on this desktop");
  return opener->open(url);
}
}  // namespace pimbrel::shell_open
