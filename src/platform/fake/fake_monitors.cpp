#include "platform/fake/fake_monitors.h"

namespace pimbrel::fake {

platform::MonitorInfo monitor(std::string id, platform::Rect rect, double scale, bool primary) {
  platform::MonitorInfo m;
  m.id = std::move(id);
  m.rect = rect;
  m.work_area = {rect.x, rect.y, rect.w, rect.h - 40};
  m.scale = scale;
  m.primary = primary;
  return m;
}

std::vector<platform::MonitorInfo> Monitors::list() {
  std::lock_guard lock(mutex_);
  ++list_calls_;
  return list_;
}

Result<platform::PointerState> Monitors::pointer() {
  std::lock_guard lock(mutex_);
  ++pointer_calls_;
  if (pointer_fails_) return fail("fake: no pointer");
  return pointer_;
}

void Monitors::set_list(std::vector<platform::MonitorInfo> list) {
  std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

void Monitors::unplug(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < list_.size()) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Monitors::set_pointer(platform::PointerState p) {
  std::lock_guard lock(mutex_);
  pointer_ = p;
}

void Monitors::move_pointer(platform::Point p) {
  std::lock_guard lock(mutex_);
  pointer_.position = p;
}

void Monitors::press(bool down) {
  std::lock_guard lock(mutex_);
  pointer_.primary_down = down;
}

void Monitors::set_pointer_fails(bool fails) {
  std::lock_guard lock(mutex_);
  pointer_fails_ = fails;
}

int Monitors::list_calls() const {
  std::lock_guard lock(mutex_);
  return list_calls_;
}

int Monitors::pointer_calls() const {
  std::lock_guard lock(mutex_);
  return pointer_calls_;
}
}  // namespace pimbrel::fake
