// Stacking calls the window manager honours for a mapped top-level GDK window: back on top of the
// always-on-top band without activation, and activation past focus-stealing prevention; and which
// window is active. Main thread; a window without an X11 native window is skipped.
#pragma once
#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <vector>

namespace pimbrel::platform::linux_desktop {
// _NET_WM_STATE_ABOVE (add) and a raise, without taking the focus.
void x11_set_window_topmost(GdkWindow* window);
// Asks the window manager to restack it just below `sibling` (a pager's _NET_RESTACK_WINDOW).
void x11_restack_below(GdkWindow* window, unsigned long sibling);
// Shows and raises it, then asks for activation with _NET_ACTIVE_WINDOW as a pager would (source
// indication 2), which window managers grant where an application's own request is refused.
void x11_force_foreground_window(GdkWindow* window);
// The window holding the keyboard focus, 0 for none; nullopt when the display is not X11. Read
// from the server, it is already the new window when a focus-out arrives (the manager's
// _NET_ACTIVE_WINDOW is updated later).
std::optional<unsigned long> x11_focus_window(GdkDisplay* display);
// The window and its parents below the root, innermost first (the manager's frame among them).
std::vector<unsigned long> x11_window_and_ancestors(GdkDisplay* display, unsigned long xid);
// The class part of a window's WM_CLASS, empty when it has none.
std::string x11_window_class(GdkDisplay* display, unsigned long xid);
}  // namespace pimbrel::platform::linux_desktop
