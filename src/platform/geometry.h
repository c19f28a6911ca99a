// Rectangles on the desktop: {x, y, w, h} in physical pixels unless a name says "log"; the right
// and bottom edges are exclusive (x + w is the first column outside).
#pragma once
#include <compare>
#include <optional>
#include <vector>

namespace pimbrel::platform {
struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The monitor a rectangle lies most on, or the one whose centre is closest when it lies on none;
// nullopt without monitors.
std::optional<Rect> nearest_monitor(const Rect& r, const std::vector<Rect>& monitors);
// The rectangle reaches every edge of the monitor within 2 px (a window frame "over the whole
// monitor"); false for an empty monitor.
bool covers_monitor(const Rect& r, const Rect& monitor);
}  // namespace pimbrel::platform
