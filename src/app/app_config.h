// What the desktop shell is built with: the program's identity, the pet window "main" and its
// flags, the browser arguments every web view carries, and the capability (which windows may
// use the shell's page interface). Constant data; any thread.
#pragma once
#include <array>
#include <string_view>

#include "platform/window_host.h"

namespace pimbrel::app_config {
inline constexpr std::string_view product_name = "Tovuna";
inline constexpr std::string_view version = "0.6.3";
inline constexpr std::string_view identifier = "net.tovuna.pet";
inline constexpr std::string_view package_name = "tovuna-pet";
inline constexpr std::string_view package_authors = "The Tovuna developers";
inline constexpr std::string_view package_description = "A desktop cat that keeps you company while you work";

// The engine arguments of every web view (895 characters).
extern const std::string_view webview_browser_args;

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

// The pet window as the shell opens it at start.
platform::WindowConfig main_window();

// Sets the browser arguments of a window about to be built: exactly webview_browser_args,
// whatever it carried before. Every window built at run time goes through it last.
platform::WindowConfig with_browser_args(platform::WindowConfig config);
}  // namespace pimbrel::app_config
