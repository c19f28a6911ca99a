#include "input/input_runtime.h"

#include <chrono>
#include <optional>

#include "core/worker_pool.h"
#include "input/activity_stats.h"
#include "input/dispatcher.h"
#include "input/hook_channel.h"
#include "input/input_hook.h"
#include "input/pause_guard.h"
#include "input/privacy_guard.h"
#include "core/log.h"
#include "process/profile.h"

namespace pimbrel::input_runtime {
void InputRuntime::dispatcher_thread(std::stop_token stop) {
  const Wiring& w = w_;
  activity_stats::Store* stats = w.activity;

  input_dispatcher::Env env;
  env.state = w.state;
  env.emit = w.emit;
  env.live_window_open = w.live_window_open;
  env.tracking = [stats] { return stats && stats->tracking(); };
  env.count = [stats, &w](input_dispatcher::Counted kind) {
    if (!stats) return;
    bool tick = stats->count(kind == input_dispatcher::Counted::key ? activity_stats::Kind::key : activity_stats::Kind::click);
    if (!tick || !w.emit || (w.listens && !w.listens("skill-host", "zuno-activity-tick"))) return;
    w.emit("skill-host", "zuno-activity-tick", activity_stats::to_json(stats->snapshot()));
  };
  env.stamp_user_input = w.stamp_user_input;
  env.overlay_input = w.overlay_input;
  env.overlay_pet_interaction = w.overlay_pet_interaction;
  if (pause_guard::PauseGuard* guard = w.pause_guard) {
    // A worker of its own per press: the dispatcher goes on at once, and the window work the
    // switch posts never waits on this thread.
    env.toggle_pause_guard = [guard, workers = w.workers] { workers->submit([guard] { guard->toggle(); }); };
  }
  env.request_rearm = [link = w.hook_link] { link->post_rearm(false); };
  env.probes = w.capture;

  std::stop_callback close_on_stop(stop, [this] { channel_.close(); });
  input_dispatcher::run_input_dispatcher(channel_, std::move(env));
}

void InputRuntime::hook_thread(std::stop_token stop) {
  input_hook::run_hook_thread(w_.capture, *w_.state, w_.hotkeys ? *w_.hotkeys : defaults_, channel_, *w_.hook_link, stop);
}

void InputRuntime::demo_thread(std::stop_token stop) {
  if (!w_.emit) return;
  pause_guard::run_input_demo([this](const Json& event) { w_.emit("", "zuno-input", event); }, stop);
}

void InputRuntime::privacy_thread(std::stop_token stop) {
  const Wiring& w = w_;
  std::optional<privacy_guard::PrivacyLog> log;
  if (privacy_guard::privacy_debug_enabled()) log.emplace(profile::profile_dir() / "privacy.log");
  privacy_guard::Guard guard({.foreground = w.foreground,
                              .accessibility = w.accessibility,
                              .state = w.state,
                              .paused = w.paused,
                              .enabled = w.privacy_guard_enabled,
                              .wall_ms = [] {
                                auto t = std::chrono::system_clock::now().time_since_epoch();
                                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
                                return static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
                              },
                              .changed = [emit = w.emit](bool on) {
                                if (emit) emit("", "zuno-privacy", Json(on));
                              },
                              .log = log ? &*log : nullptr,
                              .notice = [](std::string_view line) { log::line("privacy guard", line); }});
  privacy_guard::run_privacy_guard(stop, guard, w.foreground, w.accessibility, &w.state->display_changes);
}
}  // namespace pimbrel::input_runtime
