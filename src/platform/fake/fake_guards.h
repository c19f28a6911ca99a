// The foreground and accessibility of the fake desktop: what a test sets is what the guards see.
// A search can cost time on the test's clock, to drive the rationing of slow searches.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <functional>
#include <optional>

#include "platform/accessibility.h"
#include "platform/foreground.h"

namespace pimbrel::fake {

// Without notices (the default) every snapshot is "read afresh"; with notices on, the test says
// when the desktop changed (bump), as the display server's change notices would.
class Foreground : public platform::ForegroundProbe {
public:
  platform::ForegroundSnapshot next;
  std::atomic<int> snapshots = 0;
  bool notices = false;
  platform::ForegroundSnapshot snapshot() override {
    ++snapshots;
    std::lock_guard lock(m_);
    return next;
  }
  // From another thread than the reader's: the new front and its notice together.
  void change_to(platform::ForegroundSnapshot s) {
    {
      std::lock_guard lock(m_);
      next = std::move(s);
    }
    bump();
  }
  std::optional<std::uint64_t> changes() override {
    if (!notices) return std::nullopt;
    std::lock_guard lock(m_);
    return count_;
  }
  // A change notice: `next` now holds what changed.
  void bump() {
    {
      std::lock_guard lock(m_);
      ++count_;
    }
    cv_.notify_all();
    if (notices) also_wake_.notify_all();
  }
  // The stacking order's windows from the top down (none unless set), with a change notice.
  void set_windows(std::vector<platform::StackedWindow> top_down) {
    {
      std::lock_guard lock(m_);
      windows_ = std::move(top_down);
    }
    bump();
  }
  std::vector<platform::StackedWindow> stacked_windows() override {
    std::lock_guard lock(m_);
    return windows_;
  }
  void also_wake(threads::Wakeup* w) override { also_wake_.add(w); }
  void stop_waking(threads::Wakeup* w) override { also_wake_.remove(w); }
  bool wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, std::stop_token stop) override {
    std::unique_lock lock(m_);
    if (!notices) {
      cv_.wait_for(lock, stop, timeout, [] { return false; });
      return false;
    }
    return cv_.wait_for(lock, stop, timeout, [&] { return count_ != seen; });
  }
private:
  std::mutex m_;
  std::condition_variable_any cv_;
  std::uint64_t count_ = 0;
  std::vector<platform::StackedWindow> windows_;
  threads::WakeList also_wake_;
};

class Accessibility : public platform::AccessibilityProbe {
public:
  platform::AccessibilityState bus = platform::AccessibilityState::observing;
  std::optional<bool> status_switch = true;
  std::optional<platform::FocusedField> focus;        // what the focus listener last heard
  std::optional<platform::FocusedField> deep;         // what a search of the tree finds
  std::function<void()> on_search;                    // e.g. advance the test's clock
  bool busy = false;  // still answering an earlier question: nothing is asked, nothing found
  int searches = 0;
  std::atomic<int> focus_reads = 0;

  platform::AccessibilityState state() override { return bus; }
  std::optional<bool> screen_reader_switch() override { return status_switch; }
  std::optional<platform::FocusedField> focused() override {
    ++focus_reads;
    std::lock_guard lock(m_);
    return busy ? std::nullopt : focus;
  }
  std::optional<platform::FocusedField> search(std::uint32_t) override {
    ++searches;
    if (on_search) on_search();  // waiting for a busy tree costs the time too
    if (busy) return std::nullopt;
    return deep;
  }
  bool asked() const override { return !busy; }
  bool searched_application_found() const override { return application_on_bus; }
  bool tells_focus() override { return notices; }
  void also_wake(threads::Wakeup* w) override { wakes_.add(w); }
  void stop_waking(threads::Wakeup* w) override { wakes_.remove(w); }
  // From another thread than the guard's: the focus moves and the move is told.
  void move_focus(platform::FocusedField f) {
    {
      std::lock_guard lock(m_);
      focus = std::move(f);
    }
    if (notices) wakes_.notify_all();
  }

  bool application_on_bus = true;  // the searched process has an application on the bus
  bool notices = false;            // focus moves are told
private:
  std::mutex m_;
  threads::WakeList wakes_;
};
}  // namespace pimbrel::fake
