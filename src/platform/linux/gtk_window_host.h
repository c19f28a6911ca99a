// The Linux desktop: GTK 3 top-level windows, each hosting one WebKitGTK view whose pages come
// from the program's own URI scheme, on the GTK main loop of the main thread.
//
// Main thread only, except post(), quit(), send() (and post_and_wait() from the base), which
// any thread may call. GTK, GDK, WebKit and X11 objects stay inside this folder.
#pragma once
#include <functional>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/placement_answers.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/evdev_gamepads.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/webkit_policy.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_input_capture.h"
#include "platform/linux/x11_layered_window.h"

namespace pimbrel::platform::linux_desktop {

class SchemeServer;
class Extension;

struct HostedWindow {
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<std::pair<gpointer, gulong>> handlers;  // instance, signal handler id
  std::string host_scheme_prefix;  // "<scheme>://app/": where this window's pages come from
  bool committed = false;    // a document is in the view: scripts can be evaluated
  bool keep_above = false;   // what the program asked for, re-asserted when the manager drops it
  bool yielded = false;      // keep-above dropped on purpose (below a full-screen window)
  Size reported_size{0, 0};  // logical; the last size told to the window's owner
  // Moves and resizes reach the X server and the window manager later than the call returns.
  // Until the manager answers the newest of them, the window counts as where it was last put,
  // so that a caller that places the window and reads it back sees its own placement.
  PlacementAnswers answers;
  std::optional<Point> hidden_at;  // logical; where the window stood when the program hid it
  bool held = false;       // opened held_until_drawn and not revealed yet (opacity 0)
  guint reveal_timer = 0;  // the held window's reveal of last resort
  // A file drag over a window that takes them: the dragged list is asked for on the first move
  // (asked), and the drag counts as hovering once it came; dropping waits for the list again.
  bool drag_asked = false, drag_hovering = false, drag_dropping = false;
  class GtkWindowHost* host = nullptr;
};

class GtkWindowHost final : public Desktop, public WindowHost, public WindowStacking {
public:
  // Opens the display (gtk_init) and the shared web context. Main thread.
  static Result<std::unique_ptr<GtkWindowHost>> open(const DesktopInit& init);
  ~GtkWindowHost() override;

  WindowHost& windows() override { return *this; }
  WindowStacking* stacking() override { return this; }
  InputCapture* input() override { return input_capture_.get(); }
  ForegroundProbe* foreground() override { return &foreground_; }
  AccessibilityProbe* accessibility() override { return &accessibility_; }
  void lend_emitter(Emit emit) override;
  Clipboard* clipboard() override { return &clipboard_; }
  SessionPower* session_power() override { return &session_power_; }
  GamepadDevices* gamepads() override { return &gamepads_; }
  LayeredWindow* layered_window() override { return has_shape_extension_ ? &layered_ : nullptr; }
  void set_raw_post_handler(RawPostHandler handler) override;

  // WindowStacking (main thread; a window that is gone or not realized is skipped).
  void set_window_topmost(std::string_view label) override;
  void force_foreground_window(std::string_view label) override;
  std::optional<Foreground> foreground_window(std::string_view label) override;
  std::optional<StackFacts> stack_facts(std::string_view label) override;
  void yield_below(std::string_view label, unsigned long target) override;
  void step_below(std::string_view label, unsigned long target) override;

  int run() override;
  void quit(int code) override;
  void serve_posts_during(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post(std::function<void()> fn) override;
  void send(std::string_view label, std::string message) override;

  Result<void> open_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> close_window(std::string_view label) override;
  Result<void> set_visible(std::string_view label, bool visible) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<void> reveal(std::string_view label) override;
  void reveal_window(HostedWindow& w);
  Result<bool> ignores_pointer(std::string_view label) const override;
  bool counts_foreign_shape_changes() const override { return shape_changes_counted_.load(); }
  // GDK follows each window's state through its events, which window_state_changed() counts.
  bool counts_state_changes() const override { return true; }
  Result<bool> under_pointer(std::string_view label) const override;
  Result<void> set_always_on_top(std::string_view label, bool on_top) override;
  Result<Rect> outer_rect(std::string_view label) const override;
  Result<void> set_position(std::string_view label, Point physical) override;
  Result<void> set_size(std::string_view label, Size physical) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_size_bounds(std::string_view label, std::optional<Size> min_log, std::optional<Size> max_log) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<void> focus(std::string_view label) override;
  Result<void> evaluate_script(std::string_view label, std::string_view script) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> start_resize_dragging(std::string_view label, ResizeEdge edge) override;

  // Called by the window's signal handlers (main thread).
  void page_message(HostedWindow& w, std::string text);
  void page_committed(HostedWindow& w);
  void window_destroyed(HostedWindow& w);
  void window_state_changed(HostedWindow& w, GdkEventWindowState* event);
  void window_mapped(HostedWindow& w);
  void window_configured() { note_window_change(); }  // every move or resize the desktop reports
  bool window_event(HostedWindow& w, WindowEvent event);  // true: the owner took it
  // File drags: false lets the view have the drag (its window takes no file drags).
  bool drag_motion(HostedWindow& w, GtkWidget* view, GdkDragContext* drag, guint time);
  bool drag_left(HostedWindow& w);
  bool drag_dropped(HostedWindow& w, GtkWidget* view, GdkDragContext* drag, guint time);
  bool drag_data(HostedWindow& w, GdkDragContext* drag, GtkSelectionData* data, guint time);
  void scale_changed(HostedWindow& w);

protected:
  Result<void> do_set_input_region(std::string_view label, std::optional<std::span<const Rect>> rects) override;

private:
  explicit GtkWindowHost(const DesktopInit& init);
  void assert_main_thread() const;
  HostedWindow* find(std::string_view label);
  const HostedWindow* find(std::string_view label) const;
  Result<HostedWindow*> require(std::string_view label);
  Result<const HostedWindow*> require(std::string_view label) const;
  void deliver(HostedWindow& w, const std::string& text);
  Rect placed_rect(const HostedWindow& w) const;
  void ask_placement(HostedWindow& w, const std::function<void(Rect&)>& change);
  std::string page_start_script(const std::string& label, bool relayed) const;

  DesktopInit init_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  DownloadGate download_gate_;  // which downloads a page may make
  std::unique_ptr<SchemeServer> scheme_;
  X11ForegroundProbe foreground_;
  AtspiAccessibility accessibility_;
  std::unique_ptr<Extension> extension_;  // none in the product library
  std::unique_ptr<InputCapture> input_capture_;  // none without an X11 display
  GtkClipboardImages clipboard_{*this};
  LogindSessionPower session_power_;
  EvdevGamepads gamepads_;
  std::map<std::string, std::unique_ptr<HostedWindow>, std::less<>> windows_;
  X11LayeredWindow layered_{[this](std::string_view label) -> GtkWindow* {
    HostedWindow* w = find(label);
    return w ? w->window : nullptr;
  }};
  std::atomic<int> exit_code_{0};
  bool has_shape_extension_ = false;
  // Input shape changes reach us as ShapeNotify through a filter on every X event; the first
  // window whose selection fails turns the counting off for good (its changes would go unseen).
  int shape_event_base_ = -1;
  std::atomic<bool> shape_changes_counted_{false};
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer host);
  bool running_ = false;
  // Set when the loop has ended: pages are no longer heard while the program winds down.
  bool loop_ended_ = false;
  bool quit_before_run_ = false;
};
}  // namespace pimbrel::platform::linux_desktop
