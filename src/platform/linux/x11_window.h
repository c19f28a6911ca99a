// What GTK does not give on X11: the SHAPE extension check behind click-through and asserting
// _NET_WM_STATE_ABOVE again when a window manager has dropped it. Main thread; the display is
// GDK's own connection.
#pragma once
#include <gtk/gtk.h>

#include <optional>

namespace pimbrel::platform::linux_desktop::x11 {
// True when the display is an X11 one that has the SHAPE extension (input shapes).
bool has_shape_extension(GdkDisplay* display);

// Gives the realized window a background of pixel 0, which its 32-bit visual shows as fully clear:
// the X server paints it into the window from the map on, so what the window's memory held before
// (an older window's picture) never shows before its first paint. No-op for a window of another
// depth, one not realized or a display that is not X11.
void clear_background(GtkWindow* window);

// Asks the window manager to keep the mapped window above others (_NET_WM_STATE add ABOVE).
// No-op for an unmapped window or a display that is not X11.
void request_above(GtkWindow* window);

// Whether the realized window's input shape is empty (clicks pass through all of it), read
// back from the X server. nullopt: not realized, not X11 or no SHAPE extension.
std::optional<bool> input_shape_empty(GtkWindow* window);

// Asks the X server to send this client a ShapeNotify for every change of the realized window's
// shapes, whoever makes it. False: not realized, not X11 or no SHAPE extension.
bool watch_shape_changes(GtkWindow* window);

// The SHAPE extension's first event code; -1 without the extension or on another display.
int shape_event_base(GdkDisplay* display);

// Whether the X event (a GdkXEvent of a filter) reports a change of some window's input shape.
bool is_input_shape_change(int shape_event_base, const void* xevent);

// Whether the top-level window under the pointer (the window manager's frame, or the window
// itself without one) holds this window. The X server honours input shapes here: a
// click-through window is never under the pointer. nullopt: not realized or not X11.
std::optional<bool> under_pointer(GtkWindow* window);
}  // namespace pimbrel::platform::linux_desktop::x11
