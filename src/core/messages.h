// Messages that no caller's text fixes: the JSON reader's descriptions, the command shell's
// not-found and argument errors. Kept in one table so tests match them and they never drift.
#pragma once
#include <string_view>

namespace pimbrel::messages {
// JSON reader ({} is filled by fmt).
inline constexpr std::string_view json_duplicate_key = "duplicate key \"{}\"";
inline constexpr std::string_view json_too_deep = "nesting deeper than {} levels";
inline constexpr std::string_view json_not_object = "expected a JSON object";
inline constexpr std::string_view json_syntax = "{}";  // the parser's own words

// Command shell.
inline constexpr std::string_view command_not_found = "command {} not found";
inline constexpr std::string_view command_missing_arg = "invalid args `{}` for command `{}`: command {} missing required key {}";
inline constexpr std::string_view command_invalid_arg = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view command_not_allowed = "command {} not allowed for window {}";
inline constexpr std::string_view command_body_failed = "command {} failed: {}";
inline constexpr std::string_view command_unmanaged_state = "state not managed for field `{}` on command `{}`";
// Activity statistics: only the skill host, while a skill holds the permission.
inline constexpr std::string_view activity_not_permitted = "command {} not allowed for window {}: no enabled skill holds activity.daily_stats";
// The wardrobe opens pages of the skin plaza only.
inline constexpr std::string_view plaza_link_refused = "仅允许打开皮肤广场的 https:// 链接";
}  // namespace pimbrel::messages
