// The layered window: where a desktop without a compositing manager shows the pet. A window of
// the screen's own depth draws the page's frames; what is not cat is cut away with a shape
// (bounding and input), so the desktop shows around the cat and clicks there reach the windows
// below. The webview window of the pet page stays mapped at the same place, shaped to nothing, or
// to the few rectangles (menus, game bars) that must take the pointer above the cat.
//
// Main thread only. The window reports its pointer input to the handler given to create().
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/geometry.h"

namespace pimbrel::platform {

// Pointer input on the layered window; positions in physical pixels, relative to the window,
// and on the screen. `shown`: the window came back into sight with the window it follows (the
// window manager put it on top of its band, above the windows that should stay above it).
struct LayeredInput {
  enum class Kind { press, release, motion, wheel, grab_lost, shown };
  Kind kind = Kind::motion;
  int button = 0;        // 1 left, 2 middle, 3 right (press, release)
  Point at{0, 0};        // in the window
  Point root{0, 0};      // on the screen
  int wheel_steps = 0;   // wheel: +1 away from the user, -1 towards
  bool alt = false;      // Alt held (the system's key state)
  std::uint32_t time = 0;
};
using LayeredInputHandler = std::function<void(const LayeredInput&)>;

// A rectangle with rounded corners, in a window's own physical pixels; `diameter` is the corner
// circle's (0: square corners).
struct RoundRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int diameter = 0;
};

class LayeredWindow {
public:
  virtual ~LayeredWindow() = default;
  // Makes the window at `physical` (shown, without taking the focus) and keeps it on the host's
  // window `follows`: where that window moves, maps or unmaps, this one does too. False when it
  // cannot be made.
  virtual bool create(Rect physical, bool keep_above, std::string_view follows, LayeredInputHandler on_input) = 0;
  virtual void destroy() = 0;
  virtual bool exists() const = 0;
  // One frame: premultiplied BGRA rows (4 bytes a pixel, top to bottom) and its shape, one byte a
  // pixel (non-zero: shown and clickable). The window takes the frame's size.
  virtual void paint(std::span<const std::uint8_t> bgra, Size size, std::span<const std::uint8_t> mask) = 0;
  virtual void set_keep_above(bool on) = 0;
  // Keep-above on, and on top of the kept-above windows, without taking the focus.
  virtual void raise_topmost() = 0;
  // Restacks the window just below `sibling`, without taking the focus; `keep_above` off drops
  // its keep-above state first.
  virtual void place_below(unsigned long sibling, bool keep_above) = 0;
  // On: every click passes through the window (its input shape is emptied).
  virtual void set_click_through(bool on) = 0;
  // On: the whole window's rectangle takes the pointer, cat or not (an input-only cover above it).
  virtual void set_catch_all(bool on) = 0;
  virtual std::optional<Rect> rect() const = 0;
  // Whether the top-level window under the pointer is the layered window (or its cover).
  virtual std::optional<bool> under_pointer() const = 0;
  // Holds the pointer for the window until release or loss (a grab_lost report).
  virtual bool grab_pointer(std::uint32_t time) = 0;
  virtual void release_pointer() = 0;

  // The host's window `label`: shapes it to `rects` (its bounding shape: what shows and what can
  // take the pointer), an empty list leaving it mapped but out of sight and out of the pointer's
  // way, and restacks it just above the layered window; `activate` asks the window manager to
  // give it the keyboard.
  virtual void shape_host_window(std::string_view label, std::span<const RoundRect> rects, bool activate) = 0;
  // Restacks the host's window `label` on top of its band (above the layered window when both
  // are in the same one), without taking the focus.
  virtual void raise_host_window(std::string_view label) = 0;
};
}  // namespace pimbrel::platform
