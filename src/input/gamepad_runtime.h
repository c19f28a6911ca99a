// How the running program joins the gamepad pieces: a device source (the desktop's evdev and
// hidraw reader, or the replay folder), the reader thread that sorts its happenings into the
// pad slots and the raw HID entries, and the poller thread that merges them and emits
// "zuno-gamepad". The windowed start builds one GamepadRuntime; the set-up step runs its two
// bodies (the reader is started by the poller's row, as the raw HID thread is by the poller).
#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/json.h"
#include "input/gamepad.h"
#include "input/gamepad_evdev.h"
#include "input/gamepad_hid.h"
#include "input/input_state.h"
#include "platform/gamepad_devices.h"

namespace pimbrel::gamepad {

// The environment variable that names a folder of recorded pads to replay in place of the
// machine's devices.
inline constexpr const char* replay_env = "PIMBREL_GAMEPAD_REPLAY";

struct RuntimeWiring {
  platform::GamepadDevices* devices = nullptr;  // nullptr: no pads on this machine
  input::SharedState* state = nullptr;          // gamepad_active is written here; required
  std::function<bool(std::uint64_t ms)> user_active_within;
  std::function<bool()> paused;
  std::function<void(const OrderedJson& payload)> emit;  // "zuno-gamepad" to every window
  std::function<std::uint64_t()> now_ms;  // input::monotonic_ms by default
};

class GamepadRuntime {
public:
  explicit GamepadRuntime(RuntimeWiring w);
  GamepadRuntime(const GamepadRuntime&) = delete;
  GamepadRuntime& operator=(const GamepadRuntime&) = delete;
  // One happening from the source; the reader's thread (public for the replay tests).
  void handle(const platform::GamepadHappening& h);
  // The poller's thread body; it runs the reader on a thread of its own while it runs.
  void poller_thread(std::stop_token stop);
  void reader_thread(std::stop_token stop);
  Poller& poller() { return poller_; }
  RawGamepadShared& shared() { return shared_; }
  gamepad_evdev::PadSlots& slots() { return slots_; }
private:
  RuntimeWiring w_;
  RawGamepadShared shared_;
  gamepad_evdev::PadSlots slots_;
  gamepad_hid::RawDevices raw_;
  Poller poller_;
};
}  // namespace pimbrel::gamepad
