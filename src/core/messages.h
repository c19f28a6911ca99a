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
// save_zarudu_config with anything but {enabled, skinId, kbTheme}.
inline constexpr std::string_view zarudu_choice_invalid = "config must be {enabled: boolean, skinId: text, kbTheme: text}";
// Activity statistics: only the skill host, while a skill holds the permission.
inline constexpr std::string_view activity_not_permitted = "command {} not allowed for window {}: no enabled skill holds activity.daily_stats";
// The wardrobe opens pages of the skin plaza only.
inline constexpr std::string_view plaza_link_refused = "仅允许打开皮肤广场的 https:// 链接";
// Start at login ({} is the system's description of the failure, or a number).
inline constexpr std::string_view autostart_entry_failed = "autostart entry: {}";
inline constexpr std::string_view autostart_exe_unknown = "the running executable's path is unknown";
inline constexpr std::string_view autostart_unsafe_target =
    "the elevated start needs an executable that only an administrator can change: {}";
inline constexpr std::string_view autostart_no_user = "Unable to determine Windows user SID";
inline constexpr std::string_view autostart_create_folder = "CreateFolder failed: {}";
inline constexpr std::string_view autostart_register = "RegisterTask failed: {}";
inline constexpr std::string_view autostart_get_folder = "GetFolder failed: {}";
inline constexpr std::string_view autostart_delete = "DeleteTask failed: {}";
inline constexpr std::string_view autostart_cancelled = "UAC_CANCELLED";
inline constexpr std::string_view autostart_helper_launch = "pkexec error {}";
inline constexpr std::string_view autostart_helper_timeout = "Elevated helper timed out";
inline constexpr std::string_view autostart_helper_exit = "Elevated helper exited with code {}";
inline constexpr std::string_view admin_autostart_not_root = "[pimbrel] --admin-autostart requires Administrator privileges";
inline constexpr std::string_view admin_autostart_failed = "[pimbrel] --admin-autostart failed: {}";
// The desktop launcher.
inline constexpr std::string_view shortcut_failed = "Failed to create desktop shortcut: {}";
}  // namespace pimbrel::messages
