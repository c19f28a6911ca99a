#include "pet/stage_state.h"

#include <algorithm>
#include <cmath>

namespace pimbrel::pet {

OrderedJson to_json(const StageBounds& b) {
  OrderedJson o;
  o["baseWidth"] = b.base_width;
  o["baseHeight"] = b.base_height;
  o["width"] = b.width;
  o["height"] = b.height;
  o["offsetX"] = b.offset_x;
  o["offsetY"] = b.offset_y;
  return o;
}

HandoverStage::Snapshot HandoverStage::read() const {
  std::lock_guard lock(mutex_);
  return s_;
}
bool HandoverStage::active() const {
  std::lock_guard lock(mutex_);
  return s_.active;
}
int HandoverStage::width_without_stage(double scale, int width) const {
  std::lock_guard lock(mutex_);
  if (!s_.active) return width;
  return static_cast<int>(std::lround(s_.saved.base_width * scale));
}
HandoverStage::Begin HandoverStage::begin(std::uint64_t id, Snapshot& before) {
  std::lock_guard lock(mutex_);
  if (id == s_.highest_id && s_.active && s_.active_id == id) {
    before = s_;
    return Begin::same_stage;
  }
  if (id <= s_.highest_id) return Begin::ended;
  s_.highest_id = id;
  before = s_;
  return Begin::proceed;
}
void HandoverStage::mark_active(std::uint64_t id, const StageBounds& saved) {
  std::lock_guard lock(mutex_);
  s_.active = true;
  s_.active_id = id;
  s_.saved = saved;
}
void HandoverStage::mark_inactive() {
  std::lock_guard lock(mutex_);
  s_.active = false;
}
std::optional<StageBounds> HandoverStage::end(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  s_.highest_id = std::max(s_.highest_id, id);
  if (!s_.active || s_.active_id != id) return std::nullopt;
  return s_.saved;
}
}  // namespace pimbrel::pet
