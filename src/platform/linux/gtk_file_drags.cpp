// The window host's answers to a file dragged over one of its windows (the view's drag signals):
// the dragged list is asked for on the first move and read on the drop.
#include <algorithm>
#include <string>

#include "platform/linux/gtk_window_host.h"

namespace pimbrel::platform::linux_desktop {
namespace {
// The dragged files come as a text/uri-list; a drag that offers none is refused.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }
bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}
// A uri-list longer than this is cut (the reader above caps it further, at whole lines).
constexpr gint max_uri_list_copy = 2 << 20;
}  // namespace

bool GtkWindowHost::drag_motion(HostedWindow& w, GtkWidget* view, GdkDragContext* drag, guint time) {
  if (!takes_file_drags(w.config.label)) return false;
  if (!offers_uri_list(drag)) {
    gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
    return true;
  }
  if (!w.drag_asked) {
    // The status goes out when the list has come (drag_data), so the hover can name the kinds.
    w.drag_asked = true;
    gtk_drag_get_data(view, drag, uri_list_atom(), time);
    return true;
  }
  if (w.drag_hovering) {
    std::string label = w.config.label;
    report_file_drag(label, {FileDragEvent::Kind::over, {}});
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return true;
}

bool GtkWindowHost::drag_left(HostedWindow& w) {
  if (!takes_file_drags(w.config.label)) return false;
  bool was = w.drag_asked || w.drag_hovering;
  w.drag_asked = w.drag_hovering = false;
  std::string label = w.config.label;
  if (was) report_file_drag(label, {FileDragEvent::Kind::left, {}});
  return true;
}

bool GtkWindowHost::drag_dropped(HostedWindow& w, GtkWidget* view, GdkDragContext* drag, guint time) {
  if (!takes_file_drags(w.config.label)) return false;
  if (!offers_uri_list(drag)) {
    gtk_drag_finish(drag, FALSE, FALSE, time);
    return true;
  }
  w.drag_dropping = true;
  gtk_drag_get_data(view, drag, uri_list_atom(), time);
  return true;
}

bool GtkWindowHost::drag_data(HostedWindow& w, GdkDragContext* drag, GtkSelectionData* data, guint time) {
  if (!takes_file_drags(w.config.label)) return false;
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  std::string list;
  if (length > 0)
    list.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                static_cast<std::size_t>(std::min(length, max_uri_list_copy)));
  std::string label = w.config.label;
  if (w.drag_dropping) {
    w.drag_dropping = w.drag_asked = w.drag_hovering = false;
    gtk_drag_finish(drag, length > 0, FALSE, time);
    report_file_drag(label, {FileDragEvent::Kind::dropped, std::move(list)});
    return true;
  }
  if (!w.drag_asked) return true;  // the drag left before its list came
  w.drag_hovering = true;
  report_file_drag(label, {FileDragEvent::Kind::entered, std::move(list)});
  gdk_drag_status(drag, length > 0 ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return true;
}
}  // namespace pimbrel::platform::linux_desktop
