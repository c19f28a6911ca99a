// Base64 in the standard alphabet with "=" padding, as the pages and the stores exchange it.
// Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::base64 {
// No line breaks; the output is 4 * ceil(n / 3) long.
std::string encode(std::string_view bytes);
// Strict (padding as written); nullopt for any other text. `ignore` lists characters skipped
// wherever they stand (a NUL-terminated set, none when null).
std::optional<std::string> decode(std::string_view text, const char* ignore = nullptr);
}  // namespace pimbrel::base64
