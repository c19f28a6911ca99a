#include "pet/window_size.h"

#include <algorithm>
#include <cmath>

#include "settings/settings_rules.h"

namespace pimbrel::pet {
platform::Size base_size_for_layout(std::string_view layout) {
  if (layout == "108") return {540, 456};
  if (layout == "98") return {480, 450};
  return {420, 440};
}

platform::Size pet_window_size(std::string_view layout, double scale) {
  platform::Size base = base_size_for_layout(layout);
  double s = settings::normalize_scale(scale);
  return {std::max(static_cast<int>(std::lround(base.w * s)), 100), std::max(static_cast<int>(std::lround(base.h * s)), 100)};
}
}  // namespace pimbrel::pet
