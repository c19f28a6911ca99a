#include "platform/geometry.h"

#include <algorithm>

namespace pimbrel::platform {
namespace {
long long area_of_overlap(const Rect& a, const Rect& b) {
  long long w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  long long h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

std::optional<Rect> nearest_monitor(const Rect& r, const std::vector<Rect>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const Rect* best = nullptr;
  long long best_area = 0;
  for (const auto& m : monitors) {
    long long a = area_of_overlap(r, m);
    if (a > best_area) best = &m, best_area = a;
  }
  if (best) return *best;
  // On no monitor at all: the one whose centre is closest to the rectangle's.
  auto distance = [&](const Rect& m) {
    long long dx = (2LL * m.x + m.w) - (2LL * r.x + r.w), dy = (2LL * m.y + m.h) - (2LL * r.y + r.h);
    return dx * dx + dy * dy;
  };
  return *std::min_element(monitors.begin(), monitors.end(),
                           [&](const Rect& a, const Rect& b) { return distance(a) < distance(b); });
}

bool covers_monitor(const Rect& r, const Rect& m) {
  if (m.w <= 0 || m.h <= 0) return false;
  return r.x <= m.x + 2 && r.y <= m.y + 2 && r.right() >= m.right() - 2 && r.bottom() >= m.bottom() - 2;
}
}  // namespace pimbrel::platform
