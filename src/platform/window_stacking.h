// Stacking and activation of top-level windows beyond WindowHost's always-on-top flag: putting
// a window back on top of the always-on-top band without activating it, and forcing one to the
// foreground past the window manager's focus-stealing rules. Main thread; a window that is gone
// or has no native window is skipped (none of these report errors).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::platform {
class WindowStacking {
public:
  virtual ~WindowStacking() = default;
  virtual void set_window_topmost(std::string_view label) = 0;
  virtual void force_foreground_window(std::string_view label) = 0;

  // The window that is active now, seen from `label`'s window: whether it is that window or one
  // of its dialogs (a file chooser the page opened, say), and its window class. nullopt when the
  // system does not say which window is active.
  struct Foreground {
    bool label_or_child = false;
    std::string class_name;
  };
  virtual std::optional<Foreground> foreground_window(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
};
}  // namespace pimbrel::platform
