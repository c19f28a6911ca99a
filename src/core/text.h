// Text rules shared by every subsystem: Unicode white-space trim, ASCII-only lower-casing,
// UTF-8 checks and the cat id slug. Pure; any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pimbrel::text {
// One of the 25 Unicode White_Space characters.
bool is_white_space(char32_t c);
// Trims Unicode White_Space characters at both ends (the UTF-8 text is otherwise untouched).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// The words between runs of Unicode White_Space, in order (invalid UTF-8 stays inside a word).
std::vector<std::string_view> split_white_space(std::string_view s);
// Lower-cases A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view s);
// trim + ascii_lower: how settings, tray items and agent texts are compared.
std::string fold(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view s);
// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD, and each NUL
// too when `nul_too` (for a text handed on as a C string).
std::string valid_utf8(std::string_view s, bool nul_too = false);
// Number of Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view s);
// The first n Unicode scalar values of valid UTF-8.
std::string_view take_chars(std::string_view s, std::size_t n);
// Cat id slug: trimmed, lower-cased, every character other than an ASCII letter, digit or "_"
// becomes "-", outer "-" removed, at most 36 characters, "custom-cat" when nothing is left.
std::string cat_id_slug(std::string_view s);
}  // namespace pimbrel::text
