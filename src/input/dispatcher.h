// The input dispatcher: the one consumer of the hook channel. It keeps the table of held keys and
// buttons, marks repeats, folds mouse moves into frames, counts presses and clicks while the
// statistics are wanted, hides keys while a password field has the focus, runs the pet shortcuts
// (Alt+Shift+digit) and the pause and clipboard hotkeys, releases keys whose release never came,
// and watches the capture, asking for fresh events when keys evidently stopped arriving. Every
// result goes to the pet page as "zuno-input".
//
// Threads: run_input_dispatcher is the thread body; a Dispatcher belongs to that one thread.
#pragma once
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "input/hook_channel.h"
#include "input/input_state.h"
#include "platform/input_capture.h"

namespace pimbrel::input_dispatcher {

enum class Counted { key, click };

// What the dispatcher reads and calls; empty functions are "not there" (no live window, no
// overlay subscriber, nothing counted, no probes).
struct Env {
  input::SharedState* state = nullptr;  // the shared input flags; required
  // The clocks: input::monotonic_ms and input::tick_count_nonzero unless a test injects its own.
  std::function<std::uint64_t()> now_ms;
  std::function<std::uint32_t()> tick;
  // Sends an event to one window ("" = every window). Never waits for the page.
  std::function<void(std::string_view label, std::string_view event, const Json& payload)> emit;
  std::function<bool()> live_window_open;
  std::function<void(const Json&)> overlay_input;            // set while an overlay client listens
  std::function<void(const Json&)> overlay_pet_interaction;  // likewise
  std::function<bool()> tracking;                            // daily statistics wanted
  std::function<void(Counted)> count;
  std::function<void()> stamp_user_input;
  std::function<void()> toggle_pause_guard;  // must not wait: the dispatcher goes on at once
  std::function<void()> request_rearm;       // fresh key events from the capture
  std::function<bool()> foreground_blocked;  // input to the front window cannot be observed
  platform::InputCapture* probes = nullptr;  // key states, cursor, screen, last input time
};

inline constexpr std::uint64_t idle_wait_ms = 450;
inline constexpr std::uint64_t frame_ms = 33, slow_frame_ms = 50;
inline constexpr std::uint64_t sweep_every_ms = 450, watchdog_every_ms = 900;
inline constexpr std::uint64_t hotkey_gap_ms = 240, clipboard_gap_ms = 450, emotion_gap_ms = 160;

// The JSON of each InputEvent kind ("zuno-input"'s payload).
Json key_down_event(std::uint32_t vk, std::uint32_t scan, bool repeat);
Json key_up_event(std::uint32_t vk, std::uint32_t scan);
Json button_event(bool down, std::string_view button);
Json wheel_event(std::int16_t delta);
Json move_event(std::int32_t x, std::int32_t y, double nx, double ny);
Json privacy_typing_event();

// The point's place in the screen, each axis clamped to 0..1 (a side below 2 px counts as 1).
std::pair<double, double> normalize_screen_position(platform::Point p, platform::Rect screen);

// Whether the watchdog may re-arm now: the first time always; later after 15 s, 15 s, 30 s,
// 60 s and from the fifth on 120 s since the previous one.
bool hook_rearm_backoff_elapsed(bool rearmed_before, std::uint64_t since_previous_ms, std::uint32_t step);

class Dispatcher {
public:
  explicit Dispatcher(Env env);

  // One wake-up with a message, or without (the wait ran out).
  void handle(const input::HookMessage& message);
  void on_timeout();
  // How long the next wait for a message may last.
  std::chrono::milliseconds wait_time() const;

  bool key_down(std::uint32_t vk) const { return vk < 512 && down_[vk]; }
  bool button_held(int index) const { return buttons_[index]; }
  std::uint32_t rearm_step() const { return watchdog_.step; }

private:
  enum class Step { wait, frame_end, release };
  Step handle_key_down(const input::HookMessage& m);
  Step handle_key_up(const input::HookMessage& m);
  Step handle_move(const input::HookMessage& m);
  void after(Step step);
  void release_held();
  void frame_end();
  void sweep();
  void watchdog_check();
  void rearm_if_allowed(std::uint64_t now);
  bool update_key_state(std::uint32_t vk);  // true: a new press
  void modifiers_released(std::uint32_t vk);
  void emit_input(const Json& event, bool is_move = false);
  void emit_move(platform::Point p);
  std::uint64_t frame() const;
  std::uint64_t now() const { return env_.now_ms(); }
  bool suspended() const { return env_.state->input_suspended.load(std::memory_order_relaxed); }
  bool any_down(std::initializer_list<std::uint32_t> vks) const;

  Env env_;
  std::bitset<512> down_;
  std::bitset<512> shown_;  // the page saw this key's keyDown
  std::bitset<256> latched_;
  bool buttons_[3] = {false, false, false};
  // Instants in the dispatcher's milliseconds; signed so "a second ago" works at start-up.
  std::int64_t last_hotkey_ = 0, last_clipboard_ = 0, last_emotion_ = 0, last_move_emit_ = 0;
  std::int64_t last_sweep_ = 0, last_watchdog_ = 0;
  std::optional<platform::Point> last_emitted_point_;
  std::optional<platform::Point> pending_move_;
  bool released_last_wake_ = false;
  struct ScreenCache {
    platform::Rect rect{0, 0, 1, 1};
    std::optional<std::int64_t> read_at;
  } screen_;
  struct Watchdog {
    bool sample_valid = false;
    std::uint32_t sample_input = 0;
    platform::Point sample_cursor;
    std::uint32_t seen_kb_tick = 0;
    std::uint8_t suspicion = 0;
    std::uint64_t window_opened = 0, last_increment = 0;
    bool rearmed = false;
    std::uint64_t rearmed_at = 0;
    std::uint32_t step = 0;
    // The last cursor reading and key scan, each with the last-input time it was taken at.
    struct Reading {
      bool valid = false, settled = false;  // settled: the last input was already old then
      std::uint32_t input = 0;
    } cursor_read, scan_read;
    bool scan_clean = false;     // the last scan found no key the hooks had not told of
    std::bitset<512> scanned_down;  // the keys held here when it ran
  } watchdog_;
};

// The thread body: runs until the channel is closed.
void run_input_dispatcher(input::HookChannel& channel, Env env);
}  // namespace pimbrel::input_dispatcher
