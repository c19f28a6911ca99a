#include "overlay/live_window.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/threads.h"
#include "pet/window_configs.h"
#include "pet/windows_display.h"

namespace pimbrel::live {

platform::WindowConfig live_window_config(std::string_view keyboard_layout) {
  platform::WindowConfig c = pet::window_config(live_label);
  c.size_log = pet::pet_window_size(keyboard_layout, 1.0);
  return c;
}

namespace {
// Clears the build flag whatever way the build ends.
struct BuildGuard {
  std::atomic<bool>* flag;
  ~BuildGuard() {
    if (flag) flag->store(false);
  }
};
}  // namespace

LiveWindow::LiveWindow(LiveServices services) : s_(std::move(services)) {}

LiveWindow::~LiveWindow() { wait_for_build(); }

void LiveWindow::wait_for_build() {
  std::lock_guard lock(builder_mutex_);
  if (builder_.joinable()) builder_.join();
}

void LiveWindow::resize_and_show(std::string_view layout) {
  platform::WindowHost& host = *s_.host;
  platform::Size logical = pet::pet_window_size(layout, 1.0);
  double scale = host.scale_factor(live_label).value_or(1.0);
  (void)host.set_size(live_label, {static_cast<int>(std::lround(logical.w * scale)), static_cast<int>(std::lround(logical.h * scale))});
  (void)host.set_visible(live_label, true);
}

void LiveWindow::sync(bool enabled, const std::string& keyboard_layout) {
  if (!s_.host) return;
  platform::WindowHost& host = *s_.host;
  if (!enabled) {
    open_.store(false);
    host.post_and_wait([&] {
      if (host.has_window(live_label)) (void)host.close_window(live_label);
    });
    return;
  }
  bool exists = host.post_and_wait([&] {
    if (!host.has_window(live_label)) return false;
    open_.store(true);
    resize_and_show(keyboard_layout);
    return true;
  });
  if (exists) return;
  bool expected = false;
  if (s_.building && !s_.building->compare_exchange_strong(expected, true)) return;  // a build is running
  std::lock_guard lock(builder_mutex_);
  if (builder_.joinable()) builder_.join();
  builder_ = threads::start_named("live_window_builder_thread", [this, layout = keyboard_layout] {
    BuildGuard guard{s_.building};
    build(layout);
  });
  if (!builder_.joinable()) {
    if (s_.building) s_.building->store(false);
    log::line("sync_live_capture_window", "failed to build live window: no thread could be started");
  }
}

void LiveWindow::build(std::string layout) {
  if (quitting()) return;
  if (!s_.settings || !s_.settings().live_capture_enabled) return;
  platform::WindowHost& host = *s_.host;
  bool existed = host.post_and_wait([&] {
    if (!host.has_window(live_label)) return false;
    resize_and_show(layout);
    return true;
  });
  if (existed) return;
  auto built = host.post_and_wait([&] { return host.open_window(live_window_config(layout)); });
  if (!built) {
    log::line("sync_live_capture_window", fmt::format("failed to build live window: {}", built.error()));
    return;
  }
  open_.store(true);
  settings::AppSettings now = s_.settings();
  if (quitting() || !now.live_capture_enabled) {
    open_.store(false);
    host.post_and_wait([&] {
      if (host.has_window(live_label)) (void)host.close_window(live_label);
    });
    return;
  }
  if (now.keyboard_layout != layout) host.post_and_wait([&] { resize_and_show(now.keyboard_layout); });
}

void LiveWindow::on_window_closed() {
  open_.store(false);
  // Quitting: the setting stays on for the next start.
  if (quitting() || !s_.update_settings) return;
  if (s_.settings) {
    settings::AppSettings now = s_.settings();
    if (!now.live_capture_enabled && !now.live_hide_pet) return;  // switched off by us, or already off
  }
  bool changed = false;
  auto saved = s_.update_settings([&](settings::AppSettings& v) {
    changed = v.live_capture_enabled || v.live_hide_pet;
    v.live_capture_enabled = false;
    v.live_hide_pet = false;
  });
  if (!saved) {
    log::line("live window", fmt::format("closing: {}", saved.error()));
    return;
  }
  if (!changed) return;
  const settings::AppSettings& s = *saved;
  bool overlay_hides = s.obs_enabled && s.obs_hide_pet;
  bool guards_hide = s_.pet_hidden_by_guards && s_.pet_hidden_by_guards();
  if (!overlay_hides && !guards_hide && s_.show_pet) s_.show_pet();
  if (s_.sync_tray_checks) s_.sync_tray_checks(s);
  if (s_.broadcast_settings) s_.broadcast_settings(s);
}

Result<void> LiveWindow::close_from_page() {
  if (!s_.update_settings) return fail("live window: no settings store");
  auto saved = s_.update_settings([](settings::AppSettings& v) {
    v.live_capture_enabled = false;
    v.live_hide_pet = false;
  });
  // The window closes even when the file could not be written: the user asked for it.
  settings::AppSettings s = saved ? *saved : (s_.settings ? s_.settings() : settings::default_settings());
  if (!saved) {
    s.live_capture_enabled = false;
    s.live_hide_pet = false;
  }
  bool paused = s_.pause_guard_active && s_.pause_guard_active();
  if (!paused && !(s.obs_enabled && s.obs_hide_pet) && s_.show_pet && s_.host)
    s_.host->post_and_wait([&] { s_.show_pet(); });
  if (s_.sync_tray_checks) s_.sync_tray_checks(s);
  if (s_.broadcast_settings) s_.broadcast_settings(s);
  open_.store(false);
  if (s_.host)
    s_.host->post_and_wait([&] {
      if (s_.host->has_window(live_label)) (void)s_.host->close_window(live_label);
    });
  if (!saved) return Error(saved.error());
  return {};
}
}  // namespace pimbrel::live
