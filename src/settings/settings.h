// The user's settings record, AppSettings, and its JSON forms. Every subsystem reads it; the
// settings file (settings_file.h) stores it, the rules (settings_rules.h) bring each field into
// form and settings_apply.h re-applies a changed record. Pure value code; any thread.
//
// Forms:
//  - compact (settings_to_json_text): field order, no white space; the `zuno-settings` payload
//    and the replies of the commands that return the record;
//  - indented (settings_to_pretty_text): field order, two-space indent; settings.json;
//  - value (write_app_settings_value): a Json tree, keys in ascending byte order.
// Reading (read_app_settings, parse_settings_json) is strict: one bad member fails the whole
// record, keys that name no field are ignored, and an array of values in field order is read
// as the record too.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::settings {

struct CatNameTagEntry {
  bool hidden = false;
  std::string name;
  std::string material = "silver";
  friend bool operator==(const CatNameTagEntry&, const CatNameTagEntry&) = default;
};

// Field order is the order of the keys in the written forms; do not reorder.
struct AppSettings {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::string> windows_display_id;  // present-but-empty counts as present
  double scale = 0.44;
  double opacity = 1.0;
  bool always_on_top = true;  // required
  bool yield_on_fullscreen = false;
  bool click_through_locked = false;  // required
  bool show_key_bubbles = true;       // required
  bool sound_enabled = true;          // required
  bool idle_purr_enabled = false;
  bool typing_sound_enabled = true;
  double sound_volume = 1.0;
  bool sound_muted = false;
  bool expression_hotkeys = true;
  std::string pause_hotkey = "Alt+Shift+P";
  std::string boss_hotkey = "Ctrl+Shift+H";
  bool auto_hide_on_meeting = true;
  std::string clipboard_compress_hotkey = "Ctrl+Shift+M";
  bool autostart = false;
  bool autostart_admin = false;
  std::string cat_breed = "ragdoll";
  bool zam_bo_handover = true;
  bool mcp_enabled = false;
  std::uint16_t mcp_port = 27520;
  std::string keyboard_layout = "65";
  bool trackpad_enabled = false;
  bool white_keyboard = true;
  std::string keyboard_orientation = "cat";
  bool privacy_password_guard = true;
  std::string tail_key_mode = "smart";
  std::vector<std::string> tail_key_ids{"enter", "space", "bs", "esc"};
  bool obs_enabled = false;
  std::uint16_t obs_port = 27521;
  bool obs_hide_pet = false;
  std::string obs_eye_anchor = "center";
  bool live_capture_enabled = false;
  std::string live_chroma_color = "blue";
  bool live_hide_pet = false;
  std::string render_mode = "2d";
  std::string collar_color = "none";
  std::map<std::string, CatNameTagEntry> cat_name_tags;  // ordered by key, byte-wise
  std::string headphone_mode = "off";
  std::string tablet_mode = "auto";
  std::string gamepad_mode = "auto";
  std::string eye_gaze_mode = "screen";
  std::string hover_fade_mode = "off";
  std::uint16_t fps_cap = 0;
  std::string language = "zh-CN";
  std::string treat_flavor = "tuna";
  std::uint32_t treat_fed_count = 0;

  // Every field by content, numbers exactly (so a NaN never equals itself).
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr std::size_t field_count = 51;
// The agent server's and the overlay's ports when a record holds 0.
inline constexpr std::uint16_t default_mcp_port = 27520;
inline constexpr std::uint16_t default_obs_port = 27521;
inline constexpr std::uint16_t fallback_mcp_port = 27520;  // what a stored 0 means, everywhere
inline constexpr std::uint16_t fallback_obs_port = 27421;

AppSettings default_settings();
inline bool settings_equal(const AppSettings& a, const AppSettings& b) { return a == b; }

// The port a client of the agent server uses for a stored value (0 stands for the default).
inline std::uint16_t effective_mcp_port(std::uint16_t stored) { return stored == 0 ? fallback_mcp_port : stored; }
inline std::uint16_t effective_obs_port(std::uint16_t stored) { return stored == 0 ? fallback_obs_port : stored; }

// The pet is hidden on the desktop because a streaming capture shows it.
bool capture_hide(const AppSettings& s);

// Position 1..51 of a key in the field table; nullopt for any other text.
std::optional<std::size_t> app_settings_field(std::string_view key);
std::string_view field_key(std::size_t position);  // 1..51

// Reads a record from a parsed value (the update command's argument).
Result<AppSettings> read_app_settings(const Json& value);
// The keys a record must hold; every other one takes its default when left out.
inline constexpr std::array<std::string_view, 4> required_settings_keys{"alwaysOnTop", "clickThroughLocked", "showKeyBubbles",
                                                                        "soundEnabled"};
// Reads a record from JSON text (the settings file): members in document order, so a repeated
// key is seen; nothing but white space may follow. A leading UTF-8 byte-order mark is skipped.
Result<AppSettings> parse_settings_json(std::string_view text);

std::string settings_to_json_text(const AppSettings& s);    // compact, field order
std::string settings_to_pretty_text(const AppSettings& s);  // indented, field order
OrderedJson settings_to_ordered_json(const AppSettings& s);
Json write_app_settings_value(const AppSettings& s);        // keys sorted
}  // namespace pimbrel::settings
