// Top-level windows, their web views and the message channel to their pages.
// Main thread only, except post(), post_and_wait(), send() and emit().
//
// The host knows nothing of commands or events: it opens windows from a WindowConfig, serves
// their requests from the AssetSource, hands each message a page posts to the PageListener
// (on the main thread) and delivers native messages to a page. The page bridge above it
// (commands/bridge) gives those messages their meaning.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"

namespace pimbrel::platform {

struct WindowConfig {
  std::string label;
  std::string page;  // path under the application's origin, "index.html"
  std::string title;
  Size size_log{800, 600};
  // Bounds on the size the user may give the window (logical px); none: no bound.
  std::optional<Size> min_size_log;
  std::optional<Size> max_size_log;
  std::optional<Point> position;  // none: where the window manager puts it
  bool centred = false;           // without a position: in the middle of the screen
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool shadow = true;
  bool focused = true;  // take the focus when mapped
  bool focusable = true;
  bool visible = true;
  bool drag_drop = true;
  // false: the page's 2D canvases are drawn by the CPU. For a small window redrawn a few times a
  // second that costs about half of a GPU-backed canvas frame, with the same transparent picture.
  bool accelerated_canvas = true;
  // false: the page's web process runs without the script engine's optimising tiers, on its
  // interpreter and baseline compiler alone. Those tiers pay off only for long heavy runs (the image
  // workshop's PNG run took 40-50 % longer without the top one); a page of small steady work gains
  // little from them, yet their compiled code and the compilers' own memory stay resident.
  bool optimising_jit = true;
  // true: mapped at once (its page runs and draws as in a shown window) but kept out of sight
  // until reveal(), so the screen's first picture of it is its page's first drawn frame. A page
  // that never reveals it is shown after held_reveal_limit_ms anyway.
  bool held_until_drawn = false;
  // true: the page holds frames of content from outside (a skill). The native channel then lives
  // in a script world of its own, set up in the top document only, which the page reaches through
  // a DOM event; a frame's scripts find no channel at all. Peer-to-peer media and capture devices
  // are off as well: no page policy covers them.
  bool sealed_frames = false;
  std::string browser_args;  // the engine's extra arguments (kept with the window)
};

// How long a window opened held_until_drawn waits for its page to reveal it.
inline constexpr int held_reveal_limit_ms = 5000;

struct Asset {
  std::string bytes;
  std::string mime;
};

// What the custom scheme serves; any thread (the engine may ask from its own threads).
class AssetSource {
public:
  virtual ~AssetSource() = default;
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

// Messages a page posts; called on the main thread with the window's label.
class PageListener {
public:
  virtual ~PageListener() = default;
  virtual void on_page_message(std::string_view label, std::string_view message) = 0;
  // The window's page finished loading (a reload starts a new page: subscriptions are gone).
  virtual void on_page_loaded(std::string_view label) { (void)label; }
  virtual void on_window_closed(std::string_view label) { (void)label; }
};

// What the desktop does to a window, apart from its page. focus_* also come when the window
// manager moves the focus; resized comes for every size change, the program's own included.
enum class WindowEvent { close_requested, resized, focus_gained, focus_lost };
// Main thread. For close_requested, true means the owner took the request: the window stays
// (the owner hides or closes it itself); false lets the host close it.
using WindowEventHandler = std::function<bool(WindowEvent)>;

// Files dragged over a window from another program. `uri_list` (entered, dropped) holds the
// dragged items as a text/uri-list; `over` comes for each move while the drag stays inside.
struct FileDragEvent {
  enum class Kind { entered, over, dropped, left };
  Kind kind = Kind::over;
  std::string uri_list;
};
// Main thread.
using FileDragHandler = std::function<void(const FileDragEvent&)>;
// The window's scale factor changed (it moved to another monitor, or the monitor's did). Main thread.
using ScaleChangeHandler = std::function<void()>;

// A file a page handed to the engine's downloads, once it is written (error empty: at `path`) or
// not (error says why; `path` is where it was going, when that was known). Main thread.
struct SavedFile {
  std::string path;
  std::string error;
};
using SavedFileHandler = std::function<void(std::string_view label, const SavedFile&)>;

// The edges and corners a resize drag starts from, named as the pages name them.
enum class ResizeEdge { north, south, east, west, north_west, north_east, south_west, south_east };
inline std::optional<ResizeEdge> resize_edge_named(std::string_view name) {
  using enum ResizeEdge;
  constexpr std::pair<std::string_view, ResizeEdge> names[] = {
      {"North", north}, {"South", south}, {"East", east}, {"West", west},
      {"NorthWest", north_west}, {"NorthEast", north_east}, {"SouthWest", south_west}, {"SouthEast", south_east}};
  for (auto [n, e] : names)
    if (n == name) return e;
  return std::nullopt;
}

class WindowHost {
public:
  virtual ~WindowHost() = default;

  // The loop: run() returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code) = 0;  // any thread
  // After run() returned, on the main thread: runs `work` on a thread of its own and runs posted
  // work here until `work` has ended. What stops the servers runs this way: a connection waiting
  // in post_and_wait for a task the ended loop never ran (or one it posts meanwhile) gets its
  // answer, and the connection ends at once instead of holding the exit until the exit guard.
  virtual void serve_posts_during(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs fn on the main thread, later, in the order of the posts. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for its result; on the main thread it runs at once.
  template <class F>
  auto post_and_wait(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto done = task->get_future();
    post([task] { (*task)(); });
    return done.get();
  }

  // Delivers one message (a JSON text) to the page of window `label`; an empty label means every
  // window. Any thread; never waits for the page; a window that is gone drops it.
  virtual void send(std::string_view label, std::string message) = 0;

  // Window operations, main thread.
  virtual Result<void> open_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<void> set_visible(std::string_view label, bool visible) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  // Brings a window opened held_until_drawn into sight; nothing for any other window. Never shows
  // a window that is hidden.
  virtual Result<void> reveal(std::string_view label) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Result<Rect> outer_rect(std::string_view label) const = 0;  // physical pixels
  virtual Result<void> set_position(std::string_view label, Point physical) = 0;
  virtual Result<void> set_size(std::string_view label, Size physical) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  // New bounds on the size the user may give the window (logical px), as in WindowConfig.
  virtual Result<void> set_size_bounds(std::string_view label, std::optional<Size> min_log, std::optional<Size> max_log) = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  // Runs a script in the window's page (a reload after the served interface changed). Main
  // thread; the result is not waited for.
  virtual Result<void> evaluate_script(std::string_view label, std::string_view script) {
    (void)script;
    return fail("window '" + std::string(label) + "': this desktop runs no scripts");
  }
  virtual Result<void> start_dragging(std::string_view label) = 0;
  // A resize with the held mouse button from one edge or corner, carried out by the window
  // manager; an error when it cannot be started (the page then resizes by itself).
  virtual Result<void> start_resize_dragging(std::string_view label, ResizeEdge edge) = 0;
  // Parts of the window that take the pointer; everything else lets clicks through. nullopt:
  // the whole window takes input.
  Result<void> set_input_region(std::string_view label, std::optional<std::span<const Rect>> rects) {
    if (rects && rects->size() > max_region_rects) return fail("input region: too many rectangles");
    return do_set_input_region(label, rects);
  }
  static constexpr std::size_t max_region_rects = 256;
  // Whether the window's real input region is empty (every click passes through), as the
  // display server has it now; it can differ from what was last set when something else
  // changed it. An error when the desktop cannot tell.
  virtual Result<bool> ignores_pointer(std::string_view label) const {
    (void)label;
    return fail("input region: this desktop cannot tell");
  }
  // Whether window_changes() also counts the changes other programs make to the input shapes of
  // the realized windows (the desktop tells of them), so that a reader seeing the same count may
  // keep its last reading of ignores_pointer() without re-checking it. Any thread.
  virtual bool counts_foreign_shape_changes() const { return false; }
  // Whether the top-level window under the pointer is this window (and not one covering it).
  // An error when the desktop cannot tell.
  virtual Result<bool> under_pointer(std::string_view label) const {
    (void)label;
    return fail("pointer: this desktop cannot tell the window under it");
  }

  // Counts the changes to any window's existence, place, size, visibility or input shape that this
  // host made or the desktop reported. Any thread. A reader that sees the same count as at its last
  // look may keep what it read then (another program's edit of the input shape is counted only
  // where counts_foreign_shape_changes() says so: elsewhere re-check it now and then).
  std::uint64_t window_changes() const { return window_changes_.load(std::memory_order_acquire); }

  // Who hears the pages; set once before run().
  void set_listener(PageListener* listener) { listener_ = listener; }
  PageListener* listener() const { return listener_; }

  // One handler per label, kept while windows of that label come and go (a pop-up rebuilt after
  // an idle close reports to the same owner). An empty handler removes it. Main thread.
  void set_window_event_handler(std::string label, WindowEventHandler handler) {
    if (handler) window_events_[std::move(label)] = std::move(handler);
    else window_events_.erase(label);
  }

  // A window with a file-drag handler takes drags of files itself: its page never sees them
  // (and never navigates to a dropped file). An empty handler removes it. Main thread.
  void set_file_drag_handler(std::string label, FileDragHandler handler) {
    if (handler) file_drags_[std::move(label)] = std::move(handler);
    else file_drags_.erase(label);
  }
  bool takes_file_drags(std::string_view label) const { return file_drags_.contains(label); }
  void set_scale_change_handler(std::string label, ScaleChangeHandler handler) {
    if (handler) scale_changes_[std::move(label)] = std::move(handler);
    else scale_changes_.erase(label);
  }
  // Who hears of the files pages save, for every window; an empty handler removes it. Main thread.
  void set_saved_file_handler(SavedFileHandler handler) { saved_files_ = std::move(handler); }

protected:
  // Backends call this after each change window_changes() counts. Main thread.
  void note_window_change() { window_changes_.fetch_add(1, std::memory_order_acq_rel); }

  // Backends report a file drag; false when nobody takes drags for the label. Main thread.
  bool report_file_drag(std::string_view label, const FileDragEvent& event) {
    auto it = file_drags_.find(label);
    if (it == file_drags_.end()) return false;
    FileDragHandler handler = it->second;
    handler(event);
    return true;
  }
  void report_scale_change(std::string_view label) {
    auto it = scale_changes_.find(label);
    if (it == scale_changes_.end()) return;
    ScaleChangeHandler handler = it->second;
    handler();
  }
  void report_saved_file(std::string_view label, const SavedFile& file) {
    if (SavedFileHandler handler = saved_files_) handler(label, file);
  }
  // Backends report what the desktop did; true: a handler took it. Main thread.
  bool report_window_event(std::string_view label, WindowEvent event) {
    auto it = window_events_.find(label);
    if (it == window_events_.end()) return false;
    // A copy: the handler may replace itself.
    WindowEventHandler handler = it->second;
    return handler(event);
  }

  virtual Result<void> do_set_input_region(std::string_view label, std::optional<std::span<const Rect>> rects) = 0;
private:
  PageListener* listener_ = nullptr;
  std::atomic<std::uint64_t> window_changes_{0};
  std::map<std::string, WindowEventHandler, std::less<>> window_events_;
  std::map<std::string, FileDragHandler, std::less<>> file_drags_;
  std::map<std::string, ScaleChangeHandler, std::less<>> scale_changes_;
  SavedFileHandler saved_files_;
};
}  // namespace pimbrel::platform
