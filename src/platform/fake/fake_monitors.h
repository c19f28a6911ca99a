// Monitors and a pointer for tests: a list the test sets (and unplugs from), a pointer it moves
// and presses. Any thread.
#pragma once
#include <mutex>
#include <vector>

#include "platform/monitors.h"

namespace pimbrel::fake {

// A monitor at `rect` with scale 1, work area the monitor less a 40 px panel at the bottom.
platform::MonitorInfo monitor(std::string id, platform::Rect rect, double scale = 1.0, bool primary = false);

class Monitors : public platform::Monitors {
public:
  Monitors() = default;
  explicit Monitors(std::vector<platform::MonitorInfo> list) : list_(std::move(list)) {}

  std::vector<platform::MonitorInfo> list() override;
  Result<platform::PointerState> pointer() override;

  void set_list(std::vector<platform::MonitorInfo> list);
  void unplug(std::size_t index);
  void set_pointer(platform::PointerState p);
  void move_pointer(platform::Point p);
  void press(bool down);
  void set_pointer_fails(bool fails);
  int list_calls() const;
  int pointer_calls() const;  // readings of the pointer so far

private:
  mutable std::mutex mutex_;
  std::vector<platform::MonitorInfo> list_;
  platform::PointerState pointer_;
  bool pointer_fails_ = false;
  int list_calls_ = 0;
  int pointer_calls_ = 0;
};
}  // namespace pimbrel::fake
