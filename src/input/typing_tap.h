// The pet's paws typing along with the friends panel: each call plays one key tap on the pet
// page (a keyDown, and the keyUp 75 ms later) unless input is suspended, a password field has the
// focus, or the last tap was under 90 ms ago. A key that is missing or not one the pet shows (a
// modifier, out of range) becomes one of the hook's substitution letters. The key-ups wait on one
// thread of this object's own, resting while none is due. Any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json.h"
#include "input/input_state.h"

namespace pimbrel::input {

inline constexpr std::uint64_t typing_tap_min_interval_ms = 90;
inline constexpr std::chrono::milliseconds typing_tap_key_up_delay{75};

// Whether the pet shows `vk` as it stands: 8 to 223, not Shift, Ctrl, Alt on either side.
bool is_tap_key(std::int64_t vk);

class TypingTaps {
public:
  using Emit = std::function<void(const Json& input_event)>;  // "zuno-input" to the pet window
  using Clock = std::function<std::uint64_t()>;                // monotonic milliseconds
  TypingTaps(SharedState& state, Emit emit, Clock clock = monotonic_ms);
  ~TypingTaps();  // a key-up still due is sent first
  TypingTaps(const TypingTaps&) = delete;
  TypingTaps& operator=(const TypingTaps&) = delete;

  // The key played, or nullopt when none was.
  std::optional<std::uint32_t> tap(std::optional<std::int64_t> vk);

private:
  void key_ups(std::stop_token stop);
  SharedState& state_;
  Emit emit_;
  Clock clock_;
  std::atomic<std::uint64_t> last_tap_ms_{0};
  std::mutex mutex_;
  std::condition_variable_any due_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> pending_;
  std::jthread thread_;  // last: it stops and joins before the members it reads go
};
}  // namespace pimbrel::input
