// Session and display power: while the session is locked, the machine sleeps or the display is
// off, nobody can see the pet, so the shared input state's display-asleep flag is set (the guards and
// the watcher rest) and window "main" hears "zuno-display-sleep". Each time the display goes to
// sleep one forced memory trim runs on a thread of its own ("zuno-win-sleep-trim"); 800 ms after
// an unlock or a resume the input hooks are re-armed.
//
// State::apply() is the whole rule and is pure; run_session_power is the thread (polling the
// display once a second and taking the session's events as they come).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "input/input_state.h"
#include "platform/session_signals.h"

namespace pimbrel::session_power {

inline constexpr std::uint64_t rearm_delay_ms = 800;
inline constexpr std::uint64_t display_poll_ms = 1000;

struct Change {
  std::optional<bool> asleep;  // the new display-asleep value, when it changed
  bool rearm = false;          // re-arm the hooks 800 ms from now (restarting a pending one)
};

class State {
public:
  // One event; `locked_hint` is the session's hint read just after it (nullopt: unreadable).
  Change apply(platform::SessionEvent event, std::optional<bool> locked_hint);
  Change display(bool off);
  bool asleep() const { return locked_ || suspended_ || display_off_; }
  bool locked() const { return locked_; }
private:
  Change settle(bool was);
  bool locked_ = false, suspended_ = false, display_off_ = false;
};

struct Env {
  platform::SessionPower* power = nullptr;
  input::SharedState* state = nullptr;  // the shared input flags; required
  std::function<std::uint64_t()> now_ms;          // monotonic; input::monotonic_ms by default
  std::function<void(bool asleep)> announce;      // "zuno-display-sleep" to window "main"
  std::function<void()> trim;                     // one forced trim (run on its own thread)
  std::function<void()> rearm;                    // re-arm the keyboard and mouse hooks
};

// The thread body; returns when stop is requested, after joining its trim thread.
void run_session_power(std::stop_token stop, Env env);
}  // namespace pimbrel::session_power
