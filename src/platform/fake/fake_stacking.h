// The stacking of the fake desktop: the pet window's stacking facts as the test sets them, and
// every call the program makes recorded. Any thread.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stacking.h"

namespace pimbrel::fake {
class Stacking : public platform::WindowStacking {
public:
  void set_window_topmost(std::string_view label) override {
    std::lock_guard lock(m_);
    topmost_.emplace_back(label);
  }
  void force_foreground_window(std::string_view label) override {
    std::lock_guard lock(m_);
    forced_.emplace_back(label);
  }
  std::optional<StackFacts> stack_facts(std::string_view) override {
    ++reads;
    std::lock_guard lock(m_);
    return facts;
  }
  bool counts_state_changes() const override { return counts_changes.load(); }
  void yield_below(std::string_view, unsigned long target) override { yielded_to = target; }
  void step_below(std::string_view, unsigned long target) override { stepped_to = target; }

  // Test side. What stack_facts() answers (set before the reader starts); nullopt: no window.
  std::optional<StackFacts> facts = StackFacts{7, true, false};
  // Whether the host's window_changes() counts every change of the facts.
  std::atomic<bool> counts_changes{false};
  std::atomic<int> reads{0};                 // stack_facts() calls
  std::atomic<unsigned long> yielded_to{0};  // the last yield_below() target; 0: none
  std::atomic<unsigned long> stepped_to{0};  // the last step_below() target; 0: none
  std::vector<std::string> forced() const {
    std::lock_guard lock(m_);
    return forced_;
  }
  std::vector<std::string> topmost() const {
    std::lock_guard lock(m_);
    return topmost_;
  }
private:
  mutable std::mutex m_;
  std::vector<std::string> forced_, topmost_;
};
}  // namespace pimbrel::fake
