#include "settings/settings_rules.h"

#include <cmath>
#include <algorithm>
#include <initializer_list>

#include "core/text.h"
#include "settings/hotkeys.h"
#include "i18n/i18n.h"

namespace pimbrel::settings {
namespace {

// The folded text when it is one of the kept words, else the fallback.
std::string one_of(std::string_view folded, std::initializer_list<std::string_view> kept, std::string_view fallback) {
  for (auto word : kept)
    if (folded == word) return std::string(word);
  return std::string(fallback);
}

// Pieces of the text between runs of Unicode white space.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    len = std::min(len, s.size() - i);
    // A single character is white space exactly when trimming leaves nothing of it.
    bool white = text::trim(s.substr(i, len)).empty();
    if (white && start != std::string_view::npos) {
      pieces.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

double unit_range(double v, double low) {
  if (!std::isfinite(v)) return 1.0;
  if (v >= 10.0 && v <= 100.0) v /= 100.0;  // a percentage
  if (v < low) v = low;
  if (v > 1.0) v = 1.0;
  return v;
}
}  // namespace

bool is_3d_only_cat(std::string_view id) { return id == "pelunar" || id == "rarov"; }

std::string normalize_keyboard_layout(std::string_view v) { return one_of(text::trim(v), {"108", "98", "macbook"}, "65"); }
std::string normalize_keyboard_orientation(std::string_view v) { return one_of(text::trim(v), {"viewer"}, "cat"); }
std::string normalize_tail_key_mode(std::string_view v) { return one_of(text::fold(v), {"custom", "edge", "off"}, "smart"); }
std::string normalize_render_mode(std::string_view v) { return one_of(text::fold(v), {"3d"}, "2d"); }
std::string normalize_chroma_color(std::string_view v) { return one_of(text::fold(v), {"green", "magenta"}, "blue"); }
std::string normalize_collar_color(std::string_view v) { return one_of(text::fold(v), {"red", "blue", "pink", "green"}, "none"); }
std::string normalize_headphone_mode(std::string_view v) { return one_of(text::fold(v), {"auto", "on"}, "off"); }
std::string normalize_tablet_mode(std::string_view v) { return one_of(text::fold(v), {"mouse", "tablet"}, "auto"); }
std::string normalize_gamepad_mode(std::string_view v) { return one_of(text::fold(v), {"off", "on"}, "auto"); }
std::string normalize_eye_gaze_mode(std::string_view v) { return one_of(text::fold(v), {"window"}, "screen"); }
std::string normalize_hover_fade_mode(std::string_view v) { return one_of(text::fold(v), {"ctrl", "locked"}, "off"); }
std::string normalize_treat_flavor(std::string_view v) {
  return one_of(text::fold(v), {"chicken", "salmon", "bonito", "lobster"}, "tuna");
}
std::string normalize_tag_material(std::string_view v) {
  return one_of(text::fold(v), {"gold", "silver", "rose", "cobalt", "obsidian", "cream", "crimson"}, "silver");
}

std::string normalize_eye_anchor(std::string_view v) {
  std::string s = join(split_white(text::fold(v)), "-");
  for (char& c : s)
    if (c == '_') c = '-';
  struct Anchor {
    std::string_view name;
    std::initializer_list<std::string_view> texts;
  };
  static const Anchor anchors[] = {
      {"bottom-left", {"bottom-left", "bottomleft", "lower-left", "lowerleft", "bl"}},
      {"bottom-right", {"bottom-right", "bottomright", "lower-right", "lowerright", "br"}},
      {"top-left", {"top-left", "topleft", "upper-left", "upperleft", "tl"}},
      {"top-right", {"top-right", "topright", "upper-right", "upperright", "tr"}},
      {"left", {"left", "mid-left", "middle-left", "l"}},
      {"right", {"right", "mid-right", "middle-right", "r"}},
      {"top", {"top", "top-center", "top-middle", "t"}},
      {"bottom", {"bottom", "bottom-center", "bottom-middle", "b"}},
  };
  for (const auto& a : anchors)
    for (auto t : a.texts)
      if (s == t) return std::string(a.name);
  return "center";
}

std::string normalize_language_setting(std::string_view v) {
  std::string_view t = text::trim(v);
  if (t.empty() || text::equals_ignore_ascii_case(t, "auto")) return "auto";
  return std::string(i18n::normalize_locale_tag(t));
}

std::string normalize_tag_name(std::string_view v) {
  std::string joined = join(split_white(v), " ");
  if (!text::is_valid_utf8(joined)) return joined.substr(0, max_tag_name_chars);
  return std::string(text::take_chars(joined, max_tag_name_chars));
}

double normalize_opacity(double v) { return unit_range(v, 0.2); }
double normalize_volume(double v) { return unit_range(v, 0.0); }
double normalize_scale(double v) {
  if (v < 0.2) v = 0.2;
  if (v > 1.5) v = 1.5;
  return v;
}
std::uint16_t normalize_fps_cap(std::uint16_t v) { return v == 30 || v == 60 ? v : 0; }

std::vector<std::string> normalize_tail_key_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& raw : ids) {
    if (out.size() >= max_tail_key_ids) break;
    std::string id;
    for (char c : text::fold(raw)) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (keep && id.size() < max_tail_key_id_chars) id += c;
    }
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
  }
  return out;
}

std::map<std::string, CatNameTagEntry> normalize_name_tags(const std::map<std::string, CatNameTagEntry>& tags) {
  std::map<std::string, CatNameTagEntry> out;
  for (const auto& [raw_key, entry] : tags) {
    if (out.size() >= max_name_tags) break;
    std::string key(text::trim(raw_key));
    if (key.empty() || is_3d_only_cat(key)) continue;
    out.insert_or_assign(std::move(key), CatNameTagEntry{entry.hidden, normalize_tag_name(entry.name), normalize_tag_material(entry.material)});
  }
  return out;
}

AppSettings normalize_on_load(AppSettings s) {
  s.scale = normalize_scale(s.scale);
  s.opacity = normalize_opacity(s.opacity);
  s.sound_volume = normalize_volume(s.sound_volume);
  s.keyboard_layout = normalize_keyboard_layout(s.keyboard_layout);
  s.tail_key_mode = normalize_tail_key_mode(s.tail_key_mode);
  s.tail_key_ids = normalize_tail_key_ids(s.tail_key_ids);
  s.render_mode = normalize_render_mode(s.render_mode);
  if (s.render_mode == "2d" && s.cat_breed == "rarov") s.cat_breed = "ragdoll";
  s.live_chroma_color = normalize_chroma_color(s.live_chroma_color);
  normalize_tail_fields(s);
  return s;
}

void normalize_tail_fields(AppSettings& s) {
  s.collar_color = normalize_collar_color(s.collar_color);
  s.cat_name_tags = normalize_name_tags(s.cat_name_tags);
  s.headphone_mode = normalize_headphone_mode(s.headphone_mode);
  s.tablet_mode = normalize_tablet_mode(s.tablet_mode);
  s.gamepad_mode = normalize_gamepad_mode(s.gamepad_mode);
  s.eye_gaze_mode = normalize_eye_gaze_mode(s.eye_gaze_mode);
  s.hover_fade_mode = normalize_hover_fade_mode(s.hover_fade_mode);
  s.obs_eye_anchor = normalize_eye_anchor(s.obs_eye_anchor);
  s.fps_cap = normalize_fps_cap(s.fps_cap);
  s.language = normalize_language_setting(s.language);
  s.pause_hotkey = hotkeys::normalize_shortcut(s.pause_hotkey);
  s.boss_hotkey = hotkeys::normalize_shortcut(s.boss_hotkey);
  s.clipboard_compress_hotkey = hotkeys::normalize_shortcut(s.clipboard_compress_hotkey);
  s.treat_flavor = normalize_treat_flavor(s.treat_flavor);
}
}  // namespace pimbrel::settings
