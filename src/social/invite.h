// Invite codes and the link forms that carry them: a bare code, the two app schemes and the
// service's invite pages. Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimbrel::invite {
// Exactly 64 characters of 0-9 / a-f.
bool is_invite_code(std::string_view s);
// The invite code of one word (trimmed first), or nullopt.
std::optional<std::string> parse_invite_token(std::string_view text);
// Punctuation that wraps a link in a chat message: " ' ( ) , ; < > ` and 。【】（）.
bool is_invite_trim_char(char32_t c);
// The invite in a copied text: the trimmed text (1 to 2048 bytes) split at white space, each word
// stripped of wrapping punctuation and lower-cased in ASCII; the first word that begins with an
// invite prefix (the app schemes, the service's invite pages, `extra_prefix` when not empty) and
// parses gives the code.
std::optional<std::string> find_invite_in_text(std::string_view text, std::string_view extra_prefix = {});
inline constexpr std::size_t max_invite_text_bytes = 2048;
// The first invite code among the program's arguments after the executable.
std::optional<std::string> find_invite_arg(const std::vector<std::string>& args);
}  // namespace pimbrel::invite
