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

  // What the full-screen yield needs of `label`'s window: its native id, whether the window
  // manager keeps it above other windows, and whether it is minimised. nullopt: no such window.
  struct StackFacts {
    unsigned long id = 0;
    bool topmost = false, minimized = false;
  };
  virtual std::optional<StackFacts> stack_facts(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Whether the window host's window_changes() also counts every change of stack_facts() (the
  // window's existence and its above and minimised states), so that a reader seeing the same
  // count may keep its last reading. Any thread.
  virtual bool counts_state_changes() const { return false; }
  // Drops the keep-above state of `label`'s window and restacks it just below `target`, without
  // activating it; the window stays there (the backend does not re-assert keep-above) until
  // set_window_topmost() or the always-on-top flag gives the state back.
  virtual void yield_below(std::string_view label, unsigned long target) {
    (void)label;
    (void)target;
  }
  // Restacks `label`'s window just below `target` and keeps its keep-above state: it steps
  // behind another kept-above window (a pinned note, a video's picture in picture) that lies
  // over the cat, and stays above every ordinary window.
  virtual void step_below(std::string_view label, unsigned long target) {
    (void)label;
    (void)target;
  }
};
}  // namespace pimbrel::platform
