// Input values: the two clocks that stamp input, and the flags several threads share (one
// SharedState, built by the windowed start and handed to each module that reads or writes it).
// Each flag is one atomic word written by the module named beside it; readers on other threads
// accept a slightly stale value. Any thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/threads.h"

namespace pimbrel::input {

// Milliseconds since the first use of the clock, plus one; never 0, so 0 can mean "never".
std::uint64_t monotonic_ms();
// The system's millisecond tick (wraps at 2^32), with 0 replaced by 1.
std::uint32_t tick_count_nonzero();

struct SharedState {
  // Written only by input_hook::HookLink::set_input_suspended.
  std::atomic<bool> input_suspended{false};
  // Written by the privacy guard: a password field has the keyboard focus.
  std::atomic<bool> privacy_active{false};
  // Written by the privacy guard while it cannot see fields at all (no accessibility bus): key
  // events to the overlay's streaming clients then carry no key identity.
  std::atomic<bool> privacy_unobserved{false};
  // Written by the session and display-power watch: the display is off or the session locked.
  std::atomic<bool> display_asleep{false};
  // Told by the same watch each time it writes display_asleep: a thread resting while the display
  // sleeps (the privacy guard) wakes for the change.
  threads::WakeList display_changes;
  // Written by game detection: a game (or a heavy 3D program) runs; the GPU-saving mode is on.
  std::atomic<bool> game_active{false};
  std::atomic<bool> gpu_eco{false};
  // Written by tablet detection: a pen or eraser is in use.
  std::atomic<bool> tablet_active{false};
  // Written by the gamepad poller before each "zuno-gamepad": a controller is in use.
  std::atomic<bool> gamepad_active{false};
  // Written by the presentation guard while it keeps the pet hidden.
  std::atomic<bool> presentation_hidden{false};
  // Written by the settings side from `expressionHotkeys` (default on).
  std::atomic<bool> expression_hotkeys{true};

  // Hook side.
  std::atomic<std::uint64_t> keyboard_hook_installed_ms{0};  // 0 while unhooked
  std::atomic<std::uint32_t> last_keyboard_hook_tick{0};
  std::atomic<std::uint32_t> last_mouse_hook_tick{0};
  std::atomic<std::uint32_t> last_typing_tick{0};
  std::atomic<std::uint64_t> last_pen_input_ms{0};
  std::atomic<std::uint64_t> last_mouse_input_ms{0};
  std::atomic<std::uint64_t> last_wheel_input_ms{0};
  std::atomic<bool> hook_ctrl_down{false};
  std::atomic<bool> left_button_down{false};
  // Written by the hook while it observes the mouse (and the keyboard); then every key, button,
  // wheel step and pointer move it sees (also the moves too close together to be sent on)
  // counts in hook_input, so a thread can rest until the user does something. A warp of the
  // pointer by a program is no move the hook sees. The pet-window watcher also has the desktop's
  // notices of a new front window count here while it runs.
  std::atomic<bool> mouse_observed{false};
  threads::Wakeup hook_input;
  // 0 disabled, 1 active, 2 conflict. Also reset to 0 by the settings side.
  std::atomic<std::uint32_t> pause_hotkey_status{0};
  std::atomic<std::uint32_t> ime_substitute_counter{0};
  std::atomic<std::uint32_t> last_ime_substitute{0};

  // Dispatcher side.
  std::atomic<bool> alt_held{false};
  std::atomic<bool> ctrl_held{false};
  std::atomic<std::uint64_t> last_key_press_ms{0};
  std::atomic<std::uint64_t> last_left_click_ms{0};
  std::atomic<std::int32_t> last_left_click_x{0};
  std::atomic<std::int32_t> last_left_click_y{0};
  std::atomic<std::uint64_t> last_move_emit_ms{0};
};

// Text of the pause hotkey's status cell: "disabled", "active" or "conflict".
const char* pause_hotkey_status_text(const SharedState& state);
}  // namespace pimbrel::input
