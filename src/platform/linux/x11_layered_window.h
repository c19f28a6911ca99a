// The layered window on X11 without a compositing manager: a GTK window of the screen's own
// depth that paints the page's frames through cairo and is cut to the cat with the SHAPE
// extension. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/layered_window.h"

namespace pimbrel::platform::linux_desktop {

// Whether the X display named by the environment has SHAPE and no compositing manager (nobody
// owns _NET_WM_CM_S<screen>). Opens a connection of its own for the question: callable before
// GTK is set up.
bool x11_uncomposited_display();

class X11LayeredWindow final : public LayeredWindow {
public:
  // Finds the host's realized window of a label (null when there is none).
  using HostWindowOf = std::function<GtkWindow*(std::string_view label)>;
  explicit X11LayeredWindow(HostWindowOf host_window) : host_window_(std::move(host_window)) {}
  ~X11LayeredWindow() override { destroy(); }

  bool create(Rect physical, bool keep_above, std::string_view follows, LayeredInputHandler on_input) override;
  void destroy() override;
  bool exists() const override { return window_ != nullptr; }
  void paint(std::span<const std::uint8_t> bgra, Size size, std::span<const std::uint8_t> mask) override;
  void set_keep_above(bool on) override;
  void raise_topmost() override;
  void place_below(unsigned long sibling, bool keep_above) override;
  void set_click_through(bool on) override;
  void set_catch_all(bool on) override;
  std::optional<Rect> rect() const override;
  std::optional<bool> under_pointer() const override;
  bool grab_pointer(std::uint32_t time) override;
  void release_pointer() override;
  void shape_host_window(std::string_view label, std::span<const RoundRect> rects, bool activate) override;
  void raise_host_window(std::string_view label) override;

private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer self);
  static gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer self);
  static gboolean on_host_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_host_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_host_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static GdkFilterReturn on_cover_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  void follow(GtkWindow* host);
  void apply_input_shape();
  void place_cover();
  void report(const LayeredInput& in) {
    if (on_input_) on_input_(in);
  }

  HostWindowOf host_window_;
  GtkWindow* window_ = nullptr;
  GtkWindow* followed_ = nullptr;
  std::vector<std::pair<gpointer, gulong>> host_handlers_;
  LayeredInputHandler on_input_;
  cairo_surface_t* surface_ = nullptr;
  Size size_{0, 0};
  std::vector<unsigned char> mask_bits_;  // the shape as an X bitmap (rows of bytes, low bit first)
  bool click_through_ = false;
  unsigned long cover_ = 0;  // the input-only cover's X window while catch-all is on
  bool grabbed_ = false;
};
}  // namespace pimbrel::platform::linux_desktop
