// One snapshot of what the pet-window watcher and the full-screen yield look at in a tick: the
// window, the pointer, the settings and the application state they read. Plain values; filled
// by the watcher thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pet/bubble_headroom.h"
#include "pet/hit_test.h"
#include "platform/geometry.h"
#include "platform/monitors.h"

namespace pimbrel::pet {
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
}  // namespace pimbrel::pet
