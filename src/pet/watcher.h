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
#include "pet/bubble_headroom.h"
#include "pet/hit_test.h"
#include "platform/geometry.h"
#include "platform/monitors.h"

namespace pimbrel::pet {
struct Services;

struct WatcherInput {
  std::uint64_t now_ms = 0;
  bool paused = false;
  bool display_asleep = false;
  bool window_exists = true;
  bool window_visible = true;
  std::optional<platform::Rect> window;  // outer rectangle, physical px
  double scale = 1.0;                    // the window's scale factor
  std::optional<platform::PointerState> pointer;
  // Settings.
  std::string keyboard_layout = "65", hover_fade_mode = "off", cat_breed = "ragdoll", render_mode = "2d";
  double settings_scale = 0.44;
  bool eye_gaze_window = false;
  bool click_through_locked = false;
  // Application state.
  bool panel_open = false;
  bool dragging = false;  // the page's flag or a native drag running
  bool update_banner_open = false;
  std::uint32_t update_banner_height = 54;
  bool headroom_banner_open = false;
  bool treat_active = false, fishing_active = false;
  std::string peek_edge = "none";
  std::optional<TailPickerBounds> tail;
  std::optional<PageHitBoxes> page_boxes;  // what the page draws; none: it has not said
  Insets insets;
  std::optional<double> stage_base_width_log;  // while a hand-over stage runs
  bool game_or_eco = false;
  // The pet page's cat is deep asleep and no input came since: nothing it draws follows the pointer.
  bool page_resting = false;
  // The input hook sees the user's every key, button and pointer move and wakes the watcher's
  // wait with it: only a warp of the pointer or a window a program opens waits for the next tick.
  bool input_told = false;
  bool hook_left_down = false, alt_flag = false, ctrl_flag = false;
  std::uint64_t last_input_emit_ms = 0;  // 0: never
  // The click-through state the window really has, where the desktop can tell.
  std::optional<bool> real_click_through;
  // Whether the top-level window under the pointer is the pet (not one covering it); asked while
  // a button is down or the pointer is over the window. None: the desktop cannot tell, the hit
  // test alone decides.
  std::optional<bool> pointer_over_window;
};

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
