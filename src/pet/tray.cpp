#include "pet/tray.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "cats/cats.h"
#include "core/text.h"
#include "pet/handover_stage.h"
#include "pet/menus.h"
#include "pet/pet_actions.h"
#include "pet/services.h"
#include "pet/visibility.h"
#include "core/identity.h"
#include "i18n/i18n.h"
#include "process/profile.h"
#include "settings/settings_rules.h"
#include "pet/window_state.h"

namespace pimbrel::pet {
namespace {
using Item = platform::TrayMenuItem;
using Kind = Item::Kind;

std::string bare_version(std::string_view version) {
  std::string v(text::trim(version));
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  return v;
}
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}
std::string pick(LocaleGroup g, std::string_view cn, std::string_view tw, std::string_view other) {
  return std::string(g == LocaleGroup::zh_cn ? cn : g == LocaleGroup::zh_tw ? tw : other);
}

Item plain(std::string id, std::string text, bool enabled = true) { return {Kind::item, std::move(id), std::move(text), enabled}; }
Item check(std::string id, std::string text) { return {Kind::check, std::move(id), std::move(text)}; }
Item submenu(std::string id, std::string text, std::vector<Item> items) {
  return {Kind::submenu, std::move(id), std::move(text), true, false, std::move(items)};
}
Item separator() { return {Kind::separator}; }

struct Scale {
  std::string_view id;
  double value;
};
constexpr Scale scales[] = {{"scale_25", 0.25}, {"scale_50", 0.5},   {"scale_75", 0.75},
                            {"scale_100", 1.0}, {"scale_125", 1.25}, {"scale_150", 1.5}};
constexpr Scale volumes[] = {{"vol_100", 1.0}, {"vol_75", 0.75}, {"vol_50", 0.5}, {"vol_25", 0.25}};
constexpr std::pair<std::string_view, std::string_view> languages[] = {
    {"zh-CN", "简体中文"}, {"zh-TW", "繁體中文"}, {"en-US", "English"},   {"ja-JP", "日本語"}, {"ko-KR", "한국어"},
    {"es-ES", "Español"},  {"pt-BR", "Português"}, {"ru-RU", "Русский"}, {"de-DE", "Deutsch"}};

bool muted(const settings::AppSettings& s) { return s.sound_muted || s.sound_volume <= 0.001; }

// The check mark of an item, or none for items without one.
std::optional<bool> checked_for(std::string_view id, const settings::AppSettings& s, bool paused) {
  auto is = [&](std::string_view a, std::string_view b) { return a == b; };
  if (id == "click_through") return s.click_through_locked;
  if (id == "hover_fade_off") return is(s.hover_fade_mode, "off");
  if (id == "hover_fade_ctrl") return is(s.hover_fade_mode, "ctrl");
  if (id == "hover_fade_locked") return is(s.hover_fade_mode, "locked");
  if (id == "pause_guard") return paused;
  if (id == "privacy_guard") return s.privacy_password_guard;
  if (id == "key_bubbles") return s.show_key_bubbles;
  if (id == "sound_toggle") return s.sound_enabled;
  if (id == "idle_purr_toggle") return s.idle_purr_enabled;
  if (id == "typing_sound_toggle") return s.typing_sound_enabled;
  if (id == "sound_muted") return muted(s);
  for (auto v : volumes)
    if (id == v.id) return std::abs(s.sound_volume - v.value) <= 0.02 && !muted(s);
  if (id == "always_on_top") return s.always_on_top;
  if (id == "yield_on_fullscreen") return s.yield_on_fullscreen;
  if (id == "autostart") return s.autostart;
  if (id == "autostart_admin") return s.autostart && s.autostart_admin;
  if (id == "mcp_toggle") return s.mcp_enabled;
  // The size between two items (the default 0.44 among them) ticks the nearest, so the
  // submenu always shows where the pet stands.
  if (id.starts_with("scale_")) {
    const Scale* nearest = &scales[0];
    for (const auto& v : scales)
      if (std::abs(s.scale - v.value) < std::abs(s.scale - nearest->value)) nearest = &v;
    return id == nearest->id;
  }
  for (std::string_view k : {"65", "98", "108", "macbook"})
    if (id == "kb_" + std::string(k)) return s.keyboard_layout == k;
  if (id == "finish_black") return !s.white_keyboard;
  if (id == "finish_white") return s.white_keyboard;
  if (id == "kb_cat") return s.keyboard_orientation != "viewer";
  if (id == "kb_viewer") return s.keyboard_orientation == "viewer";
  for (std::string_view m : {"smart", "custom", "edge", "off"})
    if (id == "tail_" + std::string(m)) return s.tail_key_mode == m;
  if (id == "fps_auto") return s.fps_cap == 0;
  if (id == "fps_60") return s.fps_cap == 60;
  if (id == "fps_30") return s.fps_cap == 30;
  if (id.starts_with("lang_")) return s.language == (id == "lang_auto" ? "auto" : id.substr(5));
  if (id.starts_with("breed_id:")) return id.substr(9) == s.cat_breed;
  return std::nullopt;
}

// The display submenu's marks: the chosen display's item (the first display's when the stored
// id names none of them, as the placement does), or free placement.
void check_display_items(std::vector<Item>& items, const std::optional<std::string>& chosen) {
  std::string on;
  if (chosen)
    for (const auto& i : items) {
      if (!i.id.starts_with("win_display:")) continue;
      if (on.empty()) on = i.id;  // the first display stands in for an id that names none
      if (i.id.substr(12) == *chosen) {
        on = i.id;
        break;
      }
    }
  for (auto& i : items) i.checked = i.id == "win_display_free" ? !chosen : i.id == on;
}

double item_value(std::span<const Scale> table, std::string_view id) {
  for (auto v : table)
    if (v.id == id) return v.value;
  return 0;
}
}  // namespace

// ---- texts -----------------------------------------------------------------------------------

LocaleGroup locale_group(std::string_view tag) {
  if (tag == "zh-CN") return LocaleGroup::zh_cn;
  if (tag == "zh-TW") return LocaleGroup::zh_tw;
  return LocaleGroup::other;
}

std::string format_version_label(std::string_view version, LocaleGroup g, bool paused, bool staged, bool elevated) {
  std::string v = bare_version(version);
  if (paused)
    return fill(pick(g, "托芙娜 v{} · 小猫正在桌底躲猫猫（点击或按老板键唤回）", "托芙娜 v{} · 小貓正在桌底躲貓貓（點擊或按老闆鍵喚回）",
                     "Tovuna v{} · Paused"), v);
  if (staged) return fill(pick(g, "托芙娜 v{} · 已同步小更新待生效", "托芙娜 v{} · 已同步小更新待生效", "Tovuna v{} · Update Ready"), v);
  if (elevated) return fill(pick(g, "托芙娜 v{}（管理员）", "托芙娜 v{}（系統管理員）", "Tovuna v{} (Admin)"), v);
  return fill(pick(g, "托芙娜 v{}", "托芙娜 v{}", "Tovuna v{}"), v);
}

std::string version_item_text(std::string_view version, LocaleGroup g, bool staged, bool synced) {
  std::string v = bare_version(version);
  if (staged) return fill(pick(g, "托芙娜 v{} · 小更新待生效", "托芙娜 v{} · 小更新待生效", "Tovuna v{} · Update Ready"), v);
  if (synced) return fill(pick(g, "托芙娜 v{} · 已同步最新内容", "托芙娜 v{} · 已同步最新內容", "Tovuna v{} · Up to Date"), v);
  return fill(pick(g, "托芙娜 v{}", "托芙娜 v{}", "Tovuna v{}"), v);
}

std::string update_item_text(LocaleGroup g, bool staged) {
  return staged ? pick(g, "应用小更新（立即刷新）", "套用小更新（立即重新整理）", "Apply Update (Reload)")
                : pick(g, "检查更新", "檢查更新", "Check for Updates");
}

std::string friends_item_text(std::uint64_t n, std::string_view language) {
  std::string text = "🐾 " + i18n::translate(language, "tray.open_friends");
  if (n == 0) return text;
  if (n >= 100) return text + " (99+)";
  return text + " (" + std::to_string(n) + ")";
}

std::string cat_menu_label(const cats::CatSkinConfig& cat, std::string_view language) {
  std::string name = cat.name;
  if (cat.builtin) {
    std::string key = "breeds." + cat.id;
    std::string found = i18n::translate(language, key);
    if (found != key) name = found;
  }
  if (cat.emoji) {
    std::string emoji(text::trim(*cat.emoji));
    if (!emoji.empty()) return name.starts_with(emoji) ? name : emoji + " " + name;
  }
  return "🐱 " + name;
}

// ---- clicks ----------------------------------------------------------------------------------

std::optional<platform::Point> right_click_point(const platform::TrayClick& c,
                                                 const std::function<std::optional<platform::Point>()>& cursor) {
  std::optional<platform::Point> at;
  if (c.x && c.y && std::isfinite(*c.x) && std::isfinite(*c.y) && (std::abs(*c.x) > 0.5 || std::abs(*c.y) > 0.5))
    at = platform::Point{static_cast<int>(std::lround(*c.x)), static_cast<int>(std::lround(*c.y))};
  if (!c.icon_rect || c.icon_rect_logical || c.icon_rect->w == 0 || c.icon_rect->h == 0) {
    if (at) return at;
    return cursor ? cursor() : std::nullopt;
  }
  const platform::Rect& r = *c.icon_rect;
  platform::Point centre{r.x + r.w / 2, r.y + r.h / 2};
  if (at && (std::abs(at->x - centre.x) > 96 || std::abs(at->y - centre.y) > 96)) return at;
  return centre;
}

RightClick right_click_action(bool menu_open, bool at_point, std::chrono::steady_clock::time_point hidden_at,
                              std::chrono::steady_clock::time_point now) {
  if (menu_open) return RightClick::hide_menu;
  if (at_point && now - hidden_at < reopen_guard) return RightClick::ignore;
  return RightClick::open;
}

// ---- the native menu -------------------------------------------------------------------------

std::vector<Item> build_display_submenu(const std::vector<DisplayInfo>& displays, const settings::AppSettings& s) {
  auto t = [&](std::string_view key) { return i18n::translate(s.language, key); };
  std::vector<Item> items;
  int n = 0;
  for (const auto& d : displays) {
    ++n;
    std::string label = d.primary ? t("menu.display_primary")
                                  : i18n::replace_placeholders(t("menu.display_nth"), {{"n", std::to_string(n)}});
    items.push_back(check("win_display:" + d.id, d.name.empty() ? label : d.name + "（" + label + "）"));
  }
  items.push_back(check("win_display_free", t("menu.display_free")));
  check_display_items(items, s.windows_display_id);
  return items;
}

namespace {
// The pause item while the pet is not paused: its text, with the pause hotkey when one is set
// (the menu as built and the item put back after a pause read the same).
std::string pause_item_text(const settings::AppSettings& s) {
  std::string text = i18n::translate(s.language, "tray.pause_guard");
  if (!text::trim(s.pause_hotkey).empty()) text += " [" + s.pause_hotkey + "]";
  return text;
}
}  // namespace

std::vector<Item> build_tray_menu(const TrayMenuInputs& in) {
  const settings::AppSettings& s = in.settings;
  auto t = [&](std::string_view key) { return i18n::translate(s.language, key); };
  auto c = [&](std::string id, std::string_view key) { return check(std::move(id), t(key)); };
  const LocaleGroup g = locale_group(i18n::resolve_ui_language(s.language));

  std::string pause_text = pause_item_text(s);

  std::vector<Item> cats_items;
  {
    std::vector<const cats::CatSkinConfig*> pinned, builtin, custom;
    for (const auto& cat : in.cats) {
      if (!settings::cat_offered(cat.id, s.render_mode, in.layered)) continue;
      if (std::ranges::find(in.pinned_first, cat.id) != in.pinned_first.end()) pinned.push_back(&cat);
      else if (cat.builtin) builtin.push_back(&cat);
      else custom.push_back(&cat);
    }
    auto entry = [&](const cats::CatSkinConfig* cat) { return check("breed_id:" + cat->id, cat_menu_label(*cat, s.language)); };
    for (auto* cat : pinned) cats_items.push_back(entry(cat));
    for (auto* cat : builtin) cats_items.push_back(entry(cat));
    if (!custom.empty()) {
      cats_items.push_back(separator());
      if (custom.size() <= 6) {
        for (auto* cat : custom) cats_items.push_back(entry(cat));
      } else {
        std::vector<Item> nested;
        if (custom.size() <= 14) {
          for (auto* cat : custom) nested.push_back(entry(cat));
        } else {
          for (std::size_t from = 0; from < custom.size(); from += 12) {
            std::size_t to = std::min(from + 12, custom.size());
            std::vector<Item> page;
            for (std::size_t i = from; i < to; ++i) page.push_back(entry(custom[i]));
            nested.push_back(submenu("", i18n::replace_placeholders(t("tray.breed_page"), {{"from", std::to_string(from + 1)},
                                                                                              {"to", std::to_string(to)}}),
                                     std::move(page)));
          }
        }
        cats_items.push_back(submenu("", i18n::replace_placeholders(t("tray.breed_custom_menu"),
                                                                    {{"count", std::to_string(custom.size())}}),
                                     std::move(nested)));
      }
    }
  }

  std::vector<Item> scale_items, volume_items, lang_items;
  for (auto v : scales) scale_items.push_back(c(std::string(v.id), "tray." + std::string(v.id)));
  for (auto v : volumes) volume_items.push_back(check(std::string(v.id), std::to_string(static_cast<int>(v.value * 100)) + "%"));
  volume_items.push_back(separator());
  volume_items.push_back(c("sound_muted", "tray.sound_muted"));
  lang_items.push_back(c("lang_auto", "tray.lang_auto"));
  lang_items.push_back(separator());
  for (auto [tag, name] : languages) lang_items.push_back(check("lang_" + std::string(tag), std::string(name)));

  std::vector<Item> appearance = {
      submenu("scale_menu", t("tray.scale_menu"), std::move(scale_items)),
      submenu("", t("tray.kb_menu"),
              {c("kb_65", "tray.kb_65"), c("kb_98", "tray.kb_98"), c("kb_108", "tray.kb_108"), c("kb_macbook", "tray.kb_macbook"),
               submenu("", t("menu.kb_finish"), {c("finish_black", "menu.kb_black"), c("finish_white", "menu.kb_white")}),
               separator(), c("kb_cat", "tray.kb_cat"), c("kb_viewer", "tray.kb_viewer")}),
      submenu("", t("tray.tail_menu"),
              {c("tail_smart", "tray.tail_smart"), c("tail_custom", "tray.tail_custom"), c("tail_edge", "tray.tail_edge"),
               c("tail_off", "tray.tail_off"), separator(), plain("tail_pick_keys", t("tray.tail_pick"))}),
      separator(),
      c("privacy_guard", "tray.privacy_guard"),
      c("key_bubbles", "tray.key_bubbles"),
      c("sound_toggle", "tray.sound_toggle"),
      c("idle_purr_toggle", "tray.idle_purr_toggle"),
      c("typing_sound_toggle", "tray.typing_sound_toggle"),
      submenu("", t("tray.volume_menu"), std::move(volume_items)),
      c("always_on_top", "tray.always_on_top"),
      c("yield_on_fullscreen", "tray.yield_on_fullscreen"),
  };
  std::vector<Item> system = {
      submenu("", t("tray.fps_menu"), {c("fps_auto", "tray.fps_auto"), c("fps_60", "tray.fps_60"), c("fps_30", "tray.fps_30")}),
      submenu("", t("tray.lang_menu"), std::move(lang_items)),
      // Left empty without the pet window.
      submenu("win_display_menu", t("tray.display_menu"),
              in.displays.empty() ? std::vector<Item>{} : build_display_submenu(in.displays, s)),
      separator(),
      c("autostart", "tray.autostart"),
      c("autostart_admin", "tray.autostart_admin"),
      c("mcp_toggle", "tray.mcp_toggle"),
      plain("desktop_shortcut", t("tray.desktop_shortcut")),
      plain("reset_pos", t("tray.reset_pos")),
  };
  std::vector<Item> root = {
      plain("open_friends", friends_item_text(in.unread, s.language)),
      plain("open_menu", t("tray.open_menu")),
      plain("feed_treat", t("tray.feed_treat")),
      plain("start_fishing", "🎣 " + t("menu.fishing_start_btn")),
      plain("start_cafe", "☕ " + t("menu.cafe_start_btn")),
      plain("toggle_show", t("tray.toggle_show")),
      c("click_through", "tray.click_through_windows"),
      submenu("", t("tray.hover_fade_menu"),
              {c("hover_fade_off", "tray.hover_fade_off"), c("hover_fade_ctrl", "tray.hover_fade_ctrl_windows"),
               c("hover_fade_locked", "tray.hover_fade_locked")}),
      check("pause_guard", pause_text),
      in.elevated ? plain("restart_as_admin", t("tray.admin_ready"), false) : plain("restart_as_admin", t("tray.admin_restart")),
      separator(),
      submenu("", t("tray.breed_menu"), std::move(cats_items)),
      submenu("", t("tray.appearance_menu"), std::move(appearance)),
      submenu("", t("tray.system_menu"), std::move(system)),
      separator(),
      plain("version_info", version_item_text(in.version, g, in.staged, in.synced), false),
      plain("check_update", update_item_text(g, in.staged)),
      plain("quit", t("tray.quit")),
  };
  apply_tray_checks(root, s, in.paused);
  return root;
}

void apply_tray_checks(std::vector<Item>& items, const settings::AppSettings& s, bool paused) {
  for (auto& i : items) {
    if (i.kind == Kind::check)
      if (auto on = checked_for(i.id, s, paused)) i.checked = *on;
    if (i.id == "feed_treat") i.enabled = !settings::is_3d_only_cat(s.cat_breed);
    // The size as the panel reads it, beside the steps (the nearest of which is ticked).
    if (i.id == "scale_menu") i.text = fmt::format("{} · {}%", i.text.substr(0, i.text.rfind(" · ")), settings::scale_percent(s.scale));
    if (i.id == "win_display_menu") check_display_items(i.items, s.windows_display_id);
    else apply_tray_checks(i.items, s, paused);
  }
}

platform::TrayIcon tray_icon(std::string tooltip) {
  platform::TrayIcon icon{std::string(tray_id), std::string(identity::product_name), std::move(tooltip), 64, 64, {}};
  icon.argb.assign(64 * 64, 0);
  auto inside_ear = [](double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
    auto side = [](double px, double py, double x1, double y1, double x2, double y2) {
      return (px - x2) * (y1 - y2) - (x1 - x2) * (py - y2);
    };
    double d1 = side(x, y, ax, ay, bx, by), d2 = side(x, y, bx, by, cx, cy), d3 = side(x, y, cx, cy, ax, ay);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
  };
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double dx = (px - 32) / 26, dy = (py - 38) / 22;
      bool head = dx * dx + dy * dy <= 1;
      bool ears = inside_ear(px, py, 8, 28, 14, 4, 28, 20) || inside_ear(px, py, 56, 28, 50, 4, 36, 20);
      std::uint32_t c = 0;
      if (head || ears) c = 0xFF3A3A48;  // dark fur
      auto eye = [&](double ex) { return (px - ex) * (px - ex) + (py - 36) * (py - 36) <= 16; };
      if (head && (eye(22) || eye(42))) c = 0xFFD4F044;  // the cat's yellow-green eyes
      if (head && std::abs(px - 32) + std::abs(py - 45) <= 3) c = 0xFFF29CB0;  // nose
      icon.argb[static_cast<std::size_t>(y) * 64 + x] = c;
    }
  return icon;
}

// ---- TrayController --------------------------------------------------------------------------

TrayController::TrayController(Services& pet, Menus& menus, PetActions& actions, platform::Tray* tray, Hooks hooks,
                               bool layered)
    : pet_(pet), menus_(menus), actions_(actions), tray_(tray), hooks_(std::move(hooks)), layered_(layered) {}

std::string TrayController::tray_label(bool paused) {
  auto s = pet_.settings.current();
  return format_version_label(identity::version, locale_group(i18n::resolve_ui_language(s.language)), paused,
                              hooks_.update_staged && hooks_.update_staged(), profile::is_process_elevated());
}

TrayMenuInputs TrayController::inputs() {
  TrayMenuInputs in;
  in.settings = pet_.settings.current();
  in.paused = actions_.paused();
  in.elevated = profile::is_process_elevated();
  in.layered = layered_;
  in.cats = hooks_.list_cats ? hooks_.list_cats() : std::vector<cats::CatSkinConfig>{};
  in.version = std::string(identity::version);
  in.staged = hooks_.update_staged && hooks_.update_staged();
  in.synced = hooks_.content_synced && hooks_.content_synced();
  in.unread = unread_.load();
  if (hooks_.list_displays) {
    auto displays = pet_.on_main([this] { return hooks_.list_displays(); });
    if (displays) in.displays = std::move(*displays);
  }
  return in;
}

Result<void> TrayController::build() {
  if (!tray_) return fail("tray: this desktop has no tray");
  auto menu = build_tray_menu(inputs());
  auto made = tray_->create(tray_icon(tray_label(false)), this);
  if (!made) return made;
  tray_->set_menu(menu);
  {
    std::lock_guard lock(menu_mutex_);
    menu_ = std::move(menu);
  }
  built_.store(true);
  return {};
}

// A burst of settings changes (agents calling tools many times a second) asks for a new menu far
// more often than the main thread can export one: a post per change piled up ahead of everything
// posted after it, a quit among them. One post stands for every change made until it runs, and
// gives the host the newest menu.
void TrayController::set_menu_on_main(std::vector<Item> items) {
  {
    std::lock_guard lock(menu_mutex_);
    menu_ = std::move(items);
    if (std::exchange(menu_posted_, true)) return;
  }
  pet_.host.post([this] {
    std::vector<Item> newest;
    {
      std::lock_guard lock(menu_mutex_);
      menu_posted_ = false;
      newest = menu_;
    }
    if (tray_) tray_->set_menu(newest);
  });
}

void TrayController::set_tooltip_on_main(std::string tip) {
  {
    std::lock_guard lock(menu_mutex_);
    tooltip_ = std::move(tip);
    if (std::exchange(tooltip_posted_, true)) return;
  }
  pet_.host.post([this] {
    std::string newest;
    {
      std::lock_guard lock(menu_mutex_);
      tooltip_posted_ = false;
      newest = tooltip_;
    }
    if (tray_) tray_->set_tooltip(newest);
  });
}

void TrayController::refresh_tray_menu() {
  if (!built_.load()) return;
  auto items = build_tray_menu(inputs());
  std::string tip = tray_label(actions_.paused());
  set_menu_on_main(std::move(items));
  set_tooltip_on_main(std::move(tip));
}

void TrayController::refresh_tray_labels() {
  if (!built_.load()) return;
  // The version and update lines sit in the menu; a rebuild renews them with everything else.
  refresh_tray_menu();
}

void TrayController::update_friends_tray_label(std::uint64_t unread) {
  unread_.store(unread);
  if (!built_.load()) return;
  std::vector<Item> items;
  {
    std::lock_guard lock(menu_mutex_);
    for (auto& i : menu_)
      if (i.id == "open_friends") i.text = friends_item_text(unread, pet_.settings.current().language);
    items = menu_;
  }
  set_menu_on_main(std::move(items));
}

void TrayController::sync_tray_menu_checks(const settings::AppSettings& s) {
  if (!built_.load()) return;
  std::vector<Item> items;
  {
    std::lock_guard lock(menu_mutex_);
    apply_tray_checks(menu_, s, actions_.paused());
    items = menu_;
  }
  set_menu_on_main(std::move(items));
}

void TrayController::set_pause_item(bool paused) {
  if (!built_.load()) return;
  std::string tip = tray_label(paused);
  std::vector<Item> items;
  {
    std::lock_guard lock(menu_mutex_);
    auto s = pet_.settings.current();
    std::function<void(std::vector<Item>&)> walk = [&](std::vector<Item>& list) {
      for (auto& i : list) {
        if (i.id == "pause_guard") {
          i.checked = paused;
          i.text = paused ? "小猫正在桌底躲猫猫（点击或按老板键唤回）" : pause_item_text(s);
        }
        walk(i.items);
      }
    };
    walk(menu_);
    items = menu_;
  }
  set_menu_on_main(std::move(items));
  set_tooltip_on_main(std::move(tip));
}

bool TrayController::is_pet_visible() {
  auto v = pet_.on_main([this] {
    if (!pet_.host.has_window(pet_label)) return true;
    auto shown = pet_.host.is_visible(pet_label);
    return shown ? *shown : true;
  });
  return v.value_or(true);
}

void TrayController::background(std::function<void()> job) {
  if (hooks_.run_background) hooks_.run_background(std::move(job));
  else job();
}

void TrayController::on_tray_click(const platform::TrayClick& click) {
  if (!click.released || click.double_click) return;
  if (click.button == platform::TrayClick::Button::left) {
    background([this] { left_click(); });
  } else if (click.button == platform::TrayClick::Button::right && !layered_) {
    auto point = right_click_point(click, [this]() -> std::optional<platform::Point> {
      auto p = pet_.monitors.pointer();
      if (!p) return std::nullopt;
      return p->position;
    });
    background([this, point] { right_click(point); });
  }
}

void TrayController::left_click() {
  if (actions_.paused()) {
    actions_.set_pause_guard(false);
    actions_.show_pet(true);
    return;
  }
  bool visible = is_pet_visible();
  if (!visible) {
    auto s = pet_.settings.current();
    if (s.obs_hide_pet || s.live_hide_pet)
      save_and_announce([](settings::AppSettings& v) {
        v.obs_hide_pet = false;
        v.live_hide_pet = false;
      });
  }
  actions_.show_pet(!visible);
}

void TrayController::right_click(std::optional<platform::Point> point) {
  switch (right_click_action(menus_.menu_open(), menus_.menu_at_point(), menus_.hidden_at(), std::chrono::steady_clock::now())) {
  case RightClick::hide_menu: menus_.hide_context_menu(); break;
  case RightClick::ignore: break;
  case RightClick::open: (void)menus_.show_context_menu(std::nullopt, point); break;
  }
}

void TrayController::on_tray_menu_item(std::string_view id) {
  background([this, id = std::string(id)] { run_menu_item(id); });
}

void TrayController::save_and_announce(const std::function<void(settings::AppSettings&)>& change) {
  auto saved = pet_.settings.update(change);
  settings::AppSettings s = saved ? *saved : pet_.settings.current();
  sync_tray_menu_checks(s);
  pet_.settings.broadcast(s);
}

void TrayController::run_menu_item(const std::string& id) {
  using S = settings::AppSettings;
  static const std::pair<std::string_view, bool S::*> toggles[] = {
      {"click_through", &S::click_through_locked},  {"key_bubbles", &S::show_key_bubbles},
      {"privacy_guard", &S::privacy_password_guard}, {"sound_toggle", &S::sound_enabled},
      {"idle_purr_toggle", &S::idle_purr_enabled},   {"typing_sound_toggle", &S::typing_sound_enabled},
  };
  for (auto [item, field] : toggles)
    if (id == item) return save_and_announce([field](S& s) { s.*field = !(s.*field); });

  if (id.starts_with("breed_id:")) {
    cancel_handover_stage(pet_);
    settings::RuleContext ctx{.source = settings::Source::tray, .layered = layered_, .cat_id_exists = cats::cat_id_exists};
    settings::mark_given(ctx, "catBreed");
    auto before = pet_.settings.current();
    S chosen = before;
    chosen.cat_breed = id.substr(9);
    const std::string breed = settings::normalize(std::move(chosen), ctx).cat_breed;
    std::optional<Json> wardrobe = hooks_.wardrobe_follow ? hooks_.wardrobe_follow(breed, before.render_mode) : std::nullopt;
    auto saved = pet_.settings.update([&](S& s) {
      s.cat_breed = breed;
      s = settings::normalize(std::move(s), ctx);
    });
    S now = saved ? *saved : pet_.settings.current();
    if (now.render_mode != before.render_mode) refresh_tray_menu();
    else sync_tray_menu_checks(now);
    if (wardrobe) pet_.emit("", "zuno-wardrobe", *wardrobe);
    pet_.settings.broadcast(now);
    return;
  }
  if (id == "open_friends") return (void)menus_.show_companion_panel("friends", std::nullopt, true);
  if (id == "open_menu") {
    std::optional<platform::Point> point;
    if (actions_.paused() || !is_pet_visible())
      if (auto p = pet_.monitors.pointer()) point = p->position;
    return (void)menus_.show_context_menu(std::nullopt, point);
  }
  if (id == "feed_treat") return actions_.start_treat_feed(std::nullopt);
  if (id == "start_fishing") return actions_.fishing_command(Json{{"action", "start"}});
  if (id == "start_cafe") return actions_.fishing_command(Json{{"action", "cafe-start"}});
  if (id == "toggle_show") return left_click();
  if (id == "pause_guard") return (void)actions_.toggle_pause_guard();
  if (id.starts_with("hover_fade_"))
    return save_and_announce([m = id.substr(11)](S& s) { s.hover_fade_mode = settings::normalize_hover_fade_mode(m); });
  if (id == "sound_muted")
    return save_and_announce([](S& s) {
      if (muted(s)) {
        s.sound_muted = false;
        if (s.sound_volume <= 0.001) s.sound_volume = 0.5;
      } else {
        s.sound_muted = true;
      }
    });
  if (id.starts_with("vol_"))
    return save_and_announce([v = item_value(volumes, id)](S& s) {
      s.sound_volume = v;
      s.sound_muted = false;
    });
  if (id == "always_on_top" || id == "yield_on_fullscreen") {
    auto saved = pet_.settings.update([&](S& s) {
      if (id == "always_on_top") s.always_on_top = !s.always_on_top;
      else s.yield_on_fullscreen = !s.yield_on_fullscreen;
    });
    S now = saved ? *saved : pet_.settings.current();
    sync_tray_menu_checks(now);
    (void)pet_.on_main([&] {
      apply_always_on_top(pet_, now.always_on_top);
      return true;
    });
    pet_.settings.broadcast(now);
    return;
  }
  if (id == "mcp_toggle") {
    auto saved = pet_.settings.update([](S& s) { s.mcp_enabled = !s.mcp_enabled; });
    S now = saved ? *saved : pet_.settings.current();
    pet_.state.agent.mcp_switch.store(now.mcp_enabled);
    if (hooks_.set_mcp_switch) hooks_.set_mcp_switch(now.mcp_enabled);
    sync_tray_menu_checks(now);
    pet_.settings.broadcast(now);
    return;
  }
  if (id.starts_with("scale_") || (id.starts_with("kb_") && id != "kb_cat" && id != "kb_viewer")) {
    auto s = pet_.settings.current();
    double scale = s.scale;
    std::string layout = s.keyboard_layout;
    if (id.starts_with("scale_")) scale = settings::normalize_scale(item_value(scales, id));
    else layout = settings::normalize_keyboard_layout(id.substr(3));
    auto moved = pet_.on_main([&] { return resize_pet_window(pet_, layout, scale); });
    auto saved = pet_.settings.update([&](S& v) {
      v.scale = scale;
      v.keyboard_layout = layout;
      if (moved && moved->moved) v.x = moved->at.x, v.y = moved->at.y;
    });
    S now = saved ? *saved : pet_.settings.current();
    sync_tray_menu_checks(now);
    pet_.settings.broadcast(now);
    if (id.starts_with("kb_") && hooks_.reapply_live_window) hooks_.reapply_live_window(now);
    return;
  }
  if (id == "finish_black" || id == "finish_white")
    return save_and_announce([white = id == "finish_white"](S& s) { s.white_keyboard = white; });
  if (id == "kb_cat" || id == "kb_viewer" || (id.starts_with("tail_") && id != "tail_pick_keys")) {
    cancel_handover_stage(pet_);
    return save_and_announce([&id](S& s) {
      if (id == "kb_cat" || id == "kb_viewer") s.keyboard_orientation = settings::normalize_keyboard_orientation(id.substr(3));
      else s.tail_key_mode = settings::normalize_tail_key_mode(id.substr(5));
    });
  }
  if (id == "tail_pick_keys") {
    actions_.show_pet(true);
    pet_.emit("", "zuno-open-tail-picker", nullptr);
    return;
  }
  if (id.starts_with("fps_"))
    return save_and_announce([&id](S& s) { s.fps_cap = id == "fps_60" ? 60 : id == "fps_30" ? 30 : 0; });
  if (id.starts_with("lang_")) {
    auto saved = pet_.settings.update([&id](S& s) {
      s.language = settings::normalize_language_setting(id == "lang_auto" ? "auto" : id.substr(5));
    });
    S now = saved ? *saved : pet_.settings.current();
    refresh_tray_menu();  // every text changes language
    pet_.settings.broadcast(now);
    return;
  }
  if (id.starts_with("win_display:")) {
    if (hooks_.choose_display) hooks_.choose_display(id.substr(12));
    return;
  }
  if (id == "win_display_free") {
    if (hooks_.choose_display) hooks_.choose_display("");
    return;
  }
  if (id == "reset_pos") {
    if (hooks_.reset_position) hooks_.reset_position();
    return;
  }
  if (id == "quit") {
    if (hooks_.quit) hooks_.quit();
    return;
  }
  if (id == "autostart" || id == "autostart_admin") {
    S s = pet_.settings.current();
    bool enable = id == "autostart" ? !s.autostart : true;
    bool admin = id == "autostart" ? (s.autostart ? false : s.autostart_admin)
                                   : (!s.autostart ? true : !s.autostart_admin);
    if (hooks_.apply_autostart_mode) hooks_.apply_autostart_mode(enable, admin);
    return;
  }
  if (id == "desktop_shortcut") {
    if (hooks_.desktop_shortcut) hooks_.desktop_shortcut();
    return;
  }
  if (id == "check_update" && hooks_.apply_staged_update) {
    if (auto applied = hooks_.apply_staged_update()) {
      refresh_tray_labels();
      pet_.emit("", "zuno-update-status",
                Json{{"stage", *applied ? "up_to_date" : "error"},
                     {"message", *applied ? "最新小更新已同步生效" : "暂时未能应用小更新，请重启后再试"},
                     {"info", nullptr}});
      return;
    }
  }
  if (id == "check_update" && hooks_.manual_update_check) {
    const std::string language = pet_.settings.current().language;
    pet_.emit("", "zuno-update-status",
              Json{{"stage", "checking"}, {"message", i18n::translate(language, "toast.checking")}, {"info", nullptr}});
    hooks_.manual_update_check(language);
    return;
  }
  if (id == "restart_as_admin") {
    if (!profile::is_process_elevated() && hooks_.restart_as_admin) hooks_.restart_as_admin();
    return;
  }
}
}  // namespace pimbrel::pet
