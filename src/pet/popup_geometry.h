// Where the pet's pop-up windows go: the menu window beside the pet or next to a screen point
// (the tray icon), held inside the usable part of a monitor; the wardrobe panel is placed by the
// same rule. Pure; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"
#include "platform/monitors.h"

namespace pimbrel::pet {
// The horizontal extent of the visible cat in logical pixels of the pet window.
struct VisualBounds {
  double left = 0, right = 0;
  bool operator==(const VisualBounds&) const = default;
};

// Where the menu window goes: 344 logical px wide, its top-left in physical screen pixels.
struct MenuGeometry {
  double logical_w = 344, logical_h = 0;
  platform::Point position;
  platform::Size physical;
  friend bool operator==(const MenuGeometry&, const MenuGeometry&) = default;
};

// Nearest integer, halves away from zero.
int rnd(double v);
// std::clamp with its bounds put in order first, so crossed bounds never misbehave.
int clamp_ordered(int v, int lo, int hi);
double clamp_ordered(double v, double lo, double hi);

// Beside the pet. `box` is the visible box of the pet window (physical, without bubble room and
// hand-over stage); `monitor` is the full rectangle of the monitor holding it (none: unknown), and
// `work_area` the part of it the desktop's panels leave free: when it is known the menu stays
// inside it, otherwise a bar of round(46 s) is assumed at the monitor's bottom.
struct BesideInputs {
  platform::Rect box;
  double scale = 1.0;
  std::optional<platform::Rect> monitor;
  std::optional<platform::Rect> work_area;
  std::optional<VisualBounds> bounds;
  bool fishing = false;
};
MenuGeometry geometry_beside(const BesideInputs& in);

// Next to a screen point (the tray icon). `pet_scale` sizes the fallback area without monitors.
MenuGeometry geometry_at_point(platform::Point p, const std::vector<platform::MonitorInfo>& monitors, double pet_scale);

// The monitor holding most of `r`, else the primary one.
std::optional<platform::MonitorInfo> monitor_holding_most(platform::Rect r, const std::vector<platform::MonitorInfo>& monitors);
}  // namespace pimbrel::pet
