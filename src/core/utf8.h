// Text that arrives as bytes (request lines, command-line arguments) made valid UTF-8 before it
// is cleaned or put into JSON. Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace pimbrel::utf8 {
// Each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view s);
// The Unicode scalar values of the text, each invalid sequence read as U+FFFD.
std::u32string code_points(std::string_view s);
// One scalar value appended as UTF-8.
void append(std::string& out, char32_t cp);
std::string from_code_points(std::u32string_view s);
}  // namespace pimbrel::utf8
