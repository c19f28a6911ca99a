#include "platform/linux/x11_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace pimbrel::platform::linux_desktop::x11 {
bool has_shape_extension(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  int event_base = 0, error_base = 0;
  return XShapeQueryExtension(gdk_x11_display_get_xdisplay(display), &event_base, &error_base) != 0;
}

void clear_background(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || gdk_visual_get_depth(gdk_window_get_visual(gdk)) != 32) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  XSetWindowBackground(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), 0);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void request_above(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  // The EWMH way to change the state of a mapped window: a client message to the root window.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = gdk_x11_window_get_xid(gdk);
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  ev.xclient.data.l[1] = static_cast<long>(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE"));
  ev.xclient.data.l[2] = 0;
  ev.xclient.data.l[3] = 1;  // the request comes from an application
  gdk_x11_display_error_trap_push(display);
  XSendEvent(dpy, gdk_x11_get_default_root_xwindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);
}

std::optional<bool> input_shape_empty(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  if (!has_shape_extension(display)) return std::nullopt;
  int count = 0, ordering = 0;
  gdk_x11_display_error_trap_push(display);
  XRectangle* rects = XShapeGetRectangles(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), ShapeInput,
                                          &count, &ordering);
  bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (rects) XFree(rects);
  if (failed) return std::nullopt;
  return count == 0;
}

bool watch_shape_changes(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  if (!has_shape_extension(display)) return false;
  gdk_x11_display_error_trap_push(display);
  XShapeSelectInput(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), ShapeNotifyMask);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

int shape_event_base(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return -1;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(gdk_x11_display_get_xdisplay(display), &event_base, &error_base)) return -1;
  return event_base;
}

bool is_input_shape_change(int shape_event_base, const void* xevent) {
  if (shape_event_base < 0) return false;
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != shape_event_base + ShapeNotify) return false;
  return reinterpret_cast<const XShapeEvent*>(ev)->kind == ShapeInput;
}

std::optional<bool> under_pointer(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  Window root = gdk_x11_get_default_root_xwindow();
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  gdk_x11_display_error_trap_push(display);
  bool same_screen = XQueryPointer(dpy, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask) != 0;
  // Our window's ancestor just below the root: the frame a reparenting window manager put it in.
  Window top = gdk_x11_window_get_xid(gdk);
  for (int depth = 0; depth < 16; ++depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, top, &r, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == 0 || parent == root) break;
    top = parent;
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return same_screen && child != 0 && child == top;
}
}  // namespace pimbrel::platform::linux_desktop::x11
