#include "settings/settings_apply.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "platform/window_host.h"
#include "settings/hotkeys.h"
#include "settings/settings_rules.h"

namespace pimbrel::settings {
namespace {
// A page's slider moves scale in steps of 0.01; the file is edited by hand, where 0.44 and
// 0.445 should not resize the window.
constexpr double update_scale_step = 0.005;
constexpr double reload_scale_step = 0.01;

template <class F, class... A>
void call(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

bool only_breed_differs(const AppSettings& stored, AppSettings next) {
  next.cat_breed = stored.cat_breed;
  return settings_equal(stored, next);
}

bool size_differs(const AppSettings& a, const AppSettings& b, double step) {
  return std::abs(a.scale - b.scale) > step || a.keyboard_layout != b.keyboard_layout;
}

// The two roads a changed record takes into the running program: the update command (a page
// sent a whole record) and the reload after settings.json or cats.json changed on disk.
enum class Road { update, reload };
constexpr unsigned on_update = 1, on_reload = 2, on_both = on_update | on_reload;

// Where a row runs on the update road, which re-applies most of the record while the store still
// holds the previous one (what the pet window's steps read), the rest once it is saved, and the
// tray and the wardrobe window once the record is broadcast. Between `first` and `before_save`
// the update settles autostart; between `before_save` and `after_save` it resizes the window
// (the new position is saved with the record). The reload runs every row of its road after the
// file's record is in place, in table order, and broadcasts last.
enum class Stage { first, before_save, after_save, after_broadcast };

// One re-application: the record before and after, and what the rows reach.
struct Applying {
  Road road;
  const AppSettings& prev;  // the update: the store's record at the call; the reload: the held one
  const AppSettings* next;  // the update: the normalised patch, then the record as saved
  bool size_changed;        // each road by its own step
  const SettingsAppliers& hooks;
  SettingsFile& file;
  platform::WindowHost* host;
  bool win7;
  std::optional<Json> wardrobe = std::nullopt;  // the wardrobe after it followed the cat, for the broadcast

  bool pause_guard() const { return hooks.pause_guard_active && hooks.pause_guard_active(); }
  bool window_exists(std::string_view label) const {
    if (hooks.window_exists) return hooks.window_exists(label);
    if (!host) return false;
    return host->post_and_wait([&] { return host->has_window(label); });
  }
  void on_main(std::function<void()> fn, bool wait) const {
    if (!fn) return;
    if (!host) return fn();
    if (wait) host->post_and_wait([&] { fn(); });
    else host->post(std::move(fn));
  }
};

// The tray menu is rebuilt when its texts or its cat list change; else only its check marks move.
bool tray_texts_differ(const AppSettings& a, const AppSettings& b) {
  return a.language != b.language || a.pause_hotkey != b.pause_hotkey || a.render_mode != b.render_mode;
}

// When these fields changed -> this applier. `when` sees the road; a row runs only on the roads
// it names. The roads differ where the settings page and a hand edit of the file ask different
// things: the update never moves the pet to another display (the display choice is not the
// page's record), and the reload leaves the hand-over stage, the window width, the friends
// profile, the presentation guard and the wardrobe window alone and re-registers every shortcut.
struct Effect {
  std::string_view name;
  unsigned roads;
  Stage stage;
  bool (*when)(const Applying&);
  void (*apply)(Applying&);
};

bool always(const Applying&) { return true; }

const Effect effects[] = {
    {"hand-over stage", on_update, Stage::first,
     [](const Applying& a) {
       const AppSettings& n = *a.next;
       if (settings_equal(a.prev, n)) return false;
       // A breed switch between 3D cats keeps the animation running.
       bool handover_switch = only_breed_differs(a.prev, n) && n.zam_bo_handover && n.render_mode == "3d" &&
                              !is_3d_only_cat(n.cat_breed);
       return !handover_switch || is_3d_only_cat(a.prev.cat_breed);
     },
     [](Applying& a) { call(a.hooks.cancel_handover_stage); }},
    {"pet window width", on_update, Stage::first, [](const Applying& a) { return !a.next->zam_bo_handover; },
     [](Applying& a) { a.on_main(a.hooks.ensure_pet_window_width, true); }},
    {"friends profile breed", on_update, Stage::after_save,
     [](const Applying& a) { return a.next->cat_breed != a.prev.cat_breed; },
     [](Applying& a) { call(a.hooks.sync_profile_breed, a.next->cat_breed); }},
    {"wardrobe", on_both, Stage::after_save,
     [](const Applying& a) { return a.next->cat_breed != a.prev.cat_breed || a.next->render_mode != a.prev.render_mode; },
     [](Applying& a) {
       if (a.hooks.wardrobe_follow)
         a.wardrobe = a.hooks.wardrobe_follow(a.next->cat_breed, a.next->render_mode, a.next->cat_breed != a.prev.cat_breed);
     }},
    {"agent switch", on_both, Stage::before_save, always, [](Applying& a) { call(a.hooks.set_mcp_switch, a.next->mcp_enabled); }},
    {"expression hotkeys", on_both, Stage::before_save, always,
     [](Applying& a) { call(a.hooks.set_expression_hotkeys, a.next->expression_hotkeys); }},
    // An agent's or an editor's change of any shortcut takes effect without a restart.
    {"pause shortcut", on_both, Stage::before_save,
     [](const Applying& a) { return a.road == Road::reload || a.next->pause_hotkey != a.prev.pause_hotkey; },
     [](Applying& a) {
       if (auto* codes = a.hooks.hotkey_codes)
         hotkeys::update_pause_hotkey(*codes, a.hooks.hook_link, a.next->pause_hotkey, a.hooks.input_state);
     }},
    {"boss shortcut", on_both, Stage::before_save,
     [](const Applying& a) { return a.road == Road::reload || a.next->boss_hotkey != a.prev.boss_hotkey; },
     [](Applying& a) {
       if (auto* codes = a.hooks.hotkey_codes) hotkeys::update_boss_hotkey(*codes, a.hooks.hook_link, a.next->boss_hotkey);
     }},
    {"clipboard shortcut", on_both, Stage::before_save,
     [](const Applying& a) {
       return a.road == Road::reload || a.next->clipboard_compress_hotkey != a.prev.clipboard_compress_hotkey;
     },
     [](Applying& a) {
       if (auto* codes = a.hooks.hotkey_codes)
         hotkeys::update_clipboard_hotkey(*codes, a.hooks.hook_link, a.next->clipboard_compress_hotkey);
     }},
    // Turning autoHideOnMeeting off takes the presentation guard's flag; whoever swaps it shows
    // the pet, unless the pause guard or the capture (as the store holds it still) hides it.
    {"presentation guard", on_update, Stage::before_save,
     [](const Applying& a) { return a.prev.auto_hide_on_meeting && !a.next->auto_hide_on_meeting; },
     [](Applying& a) {
       if (a.hooks.take_presentation_guard_hidden && a.hooks.take_presentation_guard_hidden() && !a.pause_guard() &&
           !capture_hide(a.file.current()))
         call(a.hooks.set_pet_visible, true);
     }},
    {"overlay server", on_both, Stage::before_save, always,
     [](Applying& a) { call(a.hooks.sync_obs_server, a.next->obs_enabled, a.next->obs_port); }},
    {"live window", on_both, Stage::after_save,
     [](const Applying& a) { return a.next->live_capture_enabled || a.prev.live_capture_enabled; },
     [](Applying& a) {
       const AppSettings& n = *a.next;
       if (n.live_capture_enabled != a.prev.live_capture_enabled || (n.live_capture_enabled && n.keyboard_layout != a.prev.keyboard_layout))
         call(a.hooks.sync_live_capture_window, n.live_capture_enabled, n.keyboard_layout);
       else if (!a.window_exists("live"))
         call(a.hooks.sync_live_capture_window, true, n.keyboard_layout);
     }},
    {"pet visibility for a capture", on_both, Stage::before_save,
     [](const Applying& a) { return capture_hide(a.prev) != capture_hide(*a.next) && !a.pause_guard(); },
     [](Applying& a) { call(a.hooks.set_pet_visible, !capture_hide(*a.next)); }},
    {"tray check marks", on_both, Stage::after_broadcast,
     [](const Applying& a) { return a.road == Road::reload || !tray_texts_differ(a.prev, *a.next); },
     [](Applying& a) {
       if (a.road == Road::reload) return call(a.hooks.sync_tray_menu_checks, *a.next);
       if (a.hooks.sync_tray_menu_checks) a.on_main([sync = a.hooks.sync_tray_menu_checks, copy = *a.next] { sync(copy); }, false);
     }},
    {"tray menu", on_both, Stage::after_broadcast,
     [](const Applying& a) { return a.road == Road::reload || tray_texts_differ(a.prev, *a.next); },
     [](Applying& a) { call(a.hooks.refresh_tray_menu); }},
    {"layered window opacity", on_both, Stage::before_save, [](const Applying& a) { return a.win7; },
     [](Applying& a) { call(a.hooks.set_win7_opacity, a.next->opacity); }},
    {"always on top", on_both, Stage::before_save,
     [](const Applying& a) {
       return a.next->always_on_top != a.prev.always_on_top || a.next->yield_on_fullscreen != a.prev.yield_on_fullscreen;
     },
     [](Applying& a) { call(a.hooks.apply_always_on_top, a.next->always_on_top); }},
    {"display choice", on_reload, Stage::after_save,
     [](const Applying& a) { return a.next->windows_display_id != a.prev.windows_display_id; },
     [](Applying& a) {
       if (a.hooks.reapply_display_choice) a.on_main(a.hooks.reapply_display_choice, false);
     }},
    // The update resizes before its save, which keeps the window's new place; the reload leaves
    // the place the file names.
    {"pet window size", on_reload, Stage::after_save, [](const Applying& a) { return a.size_changed; },
     [](Applying& a) {
       if (a.hooks.resize_pet_window && a.window_exists("main"))
         (void)a.hooks.resize_pet_window(a.next->keyboard_layout, a.next->scale);
     }},
    {"wardrobe window", on_update, Stage::after_broadcast, [](const Applying& a) { return a.size_changed; },
     [](Applying& a) { call(a.hooks.reposition_wardrobe_window); }},
};

// Runs the rows of the applying road, of one stage on the update road (every stage on the reload).
void run_effects(Applying& a, std::optional<Stage> stage) {
  unsigned road = a.road == Road::update ? on_update : on_reload;
  for (const Effect& e : effects)
    if ((e.roads & road) && (!stage || e.stage == *stage) && e.when(a)) e.apply(a);
}
}  // namespace

AppSettings keep_others(const AppSettings& base, const AppSettings& patch, const OwnMembers& own) {
  Json out = write_app_settings_value(base);
  const Json mine = write_app_settings_value(patch);
  const Json seen = write_app_settings_value(own.seen);
  auto take = [&](const std::string& key) {
    bool named = std::ranges::find(own.keys, key) != own.keys.end();
    auto m = mine.find(key), s = seen.find(key);
    bool changed = (m == mine.end()) != (s == seen.end()) || (m != mine.end() && *m != *s);
    if (!named && !changed) return;
    if (m == mine.end()) out.erase(key);  // an optional member the page's record left out
    else out[key] = *m;
  };
  for (const auto& [key, value] : mine.items()) take(key);
  for (const auto& [key, value] : seen.items())
    if (!mine.contains(key)) take(key);
  auto merged = read_app_settings(out);
  return merged ? std::move(*merged) : patch;
}

void connect_input_flags(SettingsAppliers& appliers, const AppSettings& start, std::atomic<bool>& expression_hotkeys,
                         const std::atomic<bool>& pause_guard) {
  expression_hotkeys.store(start.expression_hotkeys);
  appliers.set_expression_hotkeys = [&expression_hotkeys](bool on) { expression_hotkeys.store(on); };
  appliers.pause_guard_active = [&pause_guard] { return pause_guard.load(); };
}

SettingsService::SettingsService(SettingsFile& file, SettingsAppliers appliers, EventSink emit,
                                 platform::WindowHost* host, bool win7_layered)
    : file_(file), hooks_(std::move(appliers)), emit_(std::move(emit)), host_(host), win7_(win7_layered) {}

void SettingsService::add_listener(SettingsListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void SettingsService::emit_settings(const AppSettings& s) { (void)send_settings(s); }

Json SettingsService::send_settings(const AppSettings& s) {
  Json value = write_app_settings_value(s);
  if (emit_) emit_("zuno-settings", value);
  std::vector<SettingsListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  if (!listeners.empty()) {
    std::string compact = settings_to_json_text(s);
    for (const auto& l : listeners) l(compact, s);
  }
  return value;
}

Json SettingsService::broadcast_stored(const std::optional<Json>& cats, const std::optional<Json>& wardrobe,
                                       AppSettings& stored) {
  std::lock_guard lock(broadcast_mutex_);
  if (cats && emit_) emit_("zuno-cats", *cats);
  if (wardrobe && emit_) emit_("zuno-wardrobe", *wardrobe);
  stored = file_.current();
  return send_settings(stored);
}

AppSettings SettingsService::normalize_patch(AppSettings s) const {
  RuleContext ctx{.source = Source::page,
                  .layered = win7_,
                  .cat_id_exists = hooks_.cat_id_exists,
                  .imported_skin_needs_3d = hooks_.imported_skin_needs_3d,
                  .given = {}};
  return normalize(std::move(s), ctx);
}

Result<AppSettings> SettingsService::update(AppSettings patch, const std::optional<OwnMembers>& own) {
  auto done = run_update(std::move(patch), own);
  if (!done) return Error(done.error());
  return std::move(done->settings);
}

Result<Json> SettingsService::update_value(AppSettings patch, const std::optional<OwnMembers>& own) {
  auto done = run_update(std::move(patch), own);
  if (!done) return Error(done.error());
  return std::move(done->value);
}

// No lock is held across a step that waits on the main thread (the width check, the window
// look-ups, the pet window's hooks): whatever the main thread runs meanwhile may need that lock,
// and a reload that arrives meanwhile (the watcher, an agent's call) must not queue behind a
// busy main loop. The store's own lock covers the read and the save; the broadcast lock, the
// last word.
Result<SettingsService::Updated> SettingsService::run_update(AppSettings patch, const std::optional<OwnMembers>& own) {
  AppSettings next = normalize_patch(std::move(patch));
  // What is not the page's own follows the store, here and again at the save.
  if (own) next = keep_others(file_.current(), next, *own);
  const AppSettings prev = file_.current();
  Applying a{Road::update, prev, &next, size_differs(next, prev, update_scale_step), hooks_, file_, host_, win7_};
  run_effects(a, Stage::first);

  // Autostart: this command only turns the plain Run-key start on or off; the elevated start
  // and any change while it is on belong to the autostart commands.
  if (!next.autostart) next.autostart_admin = false;
  if (next.autostart_admin != prev.autostart_admin || prev.autostart_admin) {
    next.autostart = prev.autostart;
    next.autostart_admin = prev.autostart_admin;
  } else if (next.autostart != prev.autostart) {
    bool ok = hooks_.set_run_key_autostart && hooks_.set_run_key_autostart(next.autostart).has_value();
    if (!ok) next.autostart = prev.autostart;
  }

  run_effects(a, Stage::before_save);

  if (a.size_changed && hooks_.resize_pet_window && a.window_exists("main")) {
    if (auto at = hooks_.resize_pet_window(next.keyboard_layout, next.scale)) {
      next.x = at->x;
      next.y = at->y;
    }
  }

  // This command never changes the display choice, and the position only with a resize.
  AppSettings stored_now = next;
  auto saved = file_.update(
      [&](AppSettings& base) {
        AppSettings n = own ? keep_others(base, next, *own) : next;
        n.windows_display_id = base.windows_display_id;
        if (!a.size_changed) {
          n.x = base.x;
          n.y = base.y;
        }
        base = n;
        stored_now = n;
      },
      OnSaveFailure::keep_new);

  a.next = &stored_now;
  run_effects(a, Stage::after_save);
  AppSettings broadcast;
  Json value = broadcast_stored(std::nullopt, a.wardrobe, broadcast);
  run_effects(a, Stage::after_broadcast);

  if (!saved) return Error(saved.error());
  // A reload that saved after this update was broadcast in its place; the reply is still this
  // call's record.
  if (!(broadcast == stored_now)) value = write_app_settings_value(stored_now);
  return Updated{std::move(stored_now), std::move(value)};
}

std::optional<std::chrono::milliseconds> SettingsService::reload_from_disk() {
  std::optional<Json> cats;
  if (hooks_.list_all_cats) cats = hooks_.list_all_cats();

  // The layered renderer cannot draw the 3D-only character: the file is mended once.
  auto r = file_.reload([this](AppSettings& s) {
    if (!win7_ || s.cat_breed != "rarov") return false;
    s.cat_breed = "black";
    return true;
  });
  if (r.unreadable) {
    // Nothing of the settings is applied or broadcast; a change of the cat list still is.
    std::lock_guard lock(broadcast_mutex_);
    if (cats && emit_) emit_("zuno-cats", *cats);
    return r.look_again;
  }
  Applying a{Road::reload, r.old_settings, &r.new_settings, size_differs(r.new_settings, r.old_settings, reload_scale_step),
             hooks_, file_, host_, win7_};
  run_effects(a, std::nullopt);

  AppSettings broadcast;
  (void)broadcast_stored(cats, a.wardrobe, broadcast);
  return std::nullopt;
}
}  // namespace pimbrel::settings
