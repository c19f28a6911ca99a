// The place a window was asked to take while the window manager has not answered yet.
//
// A move or resize of a managed window is a request: the manager answers it later with a
// configure of the new size (or of a size it chose instead). Until then the window system still
// reports the old figures, and code that places the window again (bubble room over a size the
// start just asked for) must build on what it asked, not on those. Several requests may be on
// their way at once; the answer to an older one is not the answer to the newest, so the newest
// stays pending until its own size comes back. Sizes are compared in logical pixels, as the
// configure reports them; rectangles are physical. Pure: the caller passes the clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace pimbrel::platform {

class PlacementAnswers {
public:
  // How long a request may wait for its answer before the window system's own figures count
  // again: a manager that drops a request without answering it must not freeze the window's
  // place for good. Far above any answer time seen on a loaded machine.
  static constexpr std::int64_t answer_limit_us = 5'000'000;

  // A new request. placed_size: the size the window system reports now, logical px; asked:
  // what is asked for, physical; asked_size: the asked size in logical px; now: a monotonic
  // clock in microseconds.
  void ask(Size placed_size, Rect asked, Size asked_size, std::int64_t now) {
    if (!waiting(now)) {
      pending_.clear();
      settled_ = placed_size;
    }
    // A request of the size already on its way only changes the place: it adds no answer to wait for.
    if (!pending_.empty() && same(pending_.back().size, asked_size)) pending_.back() = {asked, asked_size};
    else pending_.push_back({asked, asked_size});
    asked_at_ = now;
  }

  // The rectangle the newest pending request asked for, the base of any further request.
  std::optional<Rect> latest(std::int64_t now) const {
    if (!waiting(now)) return std::nullopt;
    return pending_.back().rect;
  }

  // A configure of the window: the answer to one of the requests, a move from before them, or a
  // size the manager chose on its own.
  void configured(Size size) {
    if (pending_.empty()) return;
    for (std::size_t i = pending_.size(); i-- > 0;) {
      if (!same(pending_[i].size, size)) continue;
      // Answered up to this request; older ones are overtaken by it.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      settled_ = size;
      return;
    }
    // The size the window had before the requests: a move that was under way, not an answer.
    if (same(settled_, size)) return;
    // A size nobody asked for: the manager chose it; what it reports counts from now on.
    pending_.clear();
    settled_ = size;
  }

  bool empty() const { return pending_.empty(); }

private:
  struct Pending {
    Rect rect;
    Size size;
  };
  static bool same(Size a, Size b) { return a.w == b.w && a.h == b.h; }
  bool waiting(std::int64_t now) const { return !pending_.empty() && now - asked_at_ < answer_limit_us; }

  std::vector<Pending> pending_;
  Size settled_{0, 0};  // logical; the size the window has when no answer is due
  std::int64_t asked_at_ = 0;
};
}  // namespace pimbrel::platform
