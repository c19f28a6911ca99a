// The session's lock and the machine's sleep (from the login manager) and whether the display is
// off (from the display server), for the pet to rest while nobody can see it.
// start() delivers events on a thread of the backend's own until the object is destroyed; the
// two reads may be called from any thread and wait at most about a second.
#pragma once
#include <functional>
#include <optional>

namespace pimbrel::platform {

enum class SessionEvent {
  lock,           // the login manager asks the session to lock
  unlock,         // ... to unlock
  locked_hint,    // the session's own "locked" hint changed (read it with locked_hint())
  suspend,        // the machine is about to sleep
  resume,         // it woke up
};

class SessionPower {
public:
  virtual ~SessionPower() = default;
  // false: no login manager to listen to (the display is still watched).
  virtual bool start(std::function<void(SessionEvent)> sink) = 0;
  // The session's locked hint; nullopt when there is no session to ask.
  virtual std::optional<bool> locked_hint() = 0;
  // The display is off (power saving or the screen saver); nullopt when the server cannot say.
  virtual std::optional<bool> display_off() = 0;
};
}  // namespace pimbrel::platform
