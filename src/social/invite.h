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
// The first invite code among the program's arguments after the executable.
std::optional<std::string> find_invite_arg(const std::vector<std::string>& args);
}  // namespace pimbrel::invite
