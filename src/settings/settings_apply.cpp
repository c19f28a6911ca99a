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

bool SettingsService::window_exists(std::string_view label) {
  if (hooks_.window_exists) return hooks_.window_exists(label);
  if (!host_) return false;
  return host_->post_and_wait([&] { return host_->has_window(label); });
}

void SettingsService::on_main(std::function<void()> fn, bool wait) {
  if (!fn) return;
  if (!host_) return fn();
  if (wait) host_->post_and_wait([&] { fn(); });
  else host_->post(std::move(fn));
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

  // Hand-over stage: a breed switch between 3D cats keeps the animation running.
  {
    AppSettings stored = file_.current();
    if (!settings_equal(stored, next)) {
      bool handover_switch = only_breed_differs(stored, next) && next.zam_bo_handover && next.render_mode == "3d" &&
                             !is_3d_only_cat(next.cat_breed);
      if (!handover_switch || is_3d_only_cat(stored.cat_breed)) call(hooks_.cancel_handover_stage);
    }
  }
  if (!next.zam_bo_handover) on_main(hooks_.ensure_pet_window_width, true);

  const AppSettings prev = file_.current();
  const bool prev_hide = capture_hide(prev);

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

  call(hooks_.set_mcp_switch, next.mcp_enabled);
  call(hooks_.set_expression_hotkeys, next.expression_hotkeys);

  if (auto* codes = hooks_.hotkey_codes) {
    if (next.pause_hotkey != prev.pause_hotkey) hotkeys::update_pause_hotkey(*codes, hooks_.hook_link, next.pause_hotkey, hooks_.input_state);
    if (next.boss_hotkey != prev.boss_hotkey) hotkeys::update_boss_hotkey(*codes, hooks_.hook_link, next.boss_hotkey);
    if (next.clipboard_compress_hotkey != prev.clipboard_compress_hotkey)
      hotkeys::update_clipboard_hotkey(*codes, hooks_.hook_link, next.clipboard_compress_hotkey);
  }

  auto pause_guard = [&] { return hooks_.pause_guard_active && hooks_.pause_guard_active(); };
  if (prev.auto_hide_on_meeting && !next.auto_hide_on_meeting && hooks_.take_presentation_guard_hidden &&
      hooks_.take_presentation_guard_hidden()) {
    if (!pause_guard() && !capture_hide(file_.current())) call(hooks_.set_pet_visible, true);
  }

  call(hooks_.sync_obs_server, next.obs_enabled, next.obs_port);

  bool next_hide = capture_hide(next);
  if (next_hide != prev_hide && !pause_guard()) call(hooks_.set_pet_visible, !next_hide);

  if (win7_) call(hooks_.set_win7_opacity, next.opacity);

  if (next.always_on_top != prev.always_on_top || next.yield_on_fullscreen != prev.yield_on_fullscreen)
    call(hooks_.apply_always_on_top, next.always_on_top);

  const bool size_changed =
      std::abs(next.scale - prev.scale) > update_scale_step || next.keyboard_layout != prev.keyboard_layout;
  if (size_changed && hooks_.resize_pet_window && window_exists("main")) {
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
        if (!size_changed) {
          n.x = base.x;
          n.y = base.y;
        }
        base = n;
        stored_now = n;
      },
      OnSaveFailure::keep_new);

  const bool breed_changed = stored_now.cat_breed != prev.cat_breed;
  if (breed_changed) call(hooks_.sync_profile_breed, stored_now.cat_breed);

  std::optional<Json> wardrobe;
  if ((breed_changed || stored_now.render_mode != prev.render_mode) && hooks_.wardrobe_follow)
    wardrobe = hooks_.wardrobe_follow(stored_now.cat_breed, stored_now.render_mode, breed_changed);

  if (stored_now.live_capture_enabled != prev.live_capture_enabled) {
    call(hooks_.sync_live_capture_window, stored_now.live_capture_enabled, stored_now.keyboard_layout);
  } else if (stored_now.live_capture_enabled &&
             (stored_now.keyboard_layout != prev.keyboard_layout || !window_exists("live"))) {
    call(hooks_.sync_live_capture_window, true, stored_now.keyboard_layout);
  }

  AppSettings broadcast;
  Json value = broadcast_stored(std::nullopt, wardrobe, broadcast);

  if (stored_now.language != prev.language || stored_now.pause_hotkey != prev.pause_hotkey ||
      stored_now.render_mode != prev.render_mode) {
    call(hooks_.refresh_tray_menu);
  } else if (hooks_.sync_tray_menu_checks) {
    on_main([sync = hooks_.sync_tray_menu_checks, copy = stored_now] { sync(copy); }, false);
  }

  if (size_changed) call(hooks_.reposition_wardrobe_window);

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
  const AppSettings& old = r.old_settings;
  const AppSettings& now = r.new_settings;

  const bool size_changed =
      std::abs(old.scale - now.scale) > reload_scale_step || old.keyboard_layout != now.keyboard_layout;
  const bool topmost_changed = old.always_on_top != now.always_on_top || old.yield_on_fullscreen != now.yield_on_fullscreen;
  const bool live_changed = old.live_capture_enabled != now.live_capture_enabled ||
                            (now.live_capture_enabled && old.keyboard_layout != now.keyboard_layout);
  const bool breed_changed = old.cat_breed != now.cat_breed;
  const bool render_changed = old.render_mode != now.render_mode;
  const bool display_changed = old.windows_display_id != now.windows_display_id;

  std::optional<Json> wardrobe;
  if ((breed_changed || render_changed) && hooks_.wardrobe_follow)
    wardrobe = hooks_.wardrobe_follow(now.cat_breed, now.render_mode, breed_changed);

  call(hooks_.set_mcp_switch, now.mcp_enabled);
  call(hooks_.set_expression_hotkeys, now.expression_hotkeys);
  // All three shortcuts follow the file, so an agent's or an editor's change of any of them
  // takes effect without a restart.
  if (auto* codes = hooks_.hotkey_codes) {
    hotkeys::update_pause_hotkey(*codes, hooks_.hook_link, now.pause_hotkey, hooks_.input_state);
    hotkeys::update_boss_hotkey(*codes, hooks_.hook_link, now.boss_hotkey);
    hotkeys::update_clipboard_hotkey(*codes, hooks_.hook_link, now.clipboard_compress_hotkey);
  }
  call(hooks_.sync_obs_server, now.obs_enabled, now.obs_port);

  if (live_changed) call(hooks_.sync_live_capture_window, now.live_capture_enabled, now.keyboard_layout);
  else if (now.live_capture_enabled && !window_exists("live")) call(hooks_.sync_live_capture_window, true, now.keyboard_layout);

  if (capture_hide(old) != capture_hide(now) && !(hooks_.pause_guard_active && hooks_.pause_guard_active()))
    call(hooks_.set_pet_visible, !capture_hide(now));

  call(hooks_.sync_tray_menu_checks, now);
  call(hooks_.refresh_tray_menu);
  if (topmost_changed) call(hooks_.apply_always_on_top, now.always_on_top);
  if (win7_) call(hooks_.set_win7_opacity, now.opacity);
  if (display_changed && hooks_.reapply_display_choice) on_main(hooks_.reapply_display_choice, false);
  if (size_changed && hooks_.resize_pet_window && window_exists("main"))
    (void)hooks_.resize_pet_window(now.keyboard_layout, now.scale);

  AppSettings broadcast;
  (void)broadcast_stored(cats, wardrobe, broadcast);
  return std::nullopt;
}
}  // namespace pimbrel::settings
