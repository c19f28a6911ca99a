// The pet window's size: a base for each keyboard layout, times the settings' scale. Pure; any
// thread.
#pragma once
#include <string_view>

#include "platform/geometry.h"

namespace pimbrel::pet {
platform::Size base_size_for_layout(std::string_view keyboard_layout);
// Logical size: base x scale (clamped to 0.2..1.5), rounded, at least 100 x 100.
platform::Size pet_window_size(std::string_view keyboard_layout, double scale);
}  // namespace pimbrel::pet
