// Keeping the pet's windows in their order: the anchor a resized pet window keeps, and bringing
// the open popups (menu, wardrobe) to the front above the pet. The desktop does the stacking
// itself (platform::WindowStacking); this module holds the rules. Any thread unless noted.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>

#include "platform/geometry.h"

namespace pimbrel::platform { class WindowHost; class WindowStacking; }

namespace pimbrel::window_stacking {
// Where a window of size (w0, h0) at (x, y) goes when it becomes (w1, h1): peeking from the
// left keeps the left edge, from the right the right edge, both keep the vertical centre;
// otherwise the bottom-right corner stays. 32-bit arithmetic that wraps; halving rounds toward 0.
platform::Point anchor_resized_window(std::string_view peek_side, int x, int y, int w0, int h0, int w1, int h1);

// A popup's open flag and the instant it was last shown (read by its focus-loss rule).
struct Popup {
  std::string_view label;
  const std::atomic<bool>* open = nullptr;
  std::mutex* shown_at_lock = nullptr;
  std::chrono::steady_clock::time_point* shown_at = nullptr;
};

// Main thread: for the menu, then the wardrobe, when its flag is set and the window exists and is
// visible: stamp its shown-at instant and force it to the foreground.
void raise_popup_windows(platform::WindowHost& host, platform::WindowStacking& stacking, const Popup& menu, const Popup& wardrobe);
// Main thread: the same open and visible popups put above the pet's windows, without activating
// them or stamping their shown-at instants (a window that rose over them must not cover them).
void keep_popups_above(platform::WindowHost& host, platform::WindowStacking& stacking, const Popup& menu, const Popup& wardrobe);
}  // namespace pimbrel::window_stacking
