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
bool cat_offered(std::string_view id, std::string_view render_mode, bool layered) {
  return !(id == "rarov" && (layered || render_mode == "2d"));
}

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
  if (!(v >= 0.2)) return 0.2;
  return v > 1.5 ? 1.5 : v;
}
int scale_percent(double scale) { return static_cast<int>(std::lround(normalize_scale(scale) * 100)); }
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

namespace {
enum : unsigned { from_file = 1u << 0, from_page = 1u << 1, from_agent = 1u << 2, from_tray = 1u << 3, every_road = 15u };
unsigned road(Source s) { return 1u << static_cast<unsigned>(s); }

// The agent and the tray bring only the fields they set into form.
bool partial(const RuleContext& ctx) { return ctx.source == Source::agent || ctx.source == Source::tray; }

bool given(const RuleContext& ctx, std::string_view key) {
  auto pos = app_settings_field(key);
  return pos && ctx.given.test(*pos - 1);
}

// A page sends whatever id it holds; one that names no cat (deleted meanwhile, typed by hand)
// falls back to "black", the cat every install has.
void cat_must_exist(AppSettings& s, const RuleContext& ctx) {
  std::string slug = text::cat_id_slug(s.cat_breed);
  bool exists = ctx.cat_id_exists ? ctx.cat_id_exists(slug) : true;
  s.cat_breed = exists ? std::move(slug) : "black";
}

// The file keeps its ports and hide flags as written (a 0 port means the default to every
// reader); a page's record is made whole here. The agent cannot set the overlay's flags, and
// its liveHidePet counts only while live capture is on.
void ports_and_hide_flags(AppSettings& s, const RuleContext& ctx) {
  if (ctx.source == Source::page) {
    if (s.mcp_port == 0) s.mcp_port = fallback_mcp_port;
    if (s.obs_port == 0) s.obs_port = fallback_obs_port;
    if (!s.obs_enabled) s.obs_hide_pet = false;
    if (!s.live_capture_enabled) s.live_hide_pet = false;
  } else if (ctx.source == Source::agent) {
    if ((given(ctx, "liveCaptureEnabled") || given(ctx, "liveHidePet")) && !s.live_capture_enabled) s.live_hide_pet = false;
  }
}

// "rarov" is drawn only in 3D. What gives way differs by road, on purpose:
//  - file: a record that names it in 2D (an edit by hand, an older version) starts on the
//    record's default cat, "ragdoll", as any value the load cannot honour falls back to its
//    default;
//  - page: the page asked for this pair, and the settings page's fallback cat is "black" (the
//    same as for an id that names no cat); the layered renderer draws 2D only, so there no
//    character that needs 3D stays, imported ones included;
//  - agent: an agent that names the render mode gets it and the cat gives way to "black", as
//    for a page; one that names only the cat (or nothing) gets the cat, and the render mode
//    follows it into 3D;
//  - tray: the chosen cat stays and the render mode follows it into 3D, except under the
//    layered renderer, where the menu's "rarov" gives way to "black".
void breed_against_render_mode(AppSettings& s, const RuleContext& ctx) {
  const bool flat = s.render_mode == "2d";
  switch (ctx.source) {
    case Source::file:
      if (flat && s.cat_breed == "rarov") s.cat_breed = "ragdoll";
      return;
    case Source::page: {
      if (!flat && !ctx.layered) return;
      if (s.cat_breed == "rarov") {
        s.cat_breed = "black";
      } else if (ctx.layered && ctx.imported_skin_needs_3d && ctx.imported_skin_needs_3d(s.cat_breed)) {
        s.cat_breed = "black";
      }
      return;
    }
    case Source::agent:
      if (!flat || s.cat_breed != "rarov") return;
      if (given(ctx, "renderMode")) s.cat_breed = "black";
      else s.render_mode = "3d";
      return;
    case Source::tray:
      if (s.cat_breed != "rarov") return;
      if (ctx.layered) s.cat_breed = "black";
      else if (flat) s.render_mode = "3d";
      return;
  }
}

using S = AppSettings;
using C = RuleContext;
struct Rule {
  std::string_view field;  // the agent road runs a field's rule only when the call set the field
  unsigned roads;
  void (*apply)(S&, const C&);
};

// In the page's order. The per-field rules read one field each, so the file's road, which
// lists some of them in another order, gives the same record; the order that matters is that
// renderMode is in form before the rule that reads it with catBreed.
const Rule rules[] = {
    {"scale", every_road, [](S& s, const C&) { s.scale = normalize_scale(s.scale); }},
    {"opacity", every_road, [](S& s, const C&) { s.opacity = normalize_opacity(s.opacity); }},
    {"soundVolume", every_road, [](S& s, const C&) { s.sound_volume = normalize_volume(s.sound_volume); }},
    {"catBreed", from_page | from_tray, cat_must_exist},
    {{}, from_page | from_agent, ports_and_hide_flags},
    {"liveChromaColor", every_road, [](S& s, const C&) { s.live_chroma_color = normalize_chroma_color(s.live_chroma_color); }},
    {"keyboardLayout", every_road, [](S& s, const C&) { s.keyboard_layout = normalize_keyboard_layout(s.keyboard_layout); }},
    // The file keeps the orientation as written.
    {"keyboardOrientation", from_page | from_agent,
     [](S& s, const C&) { s.keyboard_orientation = normalize_keyboard_orientation(s.keyboard_orientation); }},
    {"tailKeyMode", every_road, [](S& s, const C&) { s.tail_key_mode = normalize_tail_key_mode(s.tail_key_mode); }},
    {"tailKeyIds", every_road, [](S& s, const C&) { s.tail_key_ids = normalize_tail_key_ids(s.tail_key_ids); }},
    {"renderMode", every_road, [](S& s, const C&) { s.render_mode = normalize_render_mode(s.render_mode); }},
    {{}, every_road, breed_against_render_mode},
    {"collarColor", every_road, [](S& s, const C&) { s.collar_color = normalize_collar_color(s.collar_color); }},
    // The agent changes single name tags (normalised where it sets them), never the whole map.
    {"catNameTags", from_file | from_page, [](S& s, const C&) { s.cat_name_tags = normalize_name_tags(s.cat_name_tags); }},
    {"headphoneMode", every_road, [](S& s, const C&) { s.headphone_mode = normalize_headphone_mode(s.headphone_mode); }},
    {"tabletMode", from_file | from_page, [](S& s, const C&) { s.tablet_mode = normalize_tablet_mode(s.tablet_mode); }},
    {"gamepadMode", from_file | from_page, [](S& s, const C&) { s.gamepad_mode = normalize_gamepad_mode(s.gamepad_mode); }},
    {"eyeGazeMode", every_road, [](S& s, const C&) { s.eye_gaze_mode = normalize_eye_gaze_mode(s.eye_gaze_mode); }},
    {"hoverFadeMode", every_road, [](S& s, const C&) { s.hover_fade_mode = normalize_hover_fade_mode(s.hover_fade_mode); }},
    {"obsEyeAnchor", every_road, [](S& s, const C&) { s.obs_eye_anchor = normalize_eye_anchor(s.obs_eye_anchor); }},
    {"fpsCap", every_road, [](S& s, const C&) { s.fps_cap = normalize_fps_cap(s.fps_cap); }},
    {"language", every_road, [](S& s, const C&) { s.language = normalize_language_setting(s.language); }},
    {"pauseHotkey", every_road, [](S& s, const C&) { s.pause_hotkey = hotkeys::normalize_shortcut(s.pause_hotkey); }},
    {"bossHotkey", from_file | from_page, [](S& s, const C&) { s.boss_hotkey = hotkeys::normalize_shortcut(s.boss_hotkey); }},
    {"clipboardCompressHotkey", from_file | from_page,
     [](S& s, const C&) { s.clipboard_compress_hotkey = hotkeys::normalize_shortcut(s.clipboard_compress_hotkey); }},
    {"treatFlavor", from_file | from_page, [](S& s, const C&) { s.treat_flavor = normalize_treat_flavor(s.treat_flavor); }},
};
}  // namespace

void mark_given(RuleContext& ctx, std::string_view key) {
  if (auto pos = app_settings_field(key)) ctx.given.set(*pos - 1);
}

AppSettings normalize(AppSettings s, const RuleContext& ctx) {
  const unsigned here = road(ctx.source);
  for (const Rule& rule : rules) {
    if (!(rule.roads & here)) continue;
    if (partial(ctx) && !rule.field.empty() && !given(ctx, rule.field)) continue;
    rule.apply(s, ctx);
  }
  return s;
}
}  // namespace pimbrel::settings
