// The capability: which windows may use the page interface's shell operations (events, window
// calls) and which window operations a page may call on its own window. Constant data; any thread.
#pragma once
#include <array>
#include <string_view>

namespace pimbrel::capability {
// Window labels the capability covers; a page in any other window gets no shell operations
// (events, window calls) and only the commands its own window is allowed.
inline constexpr std::array<std::string_view, 6> capability_windows{"main", "menu", "wardrobe", "cat-studio", "friends", "live"};
bool in_capability(std::string_view label);

// The window operations the capability grants a page for its own window.
inline constexpr std::array<std::string_view, 16> granted_window_ops{
    // queries (the default set)
    "innerSize", "outerSize", "innerPosition", "outerPosition", "scaleFactor", "isVisible", "label",
    // the nine further grants
    "close", "hide", "show", "setAlwaysOnTop", "setIgnoreCursorEvents", "setPosition", "setSize", "startDragging",
    "startResizeDragging"};
bool window_op_granted(std::string_view op);
}  // namespace pimbrel::capability
