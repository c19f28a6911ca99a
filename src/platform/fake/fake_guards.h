// The foreground and accessibility of the fake desktop: what a test sets is what the guards see.
// A search can cost time on the test's clock, to drive the rationing of slow searches.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/accessibility.h"
#include "platform/foreground.h"

namespace pimbrel::fake {

class Foreground : public platform::ForegroundProbe {
public:
  platform::ForegroundSnapshot next;
  int snapshots = 0;
  platform::ForegroundSnapshot snapshot() override {
    ++snapshots;
    return next;
  }
};

class Accessibility : public platform::AccessibilityProbe {
public:
  platform::AccessibilityState bus = platform::AccessibilityState::observing;
  std::optional<bool> status_switch = true;
  std::optional<platform::FocusedField> focus;        // what the focus listener last heard
  std::optional<platform::FocusedField> deep;         // what a search of the tree finds
  std::function<void()> on_search;                    // e.g. advance the test's clock
  bool busy = false;  // still answering an earlier question: nothing is asked, nothing found
  int searches = 0, focus_reads = 0;

  platform::AccessibilityState state() override { return bus; }
  std::optional<bool> screen_reader_switch() override { return status_switch; }
  std::optional<platform::FocusedField> focused() override {
    ++focus_reads;
    return busy ? std::nullopt : focus;
  }
  std::optional<platform::FocusedField> search(std::uint32_t) override {
    ++searches;
    if (on_search) on_search();  // waiting for a busy tree costs the time too
    if (busy) return std::nullopt;
    return deep;
  }
  bool asked() const override { return !busy; }
};
}  // namespace pimbrel::fake
