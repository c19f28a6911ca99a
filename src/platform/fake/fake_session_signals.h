// The login manager and the display of the fake desktop: the test sends the session's events and
// sets the locked hint and the display's state. Any thread.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/session_signals.h"

namespace pimbrel::fake {
class SessionPower : public platform::SessionPower {
public:
  bool start(std::function<void(platform::SessionEvent)> s) override {
    std::lock_guard lock(m_);
    sink_ = std::move(s);
    return true;
  }
  std::optional<bool> locked_hint() override { return hint.load(); }
  std::optional<bool> display_off() override {
    ++display_reads;
    return off.load();
  }

  // Test side: an event from the login manager, on the caller's thread (none before start()).
  void send(platform::SessionEvent e) {
    std::function<void(platform::SessionEvent)> s;
    {
      std::lock_guard lock(m_);
      s = sink_;
    }
    if (s) s(e);
  }
  bool started() {
    std::lock_guard lock(m_);
    return bool(sink_);
  }
  std::atomic<bool> hint{false}, off{false};
  std::atomic<int> display_reads{0};  // display_off() calls
private:
  std::mutex m_;
  std::function<void(platform::SessionEvent)> sink_;
};
}  // namespace pimbrel::fake
