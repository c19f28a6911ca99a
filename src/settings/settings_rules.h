// The rules that bring each AppSettings field into form, and the one normaliser, normalize(),
// that runs them for every road a record takes into the program: the settings file, the
// settings page's update and the agent tool. Each per-field rule is pure, never fails and looks
// at one field only; the few rules that read two fields or the platform sit in normalize(),
// each beside the road that asks for it. Texts are compared after a Unicode white-space trim
// and ASCII-only lower-casing (text::fold). Any thread.
#pragma once
#include <bitset>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace pimbrel::settings {

// The two characters drawn only in 3D.
bool is_3d_only_cat(std::string_view id);
// Whether the cat menu may offer this cat: "rarov" has no 2D drawing, so it is left out while
// the render mode is "2d" or the layered renderer (2D only) is on.
bool cat_offered(std::string_view id, std::string_view render_mode, bool layered);

std::string normalize_keyboard_layout(std::string_view v);
std::string normalize_keyboard_orientation(std::string_view v);
std::string normalize_tail_key_mode(std::string_view v);
std::string normalize_render_mode(std::string_view v);
std::string normalize_chroma_color(std::string_view v);
std::string normalize_collar_color(std::string_view v);
std::string normalize_headphone_mode(std::string_view v);
std::string normalize_tablet_mode(std::string_view v);
std::string normalize_gamepad_mode(std::string_view v);
std::string normalize_eye_gaze_mode(std::string_view v);
std::string normalize_hover_fade_mode(std::string_view v);
std::string normalize_treat_flavor(std::string_view v);
std::string normalize_tag_material(std::string_view v);
std::string normalize_eye_anchor(std::string_view v);
std::string normalize_language_setting(std::string_view v);
std::string normalize_tag_name(std::string_view v);
double normalize_opacity(double v);
double normalize_volume(double v);
// The one scale limit, 0.2..1.5, for the record and for every size drawn from it; a value
// that is not a number reads as the smallest.
double normalize_scale(double v);
// How the size reads wherever it shows (the panel's slider, the tray): the scale in percent,
// 0.44 = 44.
int scale_percent(double scale);
std::uint16_t normalize_fps_cap(std::uint16_t v);
std::vector<std::string> normalize_tail_key_ids(const std::vector<std::string>& ids);
std::map<std::string, CatNameTagEntry> normalize_name_tags(const std::map<std::string, CatNameTagEntry>& tags);

inline constexpr std::size_t max_tail_key_ids = 120;
inline constexpr std::size_t max_tail_key_id_chars = 24;
inline constexpr std::size_t max_name_tags = 128;
inline constexpr std::size_t max_tag_name_chars = 8;

// Where a record comes from. The three roads share every per-field rule; they differ in which
// fields they bring into form and in the rules that read two fields (see normalize()).
enum class Source {
  file,   // settings.json as read at start and on every reload
  page,   // the whole record a page sends with update_settings
  agent,  // the agent tools (update_settings, switch_cat): the loaded record, the call's members put in
  tray,   // the tray's cat menu: the loaded record with the chosen catBreed put in
};

struct RuleContext {
  Source source = Source::file;
  bool layered = false;
  // page, tray: the layered renderer draws 2D only, so no character that needs 3D may stay.
  // page, tray: whether a cat of this id exists (unset: every id does).
  std::function<bool(std::string_view id)> cat_id_exists;
  // page: whether the imported skin of this id needs 3D (unset: none does).
  std::function<bool(std::string_view id)> imported_skin_needs_3d;
  // agent, tray: the fields the call set (positions as app_settings_field() gives them, less one).
  // Only these are brought into form; the rest were normalised by the load.
  std::bitset<field_count> given;
};

// The position bit of `key` in RuleContext::given; keys that name no field set nothing.
void mark_given(RuleContext& ctx, std::string_view key);

AppSettings normalize(AppSettings s, const RuleContext& ctx);
// The file's road: normalize() with Source::file.
inline AppSettings normalize_on_load(AppSettings s) { return normalize(std::move(s), RuleContext{}); }
}  // namespace pimbrel::settings
