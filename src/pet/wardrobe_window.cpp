#include "pet/wardrobe_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/text.h"
#include "core/threads.h"
#include "pet/bubble_headroom.h"
#include "pet/popup_geometry.h"
#include "pet/services.h"
#include "pet/stage_state.h"
#include "pet/window_configs.h"
#include "pet/window_state.h"

namespace pimbrel::pet {
namespace {

std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}
}  // namespace

Result<std::optional<VisualBounds>> parse_visual_bounds_arg(const Json* value) {
  if (!value || value->is_null()) return std::optional<VisualBounds>();
  if (value->is_array()) {
    if (value->size() != 2) return fail(fmt::format("invalid length {}, expected struct VisualHorizontalBounds with 2 elements", value->size()));
    auto l = number((*value)[0]), r = number((*value)[1]);
    if (!l || !r) return fail("invalid type: expected f64 in struct VisualHorizontalBounds");
    return std::optional<VisualBounds>(VisualBounds{*l, *r});
  }
  if (!value->is_object()) return fail("invalid type: expected struct VisualHorizontalBounds");
  auto l = value->find("left"), r = value->find("right");
  if (l == value->end()) return fail("missing field `left` of struct VisualHorizontalBounds");
  if (r == value->end()) return fail("missing field `right` of struct VisualHorizontalBounds");
  auto lv = number(*l), rv = number(*r);
  if (!lv || !rv) return fail("invalid type: expected f64 in struct VisualHorizontalBounds");
  return std::optional<VisualBounds>(VisualBounds{*lv, *rv});
}

PanelGeometry side_panel_geometry(const PanelInputs& in) {
  const double s = in.scale > 0 && std::isfinite(in.scale) ? in.scale : 1.0;
  std::optional<platform::Rect> work;
  if (in.work_area && !in.work_area->empty()) work = in.work_area;
  const pet::MenuGeometry g = pet::geometry_beside({in.pet_box, s, std::nullopt, work, in.bounds, in.fishing});
  return {{pet::rnd(g.logical_w), pet::rnd(g.logical_h)}, g.position, g.physical};
}

platform::Rect usable_area(const platform::MonitorInfo& monitor, double scale) {
  if (!monitor.work_area.empty()) return monitor.work_area;
  const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;
  platform::Rect r = monitor.rect;
  r.h = std::max(r.h - pet::rnd(46 * s), 320);
  return r;
}

std::optional<PanelGeometry> panel_beside_pet(pet::Services& p, const std::optional<VisualBounds>& bounds) {
  if (!p.host.has_window(pet::pet_label)) return std::nullopt;
  auto rect = p.host.outer_rect(pet::pet_label);
  if (!rect || rect->w <= 0 || rect->h <= 0) return std::nullopt;
  auto scale = p.host.scale_factor(pet::pet_label);
  const double s = scale && *scale > 0 ? *scale : 1.0;
  platform::Rect box = pet::base_box(*rect, pet::effective_headroom_insets(p.headroom.applied(), rect->w, rect->h));
  box.w = p.stage.width_without_stage(s, box.w);
  // The monitor holding most of the pet window, else the primary one.
  const auto monitors = p.monitors.list();
  const platform::MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors) {
    const std::int64_t w = std::min(rect->right(), m.rect.right()) - std::max(rect->x, m.rect.x);
    const std::int64_t h = std::min(rect->bottom(), m.rect.bottom()) - std::max(rect->y, m.rect.y);
    if (w > 0 && h > 0 && w * h > best_area) best = &m, best_area = w * h;
  }
  if (!best)
    for (const auto& m : monitors)
      if (m.primary) best = &m;
  std::optional<platform::Rect> work;
  if (best) work = usable_area(*best, s);
  return side_panel_geometry({box, work, s, bounds, p.state.activities.fishing_active.load()});
}

bool is_ime_window_class(std::string_view class_name) {
  if (class_name.empty()) return false;
  const std::string n = text::ascii_lower(class_name);
  if (n == "ime" || n == "default ime" || n == "msctfime ui" || n == "cicerouiwndframe") return true;
  for (std::string_view p : {"sopy_", "microsoft.ime.", "ime_"})
    if (n.starts_with(p)) return true;
  for (std::string_view part : {"sogou", "baiduime", "wetype", "qqpinyin", "iflyime", "candidatewindow", "imecandidate"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

platform::WindowConfig WardrobeWindow::window_config(platform::Size logical, bool layered) {
  platform::WindowConfig c = pet::window_config(wardrobe_label, layered);
  c.size_log = logical;
  return c;
}

WardrobeWindow::WardrobeWindow(Services services) : s_(std::move(services)) {
  timer_thread_ = threads::start_named("wardrobe-destroy", [this](std::stop_token st) { timer(st); });
}

WardrobeWindow::~WardrobeWindow() {
  timer_thread_.request_stop();
  timer_wake_.notify_all();
}

std::optional<PanelGeometry> WardrobeWindow::measure(const std::optional<VisualBounds>& bounds) const {
  if (s_.geometry) return s_.geometry(bounds);
  return s_.host->post_and_wait([&]() -> std::optional<PanelGeometry> {
    auto rect = s_.host->outer_rect("main");
    if (!rect || rect->w <= 0 || rect->h <= 0) return std::nullopt;
    auto scale = s_.host->scale_factor("main");
    return side_panel_geometry({*rect, std::nullopt, scale ? *scale : 1.0, bounds, s_.state->activities.fishing_active.load()});
  });
}

Result<void> WardrobeWindow::open(const std::optional<VisualBounds>& bounds) {
  if (s_.hide_context_menu) s_.hide_context_menu();
  auto geometry = measure(bounds);
  if (!geometry) return fail(std::string(no_geometry_message));
  s_.state->wardrobe.generation.fetch_add(1);

  platform::WindowHost& host = *s_.host;
  if (!host.post_and_wait([&] { return host.has_window(wardrobe_label); })) {
    if (building_.exchange(true)) return {};  // another open builds it and shows it
    Result<void> built = host.post_and_wait([&]() -> Result<void> {
      if (host.has_window(wardrobe_label)) return {};
      return host.open_window(window_config(geometry->logical, s_.layered));
    });
    building_.store(false);
    if (!built) {
      log::line("open_wardrobe_window", fmt::format("failed to build wardrobe window: {}", built.error()));
      return fail(built.error());
    }
  }
  {
    std::lock_guard g(s_.state->wardrobe.shown_lock);
    s_.state->wardrobe.shown_at = std::chrono::steady_clock::now();
  }
  s_.state->wardrobe.open.store(true);
  Result<void> shown = host.post_and_wait([&]() -> Result<void> {
    (void)host.set_size(wardrobe_label, geometry->physical);
    (void)host.set_position(wardrobe_label, geometry->position);
    (void)host.set_always_on_top(wardrobe_label, true);
    if (auto v = host.set_visible(wardrobe_label, true); !v) return v;
    (void)host.focus(wardrobe_label);
    return {};
  });
  if (!shown) log::line("open_wardrobe_window", shown.error());
  if (s_.emit) s_.emit("zuno-wardrobe-opened", nullptr);
  return {};
}

void WardrobeWindow::dismiss() {
  s_.host->post_and_wait([&] {
    if (s_.host->has_window(wardrobe_label)) (void)s_.host->set_visible(wardrobe_label, false);
  });
  s_.state->wardrobe.open.store(false);
  hold_.store(false);
  schedule_destroy(s_.state->wardrobe.generation.fetch_add(1) + 1);
}

void WardrobeWindow::reposition() {
  platform::WindowHost& host = *s_.host;
  const bool shown = host.post_and_wait([&] {
    if (!host.has_window(wardrobe_label)) return false;
    auto visible = host.is_visible(wardrobe_label);
    return visible && *visible;
  });
  if (!shown) return;
  auto geometry = measure(std::nullopt);
  if (!geometry) return;
  host.post_and_wait([&] {
    if (!host.has_window(wardrobe_label)) return;
    (void)host.set_size(wardrobe_label, geometry->physical);
    (void)host.set_position(wardrobe_label, geometry->position);
  });
}

bool WardrobeWindow::on_window_event(WindowEvent event) {
  switch (event) {
    case WindowEvent::focus_gained: hold_.store(false); return false;
    case WindowEvent::focus_lost:
      if (hold_.load() || since_opened() < focus_grace) return false;
      s_.host->post([this] { close_on_focus_loss(); });
      return false;
    case WindowEvent::close_requested:
      s_.host->post([this] { dismiss(); });
      return true;
    case WindowEvent::other: return false;
  }
  return false;
}

void WardrobeWindow::close_on_focus_loss() {
  if (!s_.state->wardrobe.open.load() || hold_.load() || since_opened() < focus_grace) return;
  if (s_.host->has_window(wardrobe_label) && s_.foreground) {
    if (auto fg = s_.foreground(); fg && (fg->wardrobe_or_child || is_ime_window_class(fg->class_name))) return;
  }
  hide_and_schedule_destroy();
}

void WardrobeWindow::hide_and_schedule_destroy() {
  if (s_.host->has_window(wardrobe_label)) (void)s_.host->set_visible(wardrobe_label, false);
  s_.state->wardrobe.open.store(false);
  schedule_destroy(s_.state->wardrobe.generation.fetch_add(1) + 1);
}

std::chrono::steady_clock::duration WardrobeWindow::since_opened() const {
  std::lock_guard g(s_.state->wardrobe.shown_lock);
  return std::chrono::steady_clock::now() - s_.state->wardrobe.shown_at;
}

void WardrobeWindow::schedule_destroy(std::uint64_t generation) {
  {
    std::lock_guard g(timer_mutex_);
    pending_ = {std::chrono::steady_clock::now() + s_.destroy_after, generation};
  }
  timer_wake_.notify_all();
}

void WardrobeWindow::timer(std::stop_token st) {
  std::unique_lock lock(timer_mutex_);
  while (!st.stop_requested()) {
    if (!pending_) {
      timer_wake_.wait(lock, st, [&] { return pending_.has_value(); });
      continue;
    }
    auto [when, generation] = *pending_;
    if (timer_wake_.wait_until(lock, st, when, [&] { return !pending_ || pending_->first != when; })) continue;
    if (st.stop_requested()) break;
    pending_.reset();
    const std::uint64_t g = generation;
    if (!s_.state->wardrobe.open.load() && !building_.load() && s_.state->wardrobe.generation.load() == g)
      s_.host->post([this, g] { destroy_on_main(g); });
  }
}

void WardrobeWindow::destroy_on_main(std::uint64_t generation) {
  if (s_.state->wardrobe.open.load() || building_.load() || s_.state->wardrobe.generation.load() != generation) return;
  if (s_.host->has_window(wardrobe_label)) (void)s_.host->close_window(wardrobe_label);
}
}  // namespace pimbrel::pet
