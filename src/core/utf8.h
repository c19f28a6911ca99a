// Text that arrives as bytes (request lines, command-line arguments) made valid UTF-8 before it
// is cleaned or put into JSON. Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace pimbrel::utf8 {
// Each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view s);
}  // namespace pimbrel::utf8
