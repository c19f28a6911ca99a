// What GTK does not give on X11: the SHAPE extension check behind click-through and asserting
// _NET_WM_STATE_ABOVE again when a window manager has dropped it. Main thread; the display is
// GDK's own connection.
#pragma once
#include <gtk/gtk.h>

#include <optional>

namespace pimbrel::platform::linux_desktop::x11 {
// True when the display is an X11 one that has the SHAPE extension (input shapes).
bool has_shape_extension(GdkDisplay* display);

// Asks the window manager to keep the mapped window above others (_NET_WM_STATE add ABOVE).
// No-op for an unmapped window or a display that is not X11.
void request_above(GtkWindow* window);

// Whether the realized window's input shape is empty (clicks pass through all of it), read
// back from the X server. nullopt: not realized, not X11 or no SHAPE extension.
std::optional<bool> input_shape_empty(GtkWindow* window);

// Whether the top-level window under the pointer (the window manager's frame, or the window
// itself without one) holds this window. The X server honours input shapes here: a
// click-through window is never under the pointer. nullopt: not realized or not X11.
std::optional<bool> under_pointer(GtkWindow* window);
}  // namespace pimbrel::platform::linux_desktop::x11
