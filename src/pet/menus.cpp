#include "pet/menus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/threads.h"
#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/window_configs.h"
#include "pet/window_state.h"
#include "platform/stacking.h"

namespace pimbrel::pet {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

platform::WindowConfig menu_window_config(double logical_w, double logical_h, bool layered) {
  platform::WindowConfig c = window_config(menu_label, layered);
  c.size_log = {rnd(logical_w), rnd(logical_h)};
  return c;
}

platform::WindowConfig studio_window_config(bool layered) { return window_config(studio_label, layered); }

// ---- Timer -----------------------------------------------------------------------------------

Timer::Timer(std::string name) : name_(std::move(name)) {
  thread_ = threads::start_named(name_, [this](std::stop_token stop) { loop(stop); });
}
Timer::~Timer() {
  thread_.request_stop();
  wake_.notify_all();
}
void Timer::arm(const std::string& key, std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_[key] = {Clock::now() + delay, std::move(job)};
  }
  wake_.notify_all();
}
std::size_t Timer::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}
void Timer::loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (jobs_.empty()) {
      wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
      continue;
    }
    auto next = std::ranges::min_element(jobs_, {}, [](const auto& kv) { return kv.second.first; });
    if (Clock::now() < next->second.first) {
      wake_.wait_until(lock, stop, next->second.first, [] { return false; });
      continue;
    }
    auto job = std::move(next->second.second);
    jobs_.erase(next);
    lock.unlock();
    if (job) job();
    lock.lock();
  }
}

// ---- Menus -----------------------------------------------------------------------------------

Menus::Menus(Services& pet, Hooks hooks, bool layered, Timings timings)
    : pet_(pet), hooks_(std::move(hooks)), layered_(layered), timings_(timings), timer_("pimbrel-menu-tmr") {}
Menus::~Menus() = default;

bool Menus::menu_open() const { return pet_.state.menu.open.load(); }
Clock::time_point Menus::hidden_at() const {
  std::lock_guard lock(pet_.state.menu.hidden_lock);
  return pet_.state.menu.hidden_at;
}
std::optional<std::pair<double, double>> Menus::remembered_size() const {
  std::lock_guard lock(size_mutex_);
  return size_;
}

std::optional<MenuGeometry> Menus::geometry_on_main(const std::optional<VisualBounds>& bounds) {
  if (!pet_.host.has_window(pet_label)) return std::nullopt;
  auto rect = pet_.host.outer_rect(pet_label);
  if (!rect) return std::nullopt;
  auto scale = pet_.host.scale_factor(pet_label);
  double s = scale ? *scale : 1.0;
  platform::Rect box = base_box(*rect, effective_headroom_insets(pet_.headroom.applied(), rect->w, rect->h));
  box.w = pet_.stage.width_without_stage(s, box.w);
  auto monitor = monitor_holding_most(*rect, pet_.monitors.list());
  std::optional<platform::Rect> work;
  if (monitor && !monitor->work_area.empty()) work = monitor->work_area;
  return geometry_beside({box, s, monitor ? std::optional(monitor->rect) : std::nullopt, work, bounds,
                          pet_.state.activities.fishing_active.load()});
}

std::optional<MenuGeometry> Menus::menu_geometry(const std::optional<VisualBounds>& bounds) {
  auto got = pet_.on_main([&] { return geometry_on_main(bounds); });
  return got ? *got : std::nullopt;
}

Result<void> Menus::show_context_menu(const std::optional<VisualBounds>& bounds, std::optional<platform::Point> point) {
  if (hooks_.dismiss_wardrobe) hooks_.dismiss_wardrobe();
  // Geometry, the build and the showing happen in one visit to the main thread, so the pet
  // cannot move between the measurement and the placement.
  enum class Step { done, no_geometry, busy };
  std::string build_error;
  auto ran = pet_.on_main([&]() -> Step {
    std::optional<MenuGeometry> g;
    if (point && pet_.host.has_window(pet_label)) {
      auto scale = pet_.host.scale_factor(pet_label);
      g = geometry_at_point(*point, pet_.monitors.list(), scale ? *scale : 1.0);
    } else {
      g = geometry_on_main(bounds);
    }
    if (!g) return Step::no_geometry;
    pet_.state.menu.generation.fetch_add(1);
    auto remembered = remembered_size();
    if (!pet_.host.has_window(menu_label)) {
      bool expected = false;
      if (!building_.compare_exchange_strong(expected, true)) return Step::busy;
      auto [w, h] = remembered.value_or(std::pair{g->logical_w, g->logical_h});
      auto built = pet_.host.open_window(menu_window_config(w, h, layered_));
      building_.store(false);
      if (!built) {
        build_error = built.error();
        log::line("open_context_menu", "failed to build menu window: " + build_error);
        return Step::done;
      }
    }
    {
      std::lock_guard lock(pet_.state.menu.shown_lock);
      pet_.state.menu.shown_at = Clock::now();
    }
    at_point_.store(point.has_value());
    pet_.state.menu.open.store(true);
    auto visible = pet_.host.is_visible(menu_label);
    if (!visible || !*visible) {
      auto ms = pet_.host.scale_factor(menu_label);
      double s = std::max(ms ? *ms : 1.0, 0.5);
      if (point && !remembered) {
        (void)pet_.host.set_position(menu_label, g->position);
        (void)pet_.host.set_size(menu_label, g->physical);
      } else {
        auto [w, h] = remembered.value_or(std::pair{g->logical_w, g->logical_h});
        (void)pet_.host.set_size(menu_label, {rnd(w * s), rnd(h * s)});
      }
      (void)pet_.host.set_position(menu_label, g->position);
    }
    (void)pet_.host.set_always_on_top(menu_label, true);
    (void)pet_.host.set_visible(menu_label, true);
    (void)pet_.host.focus(menu_label);
    if (point && pet_.stacking) {
      // After the show has been handled: the window manager maps the window first.
      pet_.host.post([this] {
        if (pet_.host.has_window(menu_label)) pet_.stacking->force_foreground_window(menu_label);
      });
    }
    return Step::done;
  });
  if (!ran) return fail("Pet window is closed");
  if (*ran == Step::no_geometry) return fail(std::string(no_menu_geometry));
  if (*ran == Step::busy) return {};
  if (!build_error.empty()) return fail(build_error);
  pet_.emit("", "zuno-menu-opened", nullptr);
  return {};
}

void Menus::mark_hidden_and_idle() {
  {
    std::lock_guard lock(pet_.state.menu.hidden_lock);
    pet_.state.menu.hidden_at = Clock::now();
  }
  pet_.state.menu.open.store(false);
  start_idle_close();
}

void Menus::hide_context_menu() {
  (void)pet_.on_main([this] {
    if (pet_.host.has_window(menu_label)) (void)pet_.host.set_visible(menu_label, false);
    return true;
  });
  if (hooks_.clear_wardrobe_keep_open) hooks_.clear_wardrobe_keep_open();
  pet_.state.pet.companion_pinned.store(false);
  mark_hidden_and_idle();
}

void Menus::start_idle_close() {
  std::uint64_t generation = pet_.state.menu.generation.fetch_add(1) + 1;
  timer_.arm("idle-close", timings_.idle_close, [this, generation] { idle_close(generation); });
}

void Menus::idle_close(std::uint64_t generation) {
  auto idle = [&] {
    return !pet_.state.menu.open.load() && !building_.load() && pet_.state.menu.generation.load() == generation;
  };
  if (!idle()) return;
  auto destroyed = pet_.on_main([&] { return destroy_if_idle(generation); });
  if (destroyed && *destroyed && hooks_.trim_memory)
    timer_.arm("trim", timings_.trim_after, [this] { hooks_.trim_memory(); });
}

bool Menus::destroy_if_idle(std::uint64_t generation) {
  if (pet_.state.menu.open.load() || building_.load() || pet_.state.menu.generation.load() != generation) return false;
  if (!pet_.host.has_window(menu_label)) return false;
  return pet_.host.close_window(menu_label).has_value();
}

bool Menus::on_menu_window_event(MenuWindowEvent event) {
  switch (event) {
  case MenuWindowEvent::resized: {
    auto rect = pet_.host.outer_rect(menu_label);
    if (!rect || rect->w < 320 || rect->h < 440) return false;
    auto scale = pet_.host.scale_factor(menu_label);
    double s = std::max(scale ? *scale : 1.0, 0.5);
    std::lock_guard lock(size_mutex_);
    size_ = std::pair{std::clamp(rect->w / s, 320.0, 960.0), std::clamp(rect->h / s, 440.0, 920.0)};
    return false;
  }
  case MenuWindowEvent::close_requested:
    pet_.host.post([this] {
      if (pet_.host.has_window(menu_label)) (void)pet_.host.set_visible(menu_label, false);
      mark_hidden_and_idle();
    });
    return true;
  case MenuWindowEvent::focus_gained:
    if (hooks_.clear_wardrobe_keep_open) hooks_.clear_wardrobe_keep_open();
    return false;
  case MenuWindowEvent::other: return false;
  }
  return false;
}

Result<void> Menus::begin_manual_resize(std::string dir) {
  auto frame = pet_.on_main([&]() -> std::optional<std::optional<Resize>> {
    if (!pet_.host.has_window(menu_label)) return std::nullopt;
    auto scale = pet_.host.scale_factor(menu_label);
    auto rect = pet_.host.outer_rect(menu_label);
    if (!scale || !rect) return std::optional<Resize>{};
    double s = std::max(*scale, 0.5);
    return std::optional<Resize>{Resize{dir, rect->x / s, rect->y / s, rect->w / s, rect->h / s}};
  });
  if (!frame || !*frame) return fail("menu window not found");
  if (!**frame) return fail("could not read menu window frame");
  std::lock_guard lock(resize_mutex_);
  resize_ = ***frame;
  return {};
}

void Menus::step_manual_resize(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  std::optional<Resize> r;
  {
    std::lock_guard lock(resize_mutex_);
    r = resize_;
  }
  if (!r) return;
  (void)pet_.on_main([&] {
    if (!pet_.host.has_window(menu_label)) return false;
    double x = r->x, y = r->y, w = r->w, h = r->h;
    if (r->dir.find("East") != std::string::npos) {
      w = std::clamp(r->w + dx, 320.0, 960.0);
    } else if (r->dir.find("West") != std::string::npos) {
      w = std::clamp(r->w - dx, 320.0, 960.0);
      x = r->x + (r->w - w);
    }
    if (r->dir.find("South") != std::string::npos) {
      h = std::clamp(r->h + dy, 440.0, 920.0);
    } else if (r->dir.find("North") != std::string::npos) {
      h = std::clamp(r->h - dy, 440.0, 920.0);
      y = r->y + (r->h - h);
    }
    {
      std::lock_guard lock(size_mutex_);
      size_ = std::pair{w, h};
    }
    auto scale = pet_.host.scale_factor(menu_label);
    double s = std::max(scale ? *scale : 1.0, 0.5);
    (void)pet_.host.set_position(menu_label, {rnd(x * s), rnd(y * s)});
    (void)pet_.host.set_size(menu_label, {rnd(w * s), rnd(h * s)});
    return true;
  });
}

void Menus::end_manual_resize() {
  std::lock_guard lock(resize_mutex_);
  resize_.reset();
}

void Menus::set_menu_open(bool open) { pet_.state.menu.open.store(open); }

void Menus::set_companion_pinned(bool pinned) {
  pet_.state.pet.companion_pinned.store(pinned);
  pet_.emit(menu_label, "tovuna-companion-pin-state", pinned);
}

void Menus::navigate(const Json& payload) {
  pet_.emit(menu_label, "tovuna-companion-nav", payload);
  pet_.emit(menu_label, "tovuna-companion-navigate", payload);
}

Result<void> Menus::show_companion_panel(std::optional<std::string> tab, std::optional<std::string> peer,
                                         std::optional<bool> pinned) {
  if (pinned) pet_.state.pet.companion_pinned.store(*pinned);
  auto shown = show_context_menu(std::nullopt, std::nullopt);
  if (!shown) return shown;
  Json payload = {{"tab", tab.value_or("friends")},
                  {"peerId", peer ? Json(*peer) : Json(nullptr)},
                  {"pinned", pet_.state.pet.companion_pinned.load()}};
  navigate(payload);
  renavigate(std::move(payload), Clock::now() + timings_.page_wait);
  return {};
}

// A page still loading misses the first navigation; the second comes once it listens. A new
// panel's page listens only after it has read the settings and the cats, which takes seconds on a
// busy machine: until then (or until the wait is over) the second one waits.
void Menus::renavigate(Json payload, Clock::time_point until) {
  timer_.arm("companion-nav", timings_.renavigate, [this, payload = std::move(payload), until]() mutable {
    if (hooks_.listens && !hooks_.listens(menu_label, "tovuna-companion-navigate") && Clock::now() < until)
      return renavigate(std::move(payload), until);
    navigate(payload);
  });
}

Result<void> Menus::open_cat_studio() {
  auto opened = pet_.on_main([this]() -> Result<bool> {
    if (pet_.host.has_window(studio_label)) {
      (void)pet_.host.set_visible(studio_label, true);
      (void)pet_.host.focus(studio_label);
      return true;
    }
    auto built = pet_.host.open_window(studio_window_config(layered_));
    if (!built) return fail(built.error());
    (void)pet_.host.set_visible(studio_label, true);
    (void)pet_.host.focus(studio_label);
    return false;
  });
  if (!opened) return fail(std::string(studio_failed) + "Pet window is closed");
  if (!*opened) return fail(std::string(studio_failed) + opened->error());
  if (**opened) pet_.emit(studio_label, "tovuna-cat-studio-opened", nullptr);
  return {};
}

void Menus::close_cat_studio() {
  (void)pet_.on_main([this] {
    if (pet_.host.has_window(studio_label)) (void)pet_.host.close_window(studio_label);
    return true;
  });
}
}  // namespace pimbrel::pet
