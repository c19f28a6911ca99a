// What the pet window's modules share: the window host, the monitors and pointer, the shared
// application state, the settings, the event channel, the pet window's registered state that
// its owner keeps (bubble headroom, the hand-over stage) and its own (the drag flags, the tail
// picker's rectangles). Built once by the windowed start (or a test fixture), after what it
// refers to, and kept for the life of the process.
//
// Threads: window operations run on the main thread; on_main() carries a closure there from any
// other thread and waits for it, but gives up when the loop stops taking work (quit) or the
// calling thread is asked to stop, so no background thread can hang on a loop that has ended or
// on an owner joining it from the main thread.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/threads.h"
#include "pet/hit_test.h"
#include "platform/monitors.h"
#include "platform/window_host.h"
#include "settings/settings.h"

namespace pimbrel::platform { class WindowStacking; class ForegroundProbe; }
namespace pimbrel::pet { struct WindowState; class BubbleHeadroom; class HandoverStage; class Win7Layered; }
namespace pimbrel::input { struct SharedState; }

namespace pimbrel::pet {

inline constexpr std::string_view pet_label = "main";

struct SettingsAccess {
  std::function<settings::AppSettings()> current;
  // Load-modify-save under the store's locks; the saved record, or the save's error.
  std::function<Result<settings::AppSettings>(const std::function<void(settings::AppSettings&)>&)> update;
  // `zuno-settings` with the whole record, to the pages and the native listeners.
  std::function<void(const settings::AppSettings&)> broadcast;
};

// label "" = every window. Any thread; never waits for a page.
using Emit = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;

struct Services {
  Services(platform::WindowHost& host, platform::Monitors& monitors, pet::WindowState& state, SettingsAccess settings,
           Emit emit, input::SharedState& input, BubbleHeadroom& headroom, HandoverStage& stage);

  platform::WindowHost& host;
  platform::Monitors& monitors;
  pet::WindowState& state;
  SettingsAccess settings;
  Emit emit;
  input::SharedState& input;
  platform::WindowStacking* stacking = nullptr;  // nullptr: no stacking beyond always-on-top
  platform::ForegroundProbe* foreground = nullptr;  // what is in front; nullptr: the desktop cannot say
  // The layered renderer, in the mode where the pet draws through it; nullptr otherwise.
  Win7Layered* layered = nullptr;
  // Hides the wardrobe window at once (a drag that starts closes it). Main thread; empty: none.
  std::function<void()> dismiss_wardrobe;
  std::atomic<bool> display_watch_flag{false};  // the display watch starts once per process
  // Rebuilds the tray's display submenu after the displays changed. Any thread; empty: no tray.
  std::function<void()> displays_changed;
  // The program's quit flag (set by the windowed start); nullptr: these services never quit.
  const threads::QuitFlag* quit = nullptr;
  bool quitting() const { return quit && quit->is_set(); }
  // Sleeps `period` unless a stop or the quit comes first; true when the loop may go on.
  bool wait_while_running(std::stop_token stop, std::chrono::milliseconds period) const {
    if (quit) return quit->wait(stop, period);
    threads::QuitFlag never;  // no quit path handed in (tests): only the stop ends the wait early
    return never.wait(stop, period);
  }

  BubbleHeadroom& headroom;
  HandoverStage& stage;

  // The one-at-a-time guard of the native drag, and the watcher drag's "edge already committed".
  std::atomic<bool> native_drag_running{false};
  std::atomic<bool> edge_snapped{false};

  // The page's transient controls, as fractions of the base box; absent while none is open.
  std::mutex tail_lock;
  std::optional<TailPickerBounds> tail_bounds;
  // What the pet page draws (its painted cat and its controls); absent until it says.
  std::mutex hit_boxes_lock;
  std::optional<PageHitBoxes> hit_boxes;

  // Runs fn on the main thread and waits; nullopt when the loop stopped taking work or the calling
  // thread was asked to stop (fn then never runs).
  template <class F>
  auto on_main(F&& fn) -> std::optional<decltype(fn())>;

  // The monitors (main thread: read directly; elsewhere carried there).
  std::vector<platform::MonitorInfo> monitor_list();

  // The peek edge and preview of the application state ("none" unless "left" or "right").
  std::string peek_edge();
  std::string peek_preview();
  void set_peek_edge(std::string_view edge);
  void set_peek_preview(std::string_view edge);

  // How long on_main() waits between looks at the quit flag.
  static constexpr std::chrono::milliseconds main_wait_step{100};
};

// "left" and "right" stay; every other text is "none".
std::string_view normalize_edge(std::string_view edge);

template <class F>
auto Services::on_main(F&& fn) -> std::optional<decltype(fn())> {
  using R = decltype(fn());
  static_assert(!std::is_void_v<R>, "on_main: give the closure a result (a bool will do)");
  if (host.is_main_thread()) return fn();
  // fn may refer to the caller's frame, so once the caller has given up it must never run. The
  // main thread claims it before running it; a caller that gives up first drops it. The promise
  // lives in the posted closure alone: a loop that drops the closure unrun breaks it.
  struct Claim {
    std::mutex lock;
    bool started = false;
    bool dropped = false;
  };
  auto claim = std::make_shared<Claim>();
  auto promise = std::make_shared<std::promise<R>>();
  auto done = promise->get_future();
  host.post([claim, promise = std::move(promise), f = std::forward<F>(fn)]() mutable {
    {
      std::lock_guard lock(claim->lock);
      if (claim->dropped) return;
      claim->started = true;
    }
    try {
      promise->set_value(f());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // The quit, or a stop asked of the calling thread (its owner may be joining it from the main
  // thread, which then never runs the closure), ends the wait. One already running is waited for.
  std::stop_token stop = threads::own_stop();
  while (done.wait_for(main_wait_step) != std::future_status::ready) {
    if (!quitting() && !stop.stop_requested()) continue;
    std::lock_guard lock(claim->lock);
    if (!claim->started) {
      claim->dropped = true;
      return std::nullopt;
    }
  }
  try {
    return done.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop dropped the closure unrun
  }
}
}  // namespace pimbrel::pet
