// A deterministic in-memory desktop for tests: windows with rectangles and flags, posted work run
// on demand, every message sent to a page recorded, a clipboard, the stacking calls and the
// session's lock, sleep and display.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_session_signals.h"
#include "platform/fake/fake_stacking.h"

namespace pimbrel::fake {

struct FakeWindow {
  platform::WindowConfig config;
  platform::Rect rect;
  bool visible = true;
  bool held = false;  // opened held_until_drawn and not revealed yet
  bool always_on_top = false;
  double scale = 1.0;
  std::optional<std::vector<platform::Rect>> input_region;  // nullopt: whole window
  bool under_pointer = true;  // false: another window covers it where the pointer is
  int drag_starts = 0;
  int focus_requests = 0;
  std::vector<std::string> scripts;  // evaluated in its page, in order
  std::vector<platform::ResizeEdge> resize_drags;  // resize drags started, in order
  bool refuse_resize_drag = false;                // the window manager says no
};

struct SentMessage {
  std::string label;  // "" for every window
  std::string text;
};

class Desktop : public platform::Desktop, public platform::WindowHost {
public:
  Desktop();
  platform::WindowHost& windows() override { return *this; }
  platform::Clipboard* clipboard() override { return &clipboard_; }
  Clipboard& fake_clipboard() { return clipboard_; }
  platform::WindowStacking* stacking() override { return &stacking_; }
  Stacking& fake_stacking() { return stacking_; }
  platform::SessionPower* session_power() override { return &session_power_; }
  SessionPower& fake_session_power() { return session_power_; }

  // WindowHost
  int run() override;
  void serve_posts_during(std::function<void()> work) override;
  void quit(int code) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post(std::function<void()> fn) override;
  void send(std::string_view label, std::string message) override;
  Result<void> open_window(const platform::WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> close_window(std::string_view label) override;
  Result<void> set_visible(std::string_view label, bool visible) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<void> reveal(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, bool on_top) override;
  Result<platform::Rect> outer_rect(std::string_view label) const override;
  Result<void> set_position(std::string_view label, platform::Point physical) override;
  Result<void> set_size(std::string_view label, platform::Size physical) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_size_bounds(std::string_view label, std::optional<platform::Size> min_log,
                               std::optional<platform::Size> max_log) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<void> focus(std::string_view label) override;
  Result<void> evaluate_script(std::string_view label, std::string_view script) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<bool> ignores_pointer(std::string_view label) const override;
  Result<bool> under_pointer(std::string_view label) const override;
  bool counts_foreign_shape_changes() const override { return tells_shape_changes.load(); }
  Result<void> start_resize_dragging(std::string_view label, platform::ResizeEdge edge) override;

  // Test side.
  std::size_t run_posted();  // runs what was posted so far (and what that posts); returns the count
  std::size_t pending_posts() const;  // posted and not yet run
  FakeWindow& window(std::string_view label);
  std::vector<SentMessage> sent() const;
  void clear_sent();
  // Plays a message from a page, as the page bridge script would post it.
  void page_posts(std::string_view label, std::string_view message);
  // Plays what the desktop does to a window; true: its owner took it. A close request nobody
  // takes closes the window, as a window manager's close does.
  bool desktop_event(std::string_view label, platform::WindowEvent event);
  // The user drags the window's edge: the size is held to the window's bounds, then reported.
  void user_resizes(std::string_view label, platform::Size logical);
  // A drag of files from another program; false when the window takes no file drags.
  bool drag_files(std::string_view label, platform::FileDragEvent::Kind kind, std::string uri_list = "");
  // A page's download ended (written, or not: error set).
  void page_saved_file(std::string_view label, platform::SavedFile file) { report_saved_file(label, file); }
  // The window moves to a monitor of another scale.
  void change_scale(std::string_view label, double scale);
  // Whether this desktop tells of other programs' input shape changes (as an X server with the
  // SHAPE extension does); off, they go uncounted and readers must re-check.
  std::atomic<bool> tells_shape_changes{false};
  // Another program sets the window's input shape (nullopt: the whole window takes input).
  void foreign_input_region(std::string_view label, std::optional<std::vector<platform::Rect>> rects);

protected:
  Result<void> do_set_input_region(std::string_view label, std::optional<std::span<const platform::Rect>> rects) override;
private:
  FakeWindow* find(std::string_view label);
  const FakeWindow* find(std::string_view label) const;
  Clipboard clipboard_;
  Stacking stacking_;
  SessionPower session_power_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<SentMessage> sent_;
  std::optional<int> quit_code_;
  int next_x_ = 100;
};
}  // namespace pimbrel::fake
