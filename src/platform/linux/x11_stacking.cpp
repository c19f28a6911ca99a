#include "platform/linux/x11_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace pimbrel::platform::linux_desktop {
namespace {
bool x11_of(GdkWindow* window, Display** dpy, Window* xid) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  *dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  *xid = GDK_WINDOW_XID(window);
  return *dpy && *xid;
}

void send_root_message(Display* dpy, Window xid, const char* type, long l0, long l1, long l2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XInternAtom(dpy, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}
}  // namespace

void x11_set_window_topmost(GdkWindow* window) {
  Display* dpy;
  Window xid;
  if (!x11_of(window, &dpy, &xid)) return;
  constexpr long net_wm_state_add = 1;
  send_root_message(dpy, xid, "_NET_WM_STATE", net_wm_state_add, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False)), 0);
  XRaiseWindow(dpy, xid);
  XFlush(dpy);
}

void x11_restack_below(GdkWindow* window, unsigned long sibling) {
  Display* dpy;
  Window xid;
  if (!x11_of(window, &dpy, &xid) || sibling == 0) return;
  constexpr long source_pager = 2;
  send_root_message(dpy, xid, "_NET_RESTACK_WINDOW", source_pager, static_cast<long>(sibling), Below);
  XFlush(dpy);
}

void x11_force_foreground_window(GdkWindow* window) {
  Display* dpy;
  Window xid;
  if (!x11_of(window, &dpy, &xid)) return;
  gdk_window_show(window);
  x11_set_window_topmost(window);
  constexpr long source_pager = 2;
  send_root_message(dpy, xid, "_NET_ACTIVE_WINDOW", source_pager,
                    static_cast<long>(gdk_x11_get_server_time(window)), 0);
  XFlush(dpy);
}
std::optional<unsigned long> x11_focus_window(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0ul;
  return static_cast<unsigned long>(focus);
}

std::vector<unsigned long> x11_window_and_ancestors(GdkDisplay* display, unsigned long xid) {
  std::vector<unsigned long> out;
  if (!display || !GDK_IS_X11_DISPLAY(display) || xid == 0) return out;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Window root = DefaultRootWindow(dpy);
  gdk_x11_display_error_trap_push(display);  // a window on the way may be gone already
  Window w = static_cast<Window>(xid);
  for (int depth = 0; w != None && w != root && depth < 16; ++depth) {
    out.push_back(w);
    Window r = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

std::string x11_window_class(GdkDisplay* display, unsigned long xid) {
  if (!display || !GDK_IS_X11_DISPLAY(display) || xid == 0) return {};
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);  // the window may be gone already
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(dpy, static_cast<Window>(xid), &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}
}  // namespace pimbrel::platform::linux_desktop
