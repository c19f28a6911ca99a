#include "platform/fake/fake_desktop.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/threads.h"

namespace pimbrel::fake {

Desktop::Desktop() : main_thread_(std::this_thread::get_id()) {}

int Desktop::run() {
  for (;;) {
    run_posted();
    std::lock_guard lock(mutex_);
    if (quit_code_) return *quit_code_;
  }
}

void Desktop::serve_posts_during(std::function<void()> work) {
  std::atomic<bool> ended{false};
  std::jthread worker = threads::start_named("pimbrel-stop-servers", [&] {
    work();
    ended.store(true);
  });
  if (!worker.joinable()) return work();  // no thread to be had: stop here, as before
  while (!ended.load()) {
    if (run_posted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  run_posted();
}

void Desktop::quit(int code) {
  std::lock_guard lock(mutex_);
  quit_code_ = code;
}

void Desktop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

std::size_t Desktop::run_posted() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return count;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++count;
  }
}

std::size_t Desktop::pending_posts() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void Desktop::send(std::string_view label, std::string message) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(label), std::move(message)});
}

std::vector<SentMessage> Desktop::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void Desktop::clear_sent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

void Desktop::page_posts(std::string_view label, std::string_view message) {
  if (listener()) listener()->on_page_message(label, message);
}

bool Desktop::desktop_event(std::string_view label, platform::WindowEvent event) {
  bool taken = report_window_event(label, event);
  if (event == platform::WindowEvent::close_requested && !taken && find(label)) (void)close_window(label);
  return taken;
}

void Desktop::user_resizes(std::string_view label, platform::Size logical) {
  FakeWindow& w = window(label);
  const platform::WindowConfig& c = w.config;
  // The minimum wins over a maximum below it, as the window manager's size hints do.
  if (c.max_size_log) logical = {std::min(logical.w, c.max_size_log->w), std::min(logical.h, c.max_size_log->h)};
  if (c.min_size_log) logical = {std::max(logical.w, c.min_size_log->w), std::max(logical.h, c.min_size_log->h)};
  w.rect.w = static_cast<int>(std::lround(logical.w * w.scale));
  w.rect.h = static_cast<int>(std::lround(logical.h * w.scale));
  report_window_event(label, platform::WindowEvent::resized);
}

bool Desktop::drag_files(std::string_view label, platform::FileDragEvent::Kind kind, std::string uri_list) {
  return report_file_drag(label, {kind, std::move(uri_list)});
}

void Desktop::change_scale(std::string_view label, double scale) {
  window(label).scale = scale;
  report_scale_change(label);
}

FakeWindow* Desktop::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}
const FakeWindow* Desktop::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

FakeWindow& Desktop::window(std::string_view label) {
  auto* w = find(label);
  if (!w) throw std::out_of_range(fmt::format("fake desktop: no window '{}'", label));
  return *w;
}

#define PIMBREL_FIND_OR_FAIL(label)                                     \
  auto* w = find(label);                                                \
  if (!w) return fail(fmt::format("fake: no window '{}'", label));

Result<void> Desktop::open_window(const platform::WindowConfig& config) {
  note_window_change();
  if (find(config.label)) return fail(fmt::format("fake: window '{}' already exists", config.label));
  FakeWindow w;
  w.config = config;
  platform::Point at = config.position.value_or(platform::Point{next_x_, 100});
  next_x_ += 40;
  w.rect = {at.x, at.y, config.size_log.w, config.size_log.h};
  w.visible = config.visible;
  w.always_on_top = config.always_on_top;
  windows_.emplace(config.label, std::move(w));
  return {};
}

bool Desktop::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> Desktop::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Result<void> Desktop::close_window(std::string_view label) {
  note_window_change();
  PIMBREL_FIND_OR_FAIL(label)
  (void)w;
  windows_.erase(windows_.find(label));
  if (listener()) listener()->on_window_closed(label);
  return {};
}

Result<void> Desktop::set_visible(std::string_view label, bool visible) {
  note_window_change();
  PIMBREL_FIND_OR_FAIL(label)
  w->visible = visible;
  return {};
}

Result<void> Desktop::reveal(std::string_view label) {
  PIMBREL_FIND_OR_FAIL(label)
  w->held = false;
  return {};
}

Result<bool> Desktop::is_visible(std::string_view label) const {
  const auto* w = find(label);
  if (!w) return fail(fmt::format("fake: no window '{}'", label));
  return w->visible;
}

Result<void> Desktop::set_always_on_top(std::string_view label, bool on_top) {
  PIMBREL_FIND_OR_FAIL(label)
  w->always_on_top = on_top;
  return {};
}

Result<platform::Rect> Desktop::outer_rect(std::string_view label) const {
  const auto* w = find(label);
  if (!w) return fail(fmt::format("fake: no window '{}'", label));
  return w->rect;
}

Result<void> Desktop::set_position(std::string_view label, platform::Point p) {
  note_window_change();
  PIMBREL_FIND_OR_FAIL(label)
  w->rect.x = p.x;
  w->rect.y = p.y;
  return {};
}

Result<void> Desktop::set_size(std::string_view label, platform::Size s) {
  note_window_change();
  PIMBREL_FIND_OR_FAIL(label)
  w->rect.w = s.w;
  w->rect.h = s.h;
  return {};
}

Result<void> Desktop::set_title(std::string_view label, std::string_view title) {
  PIMBREL_FIND_OR_FAIL(label)
  w->config.title = std::string(title);
  return {};
}

Result<void> Desktop::set_size_bounds(std::string_view label, std::optional<platform::Size> min_log,
                                      std::optional<platform::Size> max_log) {
  PIMBREL_FIND_OR_FAIL(label)
  w->config.min_size_log = min_log;
  w->config.max_size_log = max_log;
  return {};
}

Result<double> Desktop::scale_factor(std::string_view label) const {
  const auto* w = find(label);
  if (!w) return fail(fmt::format("fake: no window '{}'", label));
  return w->scale;
}

Result<void> Desktop::focus(std::string_view label) {
  PIMBREL_FIND_OR_FAIL(label)
  ++w->focus_requests;
  return {};
}

Result<void> Desktop::evaluate_script(std::string_view label, std::string_view script) {
  PIMBREL_FIND_OR_FAIL(label)
  w->scripts.emplace_back(script);
  return {};
}

Result<void> Desktop::start_dragging(std::string_view label) {
  PIMBREL_FIND_OR_FAIL(label)
  ++w->drag_starts;
  return {};
}

Result<bool> Desktop::ignores_pointer(std::string_view label) const {
  const FakeWindow* w = find(label);
  if (!w) return fail("fake: no window");
  return w->input_region.has_value() && w->input_region->empty();
}

void Desktop::foreign_input_region(std::string_view label, std::optional<std::vector<platform::Rect>> rects) {
  window(label).input_region = std::move(rects);
  if (tells_shape_changes.load()) note_window_change();
}

Result<bool> Desktop::under_pointer(std::string_view label) const {
  const FakeWindow* w = find(label);
  if (!w) return fail("fake: no window");
  return w->under_pointer;
}

Result<void> Desktop::start_resize_dragging(std::string_view label, platform::ResizeEdge edge) {
  PIMBREL_FIND_OR_FAIL(label)
  if (w->refuse_resize_drag) return fail("the window manager did not start the resize");
  w->resize_drags.push_back(edge);
  return {};
}

Result<void> Desktop::do_set_input_region(std::string_view label, std::optional<std::span<const platform::Rect>> rects) {
  note_window_change();
  PIMBREL_FIND_OR_FAIL(label)
  if (rects) w->input_region = std::vector<platform::Rect>(rects->begin(), rects->end());
  else w->input_region.reset();
  return {};
}
#undef PIMBREL_FIND_OR_FAIL
}  // namespace pimbrel::fake
