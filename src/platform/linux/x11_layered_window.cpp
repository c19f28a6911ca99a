#include "platform/linux/x11_layered_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/linux/x11_stacking.h"

namespace pimbrel::platform::linux_desktop {
namespace {
struct XTarget {
  Display* dpy = nullptr;
  Window xid = 0;
  GdkDisplay* display = nullptr;
};

std::optional<XTarget> x_target(GtkWindow* window) {
  if (!window) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  return XTarget{gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), display};
}

short clamp_short(long v) { return static_cast<short>(std::clamp<long>(v, -32768, 32767)); }
unsigned short clamp_ushort(long v) { return static_cast<unsigned short>(std::clamp<long>(v, 0, 65535)); }

// A rounded rectangle as rows of rectangles: one a row through the corners, one for the middle.
void add_round_rect(std::vector<XRectangle>& out, const RoundRect& r) {
  long w = long(r.right) - r.left, h = long(r.bottom) - r.top;
  if (w <= 0 || h <= 0) return;
  long rad = std::clamp<long>(r.diameter, 0, std::min(w, h)) / 2;
  auto push = [&out](long x, long y, long rw, long rh) {
    if (rw > 0 && rh > 0) out.push_back(XRectangle{clamp_short(x), clamp_short(y), clamp_ushort(rw), clamp_ushort(rh)});
  };
  for (long dy = 0; dy < rad; ++dy) {
    double fy = double(rad) - double(dy) - 0.5;
    auto inset = static_cast<long>(std::ceil(double(rad) - std::sqrt(std::max(0.0, double(rad * rad) - fy * fy))));
    push(r.left + inset, r.top + dy, w - 2 * inset, 1);
    push(r.left + inset, r.bottom - 1 - dy, w - 2 * inset, 1);
  }
  push(r.left, r.top + rad, w, h - 2 * rad);
}

LayeredInput input_at(GdkWindow* gdk, double x, double y, double x_root, double y_root, guint state, guint32 time) {
  int scale = gdk ? std::max(gdk_window_get_scale_factor(gdk), 1) : 1;
  LayeredInput in;
  in.at = Point{static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale))};
  in.root = Point{static_cast<int>(std::lround(x_root * scale)), static_cast<int>(std::lround(y_root * scale))};
  in.alt = (state & GDK_MOD1_MASK) != 0;
  in.time = time;
  return in;
}
}  // namespace

bool x11_uncomposited_display() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int event_base = 0, error_base = 0;
  bool uncomposited = false;
  if (XShapeQueryExtension(dpy, &event_base, &error_base)) {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    Atom selection = XInternAtom(dpy, name.c_str(), False);
    uncomposited = XGetSelectionOwner(dpy, selection) == None;
  }
  XCloseDisplay(dpy);
  return uncomposited;
}

bool X11LayeredWindow::create(Rect physical, bool keep_above, std::string_view follows, LayeredInputHandler on_input) {
  if (window_) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  on_input_ = std::move(on_input);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(w);
  gtk_window_set_title(window_, "Pimbrel");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  gtk_window_set_keep_above(window_, keep_above);
  gtk_window_set_accept_focus(window_, FALSE);
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_widget_set_app_paintable(w, TRUE);
  // The screen's own visual (depth 24): without a compositor a 32-bit one shows its clear pixels black.
  gtk_widget_set_visual(w, gdk_screen_get_system_visual(gtk_widget_get_screen(w)));
  gtk_window_set_default_size(window_, std::max(physical.w, 1), std::max(physical.h, 1));
  gtk_window_move(window_, physical.x, physical.y);
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK);
  g_signal_connect(w, "draw", G_CALLBACK(&X11LayeredWindow::on_draw), this);
  g_signal_connect(w, "button-press-event", G_CALLBACK(&X11LayeredWindow::on_button), this);
  g_signal_connect(w, "button-release-event", G_CALLBACK(&X11LayeredWindow::on_button), this);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(&X11LayeredWindow::on_motion), this);
  g_signal_connect(w, "scroll-event", G_CALLBACK(&X11LayeredWindow::on_scroll), this);
  g_signal_connect(w, "grab-broken-event", G_CALLBACK(&X11LayeredWindow::on_grab_broken), this);
  // A close from the window manager ends nothing: the pet stays.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
  gtk_widget_realize(w);
  // The window takes the pointer only over the cat (its input shape): there the hand shows.
  if (GdkWindow* gdk = gtk_widget_get_window(w)) {
    if (GdkCursor* hand = gdk_cursor_new_from_name(display, "pointer")) {
      gdk_window_set_cursor(gdk, hand);
      g_object_unref(hand);
    }
  }
  if (auto x = x_target(window_)) {
    XClassHint hint{const_cast<char*>("pimbrel"), const_cast<char*>("PimbrelWin7LayeredClass")};
    gdk_x11_display_error_trap_push(x->display);
    XSetClassHint(x->dpy, x->xid, &hint);
    // Nothing shows, and nothing takes the pointer, before the first frame.
    XShapeCombineRectangles(x->dpy, x->xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XShapeCombineRectangles(x->dpy, x->xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    gdk_x11_display_error_trap_pop_ignored(x->display);
  }
  if (GtkWindow* host = host_window_(follows)) follow(host);
  else gtk_widget_show(w);
  return true;
}

void X11LayeredWindow::follow(GtkWindow* host) {
  followed_ = host;
  host_handlers_.emplace_back(host, g_signal_connect(host, "configure-event", G_CALLBACK(&X11LayeredWindow::on_host_configure), this));
  host_handlers_.emplace_back(host, g_signal_connect(host, "map-event", G_CALLBACK(&X11LayeredWindow::on_host_map), this));
  host_handlers_.emplace_back(host, g_signal_connect(host, "unmap-event", G_CALLBACK(&X11LayeredWindow::on_host_unmap), this));
  // The host window's own destruction ends the following.
  host_handlers_.emplace_back(host, g_signal_connect(host, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                                auto* self = static_cast<X11LayeredWindow*>(p);
                                self->followed_ = nullptr;
                                self->host_handlers_.clear();
                              }),
                                                     this));
  on_host_configure(nullptr, nullptr, this);
  if (gtk_widget_get_mapped(GTK_WIDGET(host))) gtk_widget_show(GTK_WIDGET(window_));
}

gboolean X11LayeredWindow::on_host_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  if (!self->window_ || !self->followed_) return FALSE;
  GdkWindow* host = gtk_widget_get_window(GTK_WIDGET(self->followed_));
  if (!host) return FALSE;
  int x = 0, y = 0;
  gdk_window_get_root_origin(host, &x, &y);
  gtk_window_move(self->window_, x, y);
  self->place_cover();
  return FALSE;
}

gboolean X11LayeredWindow::on_host_map(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  if (self->window_ && !gtk_widget_get_mapped(GTK_WIDGET(self->window_))) {
    on_host_configure(nullptr, nullptr, self);
    gtk_widget_show(GTK_WIDGET(self->window_));
    // Mapped anew, the window lies on top of its band: the renderer puts the order back.
    LayeredInput in;
    in.kind = LayeredInput::Kind::shown;
    self->report(in);
  }
  return FALSE;
}

gboolean X11LayeredWindow::on_host_unmap(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  if (self->window_) gtk_widget_hide(GTK_WIDGET(self->window_));
  return FALSE;
}

void X11LayeredWindow::destroy() {
  set_catch_all(false);
  release_pointer();
  for (auto [instance, id] : host_handlers_) g_signal_handler_disconnect(instance, id);
  host_handlers_.clear();
  followed_ = nullptr;
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  if (surface_) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  size_ = Size{0, 0};
}

gboolean X11LayeredWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  if (!self->surface_) return TRUE;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->surface_, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

void X11LayeredWindow::paint(std::span<const std::uint8_t> bgra, Size size, std::span<const std::uint8_t> mask) {
  if (!window_ || size.w <= 0 || size.h <= 0) return;
  auto pixels = static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h);
  if (bgra.size() != pixels * 4 || mask.size() != pixels) return;
  if (!surface_ || size != size_) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.w, size.h);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
      return;
    }
    size_ = size;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int scale = gdk ? std::max(gdk_window_get_scale_factor(gdk), 1) : 1;
    gtk_window_resize(window_, std::max(size.w / scale, 1), std::max(size.h / scale, 1));
  }
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::size_t row = static_cast<std::size_t>(size.w) * 4;
  for (int y = 0; y < size.h; ++y) std::memcpy(data + std::size_t(y) * std::size_t(stride), bgra.data() + std::size_t(y) * row, row);
  cairo_surface_mark_dirty(surface_);

  // The shape as an X bitmap: rows of whole bytes, the leftmost pixel in the low bit.
  std::size_t row_bytes = (static_cast<std::size_t>(size.w) + 7) / 8;
  mask_bits_.assign(row_bytes * static_cast<std::size_t>(size.h), 0);
  for (int y = 0; y < size.h; ++y) {
    const std::uint8_t* m = mask.data() + std::size_t(y) * std::size_t(size.w);
    unsigned char* bits = mask_bits_.data() + std::size_t(y) * row_bytes;
    for (int x = 0; x < size.w; ++x)
      if (m[x]) bits[x >> 3] |= static_cast<unsigned char>(1u << (x & 7));
  }
  if (auto x = x_target(window_)) {
    gdk_x11_display_error_trap_push(x->display);
    Pixmap bitmap = XCreateBitmapFromData(x->dpy, x->xid, reinterpret_cast<const char*>(mask_bits_.data()),
                                          static_cast<unsigned>(size.w), static_cast<unsigned>(size.h));
    if (bitmap) {
      XShapeCombineMask(x->dpy, x->xid, ShapeBounding, 0, 0, bitmap, ShapeSet);
      XFreePixmap(x->dpy, bitmap);
    }
    gdk_x11_display_error_trap_pop_ignored(x->display);
  }
  apply_input_shape();
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void X11LayeredWindow::apply_input_shape() {
  auto x = x_target(window_);
  if (!x) return;
  gdk_x11_display_error_trap_push(x->display);
  if (click_through_) XShapeCombineRectangles(x->dpy, x->xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else XShapeCombineShape(x->dpy, x->xid, ShapeInput, 0, 0, x->xid, ShapeBounding, ShapeSet);
  XFlush(x->dpy);
  gdk_x11_display_error_trap_pop_ignored(x->display);
}

void X11LayeredWindow::set_keep_above(bool on) {
  if (window_) gtk_window_set_keep_above(window_, on);
}

void X11LayeredWindow::raise_topmost() {
  if (!window_) return;
  gtk_window_set_keep_above(window_, TRUE);
  x11_set_window_topmost(gtk_widget_get_window(GTK_WIDGET(window_)));
}

void X11LayeredWindow::place_below(unsigned long sibling, bool keep_above) {
  if (!window_) return;
  // The keep-above state through GTK, which then does not assert it again; the same connection
  // carries the restack after it.
  if (!keep_above) gtk_window_set_keep_above(window_, FALSE);
  x11_restack_below(gtk_widget_get_window(GTK_WIDGET(window_)), sibling);
}

void X11LayeredWindow::set_click_through(bool on) {
  if (click_through_ == on) return;
  click_through_ = on;
  apply_input_shape();
}

void X11LayeredWindow::set_catch_all(bool on) {
  auto x = x_target(window_);
  if (on && !cover_ && x) {
    auto r = rect();
    if (!r) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    gdk_x11_display_error_trap_push(x->display);
    cover_ = XCreateWindow(x->dpy, DefaultRootWindow(x->dpy), r->x, r->y, static_cast<unsigned>(r->w), static_cast<unsigned>(r->h),
                           0, 0, InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    if (cover_) XMapRaised(x->dpy, cover_);
    XFlush(x->dpy);
    if (gdk_x11_display_error_trap_pop(x->display) != 0) cover_ = 0;
    if (cover_) gdk_window_add_filter(nullptr, &X11LayeredWindow::on_cover_event, this);
  } else if (!on && cover_) {
    gdk_window_remove_filter(nullptr, &X11LayeredWindow::on_cover_event, this);
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    gdk_x11_display_error_trap_push(display);
    XDestroyWindow(dpy, cover_);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display);
    cover_ = 0;
  }
}

void X11LayeredWindow::place_cover() {
  if (!cover_) return;
  auto r = rect();
  GdkDisplay* display = gdk_display_get_default();
  if (!r || !display) return;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  gdk_x11_display_error_trap_push(display);
  XMoveResizeWindow(dpy, cover_, r->x, r->y, static_cast<unsigned>(r->w), static_cast<unsigned>(r->h));
  XRaiseWindow(dpy, cover_);
  gdk_x11_display_error_trap_pop_ignored(display);
}

GdkFilterReturn X11LayeredWindow::on_cover_event(GdkXEvent* xevent, GdkEvent*, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (!self->cover_ || ev->xany.window != self->cover_) return GDK_FILTER_CONTINUE;
  LayeredInput in;
  switch (ev->type) {
    case ButtonPress:
    case ButtonRelease:
      in.kind = ev->type == ButtonPress ? LayeredInput::Kind::press : LayeredInput::Kind::release;
      in.button = static_cast<int>(ev->xbutton.button);
      in.at = Point{ev->xbutton.x, ev->xbutton.y};
      in.root = Point{ev->xbutton.x_root, ev->xbutton.y_root};
      in.alt = (ev->xbutton.state & Mod1Mask) != 0;
      in.time = static_cast<std::uint32_t>(ev->xbutton.time);
      if (in.button == 4 || in.button == 5) {
        if (ev->type == ButtonRelease) return GDK_FILTER_REMOVE;
        in.kind = LayeredInput::Kind::wheel;
        in.wheel_steps = in.button == 4 ? 1 : -1;
      }
      break;
    case MotionNotify:
      in.kind = LayeredInput::Kind::motion;
      in.at = Point{ev->xmotion.x, ev->xmotion.y};
      in.root = Point{ev->xmotion.x_root, ev->xmotion.y_root};
      in.alt = (ev->xmotion.state & Mod1Mask) != 0;
      in.time = static_cast<std::uint32_t>(ev->xmotion.time);
      break;
    default:
      return GDK_FILTER_REMOVE;
  }
  self->report(in);
  return GDK_FILTER_REMOVE;
}

std::optional<Rect> X11LayeredWindow::rect() const {
  if (!window_) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_root_origin(gdk, &x, &y);
  int scale = std::max(gdk_window_get_scale_factor(gdk), 1);
  int w = size_.w > 0 ? size_.w : gdk_window_get_width(gdk) * scale;
  int h = size_.h > 0 ? size_.h : gdk_window_get_height(gdk) * scale;
  return Rect{x * scale, y * scale, std::max(w, 1), std::max(h, 1)};
}

std::optional<bool> X11LayeredWindow::under_pointer() const {
  auto x = x_target(window_);
  if (!x) return std::nullopt;
  Window root = DefaultRootWindow(x->dpy), root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  gdk_x11_display_error_trap_push(x->display);
  bool same_screen = XQueryPointer(x->dpy, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask) != 0;
  // Our window's ancestor just below the root: the frame a reparenting window manager put it in.
  Window top = x->xid;
  for (int depth = 0; depth < 16; ++depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x->dpy, top, &r, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == 0 || parent == root) break;
    top = parent;
  }
  if (gdk_x11_display_error_trap_pop(x->display) != 0) return std::nullopt;
  return same_screen && child != 0 && (child == top || (cover_ && child == cover_));
}

bool X11LayeredWindow::grab_pointer(std::uint32_t time) {
  if (!window_) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  (void)time;
  grabbed_ = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
  return grabbed_;
}

void X11LayeredWindow::release_pointer() {
  if (!grabbed_ || !window_) return;
  grabbed_ = false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
}

gboolean X11LayeredWindow::on_button(GtkWidget* w, GdkEventButton* e, gpointer p) {
  // Double and triple presses come as presses of their own as well.
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
  LayeredInput in = input_at(gtk_widget_get_window(w), e->x, e->y, e->x_root, e->y_root, e->state, e->time);
  in.kind = e->type == GDK_BUTTON_PRESS ? LayeredInput::Kind::press : LayeredInput::Kind::release;
  in.button = static_cast<int>(e->button);
  static_cast<X11LayeredWindow*>(p)->report(in);
  return TRUE;
}

gboolean X11LayeredWindow::on_motion(GtkWidget* w, GdkEventMotion* e, gpointer p) {
  LayeredInput in = input_at(gtk_widget_get_window(w), e->x, e->y, e->x_root, e->y_root, e->state, e->time);
  in.kind = LayeredInput::Kind::motion;
  static_cast<X11LayeredWindow*>(p)->report(in);
  return TRUE;
}

gboolean X11LayeredWindow::on_scroll(GtkWidget* w, GdkEventScroll* e, gpointer p) {
  LayeredInput in = input_at(gtk_widget_get_window(w), e->x, e->y, e->x_root, e->y_root, e->state, e->time);
  in.kind = LayeredInput::Kind::wheel;
  if (e->direction == GDK_SCROLL_UP) in.wheel_steps = 1;
  else if (e->direction == GDK_SCROLL_DOWN) in.wheel_steps = -1;
  else if (e->direction == GDK_SCROLL_SMOOTH && e->delta_y != 0) in.wheel_steps = e->delta_y < 0 ? 1 : -1;
  if (in.wheel_steps == 0) return TRUE;
  static_cast<X11LayeredWindow*>(p)->report(in);
  return TRUE;
}

gboolean X11LayeredWindow::on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer p) {
  auto* self = static_cast<X11LayeredWindow*>(p);
  self->grabbed_ = false;
  LayeredInput in;
  in.kind = LayeredInput::Kind::grab_lost;
  self->report(in);
  return TRUE;
}

void X11LayeredWindow::shape_host_window(std::string_view label, std::span<const RoundRect> rects, bool activate) {
  GtkWindow* host = host_window_(label);
  auto x = x_target(host);
  if (!x) return;
  std::vector<XRectangle> out;
  for (const RoundRect& r : rects) add_round_rect(out, r);
  gdk_x11_display_error_trap_push(x->display);
  XShapeCombineRectangles(x->dpy, x->xid, ShapeBounding, 0, 0, out.data(), static_cast<int>(out.size()), ShapeSet, Unsorted);
  XFlush(x->dpy);
  gdk_x11_display_error_trap_pop_ignored(x->display);
  if (out.empty()) return;
  if (activate) gtk_window_present(host);
  else if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(host))) gdk_window_raise(gdk);
}

void X11LayeredWindow::raise_host_window(std::string_view label) {
  GtkWindow* host = host_window_(label);
  if (GdkWindow* gdk = host ? gtk_widget_get_window(GTK_WIDGET(host)) : nullptr) gdk_window_raise(gdk);
}
}  // namespace pimbrel::platform::linux_desktop
