#include "pet/popup_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pimbrel::pet {
namespace {
struct Size3 {
  int W, H, g;
  double hl;
};
// The menu's size on a monitor with `t` usable pixels of height at scale s.
Size3 menu_size(double s, int t) {
  double hl = clamp_ordered(t / std::max(s, 0.5) - 24, 360.0, 576.0);
  return {rnd(344 * s), rnd(hl * s), rnd(10 * s), hl};
}

MenuGeometry result(const Size3& z, int x, int y) {
  return {344, z.hl, {x, y}, {std::max(z.W, 1), std::max(z.H, 1)}};
}

std::int64_t overlap(platform::Rect a, platform::Rect b) {
  std::int64_t w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  std::int64_t h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

// The monitor holding most of `r`, else the primary one.
std::optional<platform::MonitorInfo> monitor_holding_most(platform::Rect r, const std::vector<platform::MonitorInfo>& monitors) {
  const platform::MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors)
    if (auto a = overlap(r, m.rect); a > best_area) best = &m, best_area = a;
  if (!best)
    for (const auto& m : monitors)
      if (m.primary) best = &m;
  if (!best) return std::nullopt;
  return *best;
}

int rnd(double v) { return static_cast<int>(std::lround(v)); }
int clamp_ordered(int v, int lo, int hi) {
  if (lo > hi) std::swap(lo, hi);
  return std::clamp(v, lo, hi);
}
double clamp_ordered(double v, double lo, double hi) {
  if (lo > hi) std::swap(lo, hi);
  return std::clamp(v, lo, hi);
}

MenuGeometry geometry_beside(const BesideInputs& in) {
  const double s = in.scale > 0 && std::isfinite(in.scale) ? in.scale : 1.0;
  const platform::Rect b = in.box;
  int mx = 0, my = 0, mw = rnd(1920 * s), t = rnd(1030 * s);
  if (in.work_area && !in.work_area->empty()) {
    mx = in.work_area->x, my = in.work_area->y, mw = in.work_area->w;
    t = std::max(in.work_area->h, 320);
  } else if (in.monitor) {
    mx = in.monitor->x, my = in.monitor->y, mw = in.monitor->w;
    t = std::max(in.monitor->h - rnd(46 * s), 320);
  }
  int x0 = b.x, sw = b.w;
  if (in.bounds && std::isfinite(in.bounds->left) && std::isfinite(in.bounds->right) &&
      in.bounds->right > in.bounds->left + 20) {
    const int m = rnd(120 * s);
    if (b.w < m) {
      // A box narrower than the least span: the whole box is the cat.
      x0 = b.x, sw = b.w;
    } else {
      int L = clamp_ordered(rnd(in.bounds->left * s), 0, std::max(b.w - m, 0));
      int R = clamp_ordered(rnd(in.bounds->right * s), L + m, b.w);
      x0 = b.x + L;
      sw = std::max(R - L, m);
    }
  } else if (!in.bounds && in.fishing) {
    sw = std::min(static_cast<int>(std::max(static_cast<double>(rnd(b.w * 0.64)), 120 * s)), b.w);
  }
  const Size3 z = menu_size(s, t);
  const int minX = mx + z.g, maxX = std::max(minX, mx + mw - z.W - z.g);
  const int minY = my + z.g, maxY = std::max(minY, my + t - z.H - z.g);
  const int bottom_aligned = clamp_ordered(b.y + b.h - z.H, minY, maxY);
  const int room_left = x0 - minX - z.g;
  const int room_right = (mx + mw - z.g) - (x0 + sw + z.g);
  if (room_left >= z.W) return result(z, clamp_ordered(x0 - z.W - z.g, minX, maxX), bottom_aligned);
  if (room_right >= z.W) return result(z, clamp_ordered(x0 + sw + z.g, minX, maxX), bottom_aligned);
  if (b.y - minY - z.g >= z.H)
    return result(z, clamp_ordered(x0 + (sw - z.W) / 2, minX, maxX), clamp_ordered(b.y - z.H - z.g, minY, maxY));
  return result(z, room_left < room_right ? maxX : minX, bottom_aligned);
}

MenuGeometry geometry_at_point(platform::Point p, const std::vector<platform::MonitorInfo>& monitors, double pet_scale) {
  const platform::MonitorInfo* m = nullptr;
  for (const auto& c : monitors)
    if (c.rect.contains(p)) {
      m = &c;
      break;
    }
  if (!m) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const auto& c : monitors) {
      std::int64_t dx = std::int64_t{c.rect.x} + c.rect.w / 2 - p.x, dy = std::int64_t{c.rect.y} + c.rect.h / 2 - p.y;
      if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, m = &c;
    }
  }
  if (!m)
    for (const auto& c : monitors)
      if (c.primary) m = &c;
  platform::Rect mon, work;
  double s;
  if (!m) {
    s = std::max(std::isfinite(pet_scale) ? pet_scale : 1.0, 0.5);
    mon = work = {0, 0, rnd(1920 * s), rnd(1032 * s)};
  } else {
    s = std::max(m->scale, 0.5);
    mon = m->rect;
    work = m->work_area;
    if (work.w == 0 || work.h == 0) work = {mon.x, mon.y, mon.w, std::max(mon.h - rnd(48 * s), 320)};
  }
  const bool taskbar_top = work.y > mon.y;
  const Size3 z = menu_size(s, work.h);
  const int minX = work.x + z.g, maxX = std::max(minX, work.x + work.w - z.W - z.g);
  const int minY = work.y + z.g, maxY = std::max(minY, work.y + work.h - z.H - z.g);
  if (p.x < work.x && work.x > mon.x) return result(z, minX, clamp_ordered(p.y - z.H / 2, minY, maxY));
  if (p.x >= work.right() && work.right() < mon.right()) return result(z, maxX, clamp_ordered(p.y - z.H / 2, minY, maxY));
  int x = clamp_ordered(p.x - z.W / 2, minX, maxX);
  int y = (taskbar_top && p.y < work.y) || p.y < work.y + work.h / 3 ? minY : maxY;
  return result(z, x, y);
}
}  // namespace pimbrel::pet
