// The pen devices (stylus and eraser tools) the X server's input extension knows, by device id.
#pragma once
#include <optional>
#include <set>

#include <X11/Xlib.h>

namespace pimbrel::platform::linux_desktop {

// The ids of the physical pointers that are pens (platform/pen_devices.h); none when the
// extension cannot list the devices. The caller's connection, on the caller's thread.
std::optional<std::set<int>> x11_pen_device_ids(Display* d);
}  // namespace pimbrel::platform::linux_desktop
