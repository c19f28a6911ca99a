// The rules that bring each AppSettings field into form. Each normaliser is pure, never fails
// and looks at one field only; normalize_on_load() runs the sequence the settings file gets.
// The update command's sequence, which also reads other fields and the wardrobe, is in
// settings_apply.h. Texts are compared after a Unicode white-space trim and ASCII-only
// lower-casing (text::fold). Any thread.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace pimbrel::settings {

// The two characters drawn only in 3D.
bool is_3d_only_cat(std::string_view id);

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
double normalize_scale(double v);
std::uint16_t normalize_fps_cap(std::uint16_t v);
std::vector<std::string> normalize_tail_key_ids(const std::vector<std::string>& ids);
std::map<std::string, CatNameTagEntry> normalize_name_tags(const std::map<std::string, CatNameTagEntry>& tags);

inline constexpr std::size_t max_tail_key_ids = 120;
inline constexpr std::size_t max_tail_key_id_chars = 24;
inline constexpr std::size_t max_name_tags = 128;
inline constexpr std::size_t max_tag_name_chars = 8;

// The settings file's sequence. Leaves keyboardOrientation, the ports, the hide-pet flags and
// (apart from "rarov" drawn in 2D) catBreed as read.
AppSettings normalize_on_load(AppSettings s);
// The fields both the load and the update bring into form the same way, in this order: collar
// colour, name tags, modes, eye anchor, frame cap, language, the three shortcuts, treat flavour.
void normalize_tail_fields(AppSettings& s);
}  // namespace pimbrel::settings
