// The hand-over stage's registered state: whether a stage runs, the bounds it saved, and the ids
// seen so far (they only grow). The rules that widen and narrow the window are handover_stage's.
// Any thread: its own lock, never held across a window change.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/json.h"

namespace pimbrel::pet {
struct StageBounds {
  double base_width = 0, base_height = 0, width = 0, height = 0, offset_x = 0, offset_y = 0;  // logical px
  friend bool operator==(const StageBounds&, const StageBounds&) = default;
};
OrderedJson to_json(const StageBounds& b);

class HandoverStage {
public:
  struct Snapshot {
    bool active = false;
    StageBounds saved;
    std::uint64_t active_id = 0;
    std::uint64_t highest_id = 0;
  };
  Snapshot read() const;
  bool active() const;
  // While a stage is active, the physical width of the cat's part; otherwise `width`.
  int width_without_stage(double scale, int width) const;

  // Steps of the rules below, each one lock span.
  enum class Begin { same_stage, ended, proceed };
  Begin begin(std::uint64_t id, Snapshot& before);
  void mark_active(std::uint64_t id, const StageBounds& saved);
  void mark_inactive();
  // Raises the highest id; gives the saved bounds when `id` is the active stage.
  std::optional<StageBounds> end(std::uint64_t id);
private:
  mutable std::mutex mutex_;
  Snapshot s_;
};
}  // namespace pimbrel::pet
