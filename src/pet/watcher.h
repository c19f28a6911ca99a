// The pet-window watcher: a thread that polls the pointer many times a second, tests it against
// the cat's model and the page's controls, and switches the pet window between click-through
// and interactive (clicks on the transparent rest of the window reach the windows below). It
// also reports the pointer to the page ("zuno-cursor"), recognises a quick click on the cat
// ("zuno-native-tap") and hands a press that moves to the native drag.
//
// Watcher::tick() is the whole rule over one snapshot of the desktop and is pure; the thread
// (run_pet_window_watcher) gathers the snapshot, carries the click-through change to the main
// thread and starts drags.
#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json.h"
#include "pet/watcher_input.h"
#include "platform/geometry.h"
#include "platform/monitors.h"

namespace pimbrel::pet {
struct Services;

struct CursorInfo {
  double rel_x = 0, rel_y = 0;
  bool inside_window = false, over_cat = false, alt_override = false, hover_fade = false;
  friend bool operator==(const CursorInfo&, const CursorInfo&) = default;
};
OrderedJson to_json(const CursorInfo& c);

struct WatcherOutput {
  std::optional<bool> apply_click_through;  // the state to apply now (true: clicks pass through)
  std::optional<CursorInfo> cursor;         // "zuno-cursor"
  std::optional<std::pair<double, double>> tap;  // "zuno-native-tap" clientX, clientY (logical)
  std::optional<platform::Point> start_drag;     // start the native drag from this press point
  int next_tick_ms = 25;
  bool wake_on_input = false;  // the user's input ends the wait for the next tick early
};

// Tick lengths (ms) by state; the longest ones leave the most of a resting desktop alone. Far
// from a resting cat the tick only looks for a pointer that came near: where the user's input
// wakes the wait, the tick is left for what programs do (a warp of the pointer, a full-screen
// window opening without a key or a click), which is rare.
inline constexpr int tick_press_ms = 12, tick_near_ms = 25, tick_far_ms = 50, tick_far_game_ms = 80,
                     tick_far_resting_ms = 250, tick_far_resting_woken_ms = 1000, tick_paused_ms = 120,
                     tick_display_asleep_ms = 500;

class Watcher {
public:
  WatcherOutput tick(const WatcherInput& in);
  std::optional<bool> applied() const { return applied_; }
  bool tracking() const { return press_ms_.has_value(); }
private:
  void idle(WatcherOutput& out, int ms);
  int tick_ms_ = 25;
  std::optional<bool> applied_;  // unknown until the first full tick
  int mismatches_ = 0;
  std::uint64_t last_verify_ms_ = 0;
  // Press tracker.
  std::optional<std::uint64_t> press_ms_;
  platform::Point press_at_;
  bool prev_pressed_ = false;
  // Where the pointer was on the previous tick, and whether it was on the cat then (unpressed).
  std::optional<platform::Point> prev_at_;
  bool prev_hit_ = false;
  // Last cursor report.
  std::optional<platform::Point> report_at_;
  std::uint64_t report_ms_ = 0;
  bool had_report_ = false;
  CursorInfo last_;
  bool last_locked_ = false;
  bool last_near_ = false;
};

// The thread body: ticks until stop or quit. Started once by the set-up step.
void run_pet_window_watcher(std::stop_token stop, Services& pet);
}  // namespace pimbrel::pet
