// Session and display power on Linux: the login manager (logind) on the system bus through GDBus
// (the manager's PrepareForSleep, this session's Lock, Unlock and LockedHint), and the display's
// power state from the X server (DPMS, and the screen saver), on a connection of its own.
// Signals arrive on a thread of its own ("pimbrel-logind") with its own main context; it stops
// and is joined with the object.
#pragma once
#include <memory>

#include "platform/session_signals.h"

namespace pimbrel::platform::linux_desktop {

class LogindSessionPower : public SessionPower {
public:
  LogindSessionPower();
  ~LogindSessionPower() override;
  bool start(std::function<void(SessionEvent)> sink) override;
  std::optional<bool> locked_hint() override;
  std::optional<bool> display_off() override;
  struct Impl;
private:
  std::unique_ptr<Impl> impl_;
};
}  // namespace pimbrel::platform::linux_desktop
