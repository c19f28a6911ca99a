// The window host's stacking and foreground calls (WindowStacking): putting its windows back on
// top or below a full-screen window, activating them, and reading which window is active.
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/linux/gtk_window_host.h"
#include "platform/linux/x11_stacking.h"

namespace pimbrel::platform::linux_desktop {
void GtkWindowHost::set_window_topmost(std::string_view label) {
  assert_main_thread();
  if (HostedWindow* w = find(label)) {
    w->yielded = false;
    x11_set_window_topmost(gtk_widget_get_window(GTK_WIDGET(w->window)));
  }
}

std::optional<WindowStacking::StackFacts> GtkWindowHost::stack_facts(std::string_view label) {
  assert_main_thread();
  HostedWindow* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  // GDK follows the window manager's _NET_WM_STATE of the window, so these are what it did.
  GdkWindowState state = gdk_window_get_state(gdk);
  StackFacts f;
  f.id = GDK_WINDOW_XID(gdk);
  f.topmost = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return f;
}

void GtkWindowHost::yield_below(std::string_view label, unsigned long target) {
  assert_main_thread();
  HostedWindow* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  // Marked first: the manager's answer (the above state gone) must not be undone by the
  // re-assertion in window_state_changed().
  w->yielded = true;
  foreground_.lower_below(GDK_WINDOW_XID(gdk), target);
}

void GtkWindowHost::step_below(std::string_view label, unsigned long target) {
  assert_main_thread();
  HostedWindow* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  foreground_.restack_below(GDK_WINDOW_XID(gdk), target);
}

void GtkWindowHost::force_foreground_window(std::string_view label) {
  assert_main_thread();
  if (HostedWindow* w = find(label)) x11_force_foreground_window(gtk_widget_get_window(GTK_WIDGET(w->window)));
}

std::optional<WindowStacking::Foreground> GtkWindowHost::foreground_window(std::string_view label) {
  assert_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  auto focus = x11_focus_window(display);
  if (!focus) return std::nullopt;
  Foreground fg;
  auto chain = x11_window_and_ancestors(display, *focus);
  for (unsigned long xid : chain) {
    fg.class_name = x11_window_class(display, xid);
    if (!fg.class_name.empty()) break;
  }
  HostedWindow* w = find(label);
  if (!w || chain.empty()) return fg;
  // One of ours has the focus: the window itself, or a dialog standing on it (transient for it).
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !fg.label_or_child; l = l->next) {
    GtkWindow* top = GTK_WINDOW(l->data);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) continue;
    if (std::find(chain.begin(), chain.end(), GDK_WINDOW_XID(gdk)) == chain.end()) continue;
    for (GtkWindow* c = top; c; c = gtk_window_get_transient_for(c)) {
      if (c == w->window) {
        fg.label_or_child = true;
        break;
      }
    }
  }
  g_list_free(tops);
  return fg;
}
}  // namespace pimbrel::platform::linux_desktop
