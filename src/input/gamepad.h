// Gamepads: the snapshot the pet page and the overlay's streams receive as "zuno-gamepad", the
// rules that turn raw stick, trigger and button values into it, and the poller that merges the
// pad slots (evdev game controllers, up to four in arrival order) with the raw HID pads the
// kernel does not map, decides when the controller counts as in use and emits on change.
//
// The normalisers and the rules are pure. Poller::cycle belongs to one thread
// (run_gamepad_poller); RawGamepadShared is written by the device reader and read by the poller
// under its lock.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/json.h"

namespace pimbrel::gamepad {

// Button bits, by position: the bottom face button is A on every controller.
enum Button : std::uint16_t {
  btn_a = 1u << 0,
  btn_b = 1u << 1,
  btn_x = 1u << 2,
  btn_y = 1u << 3,
  btn_lb = 1u << 4,
  btn_rb = 1u << 5,
  btn_up = 1u << 6,
  btn_down = 1u << 7,
  btn_left = 1u << 8,
  btn_right = 1u << 9,
  btn_start = 1u << 10,
  btn_back = 1u << 11,
};
inline constexpr std::uint16_t button_mask = 0x0FFF;

struct GamepadSnapshot {
  bool active = false;
  float lx = 0, ly = 0, rx = 0, ry = 0;  // -1..1, positive y is up
  float lt = 0, rt = 0;                  // 0..1
  std::uint16_t buttons = 0;
  friend bool operator==(const GamepadSnapshot&, const GamepadSnapshot&) = default;
};

// The payload, fields in their order.
OrderedJson to_json(const GamepadSnapshot& s);

// A signed 16-bit stick value: v/32768 below 0, v/32767 otherwise, then the 0.18 dead zone.
float normalize_stick_axis(std::int16_t v);
// A trigger byte: byte/255, then the 0.1 dead zone.
float normalize_trigger(std::uint8_t v);
// The two dead zones on a value already in -1..1 (stick) or 0..1 (trigger); rescaled past them
// and clamped.
float stick_dead_zone(double s, double zone = 0.18);
float trigger_dead_zone(double t);
// The hat's eight directions (0 up, clockwise) as d-pad bits; other values give none.
std::uint16_t hat_to_dpad(std::int64_t direction);

// Buttons pressed, or any axis or trigger at 0.01 or more.
bool snapshot_is_active(const GamepadSnapshot& s);
// `active` or `buttons` differ, or an axis or trigger moved by 0.025 or more.
bool gamepad_snapshot_changed(const GamepadSnapshot& a, const GamepadSnapshot& b);

// What the device reader hands the poller about the raw HID pads. Every change that matters is
// followed by notify(), which ends the poller's wait early (the pad slots' reader notifies it too
// when a slot connects, goes away, or its pad starts or stops showing input).
struct RawGamepadShared {
  std::mutex m;
  std::condition_variable cv;
  std::optional<GamepadSnapshot> snapshot;  // the latest raw snapshot
  std::uint64_t device = 0;                 // the raw device that produced it; 0 none
  bool valve = false;                       // a Valve controller (also drives the mouse)
  bool xinput_duplicate = false;            // a slot pad seen through raw HID as well
  std::uint64_t input_ms = 0;               // the latest raw input that showed input; 0 never
  std::uint64_t report_ms = 0;              // the latest raw report; 0 none
  bool rescan_wanted = false;               // a device arrived
  // Counts removals of the pad in use (a slot pad or the shared raw device): the poller then
  // drops its activity and, when it was active, says so at once with an all-zero snapshot.
  std::uint64_t removals = 0;
  std::uint64_t wakes = 0;  // counts notify() calls, so a wait cannot miss one
  void notify();            // call with the lock not held
};

inline constexpr int slot_count = 4;

struct PollerEnv {
  // The pad slots' reader (XInputGetState's place): the slot's snapshot (without `active`), or
  // none when no pad sits in it. Empty: no slots at all, only raw pads are seen.
  std::function<std::optional<GamepadSnapshot>(int slot)> slot_state;
  RawGamepadShared* raw = nullptr;  // required
  std::function<std::uint64_t()> now_ms;  // monotonic, never 0
  std::function<bool(std::uint64_t ms)> user_active_within;  // keyboard or mouse input this recent
  std::function<bool()> game_active, gpu_eco, paused;
  std::function<void()> post_rescan;  // asks the device reader for a full scan
  std::atomic<bool>* active_flag = nullptr;  // the process-wide gamepad-active flag; required
  std::function<void(const GamepadSnapshot&)> emit;  // "zuno-gamepad" to every window
};

// How long the thread rests after a cycle, and whether a raw notice may end the rest early.
struct Wait {
  std::uint64_t ms = 0;
  bool wakeable = true;
  friend bool operator==(const Wait&, const Wait&) = default;
};

class Poller {
public:
  explicit Poller(PollerEnv env) : env_(std::move(env)) {}
  Wait cycle();
  const GamepadSnapshot& last_emitted() const { return last_; }
  bool connected() const { return connected_; }
  int slot() const { return slot_; }
  std::uint64_t scan_interval() const;
private:
  void emit(const GamepadSnapshot& s);
  void emit_idle_if_active();
  PollerEnv env_;
  bool connected_ = false;
  int slot_ = 0;
  std::uint64_t last_scan_ = 0, last_slot_input_ = 0, last_rescan_ = 0, activity_ = 0;
  std::uint64_t removals_seen_ = 0;
  GamepadSnapshot last_;
};

// The thread body: cycles until stop is requested, resting as each cycle says.
void run_gamepad_poller(std::stop_token stop, Poller& poller, RawGamepadShared& raw);
}  // namespace pimbrel::gamepad
