#include "pet/bubble_headroom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pet/services.h"
#include "pet/stage_state.h"

namespace pimbrel::pet {
namespace {
int to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}
double clamp_request(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 220.0) : 0.0; }

// The work area of the monitor holding the window (the most of it), else of the primary one;
// the monitor itself where its work area is empty.
std::optional<platform::Rect> area_for(const std::vector<platform::MonitorInfo>& monitors, platform::Rect window) {
  const platform::MonitorInfo* best = nullptr;
  long long best_overlap = 0;
  for (const auto& m : monitors) {
    long long w = std::min(window.right(), m.rect.right()) - std::max(window.x, m.rect.x);
    long long h = std::min(window.bottom(), m.rect.bottom()) - std::max(window.y, m.rect.y);
    if (w > 0 && h > 0 && w * h > best_overlap) {
      best_overlap = w * h;
      best = &m;
    }
  }
  if (!best)
    for (const auto& m : monitors)
      if (m.primary) best = &m;
  if (!best) return std::nullopt;
  return best->work_area.empty() ? best->rect : best->work_area;
}
}  // namespace

Insets effective_headroom_insets(Insets in, int width, int height) {
  if (!in.any()) return {};
  Insets c{std::max(in.top, 0), std::max(in.left, 0), std::max(in.right, 0)};
  if (std::max(width - 32, 0) > c.left + c.right && std::max(height - 32, 0) > c.top) return c;
  return {};
}

platform::Rect base_box(platform::Rect w, Insets e) {
  return {w.x + e.left, w.y + e.top, std::max(1, w.w - e.left - e.right), std::max(1, w.h - e.top)};
}

OrderedJson to_json(const InsetsLog& l) {
  OrderedJson o;
  o["top"] = l.top;
  o["left"] = l.left;
  o["right"] = l.right;
  o["baseWidth"] = l.base_width;
  o["baseHeight"] = l.base_height;
  o["epoch"] = l.epoch;
  o["stale"] = l.stale;
  return o;
}

SideRoom split_side_room(int total, int room_left, int room_right) {
  room_left = std::max(room_left, 0);
  room_right = std::max(room_right, 0);
  long long sum = static_cast<long long>(room_left) + room_right;
  if (total < 1 || sum == 0) return {};
  total = static_cast<int>(std::min<long long>(total, sum));
  int half = total / 2;
  if (room_left < half) return {room_left, std::min(total - room_left, room_right)};
  int right = total - half;
  if (right > room_right) return {std::min(total - room_right, room_left), room_right};
  return {half, right};
}

Insets grant_headroom(platform::Rect base, std::optional<platform::Rect> area, int top_wanted, int total_wanted) {
  Insets g;
  int area_top = area ? area->y : 0;
  g.top = std::min(std::max(top_wanted, 0), std::max(base.y - area_top, 0));
  if (total_wanted >= 1) {
    int room_left = area ? std::max(base.x - area->x, 0) : 0;
    int room_right = area ? std::max(area->right() - base.right(), 0) : 0;
    SideRoom s = split_side_room(total_wanted, room_left, room_right);
    g.left = s.left;
    g.right = s.right;
  }
  return g;
}

// ---- state -----------------------------------------------------------------------------------

BubbleHeadroom::Snapshot BubbleHeadroom::read() const {
  std::lock_guard lock(mutex_);
  return s_;
}
Insets BubbleHeadroom::applied() const {
  std::lock_guard lock(mutex_);
  return s_.applied;
}
std::pair<std::uint64_t, bool> BubbleHeadroom::next_epoch() {
  std::lock_guard lock(mutex_);
  s_.epoch += 1;
  return {s_.epoch, s_.headroom_applied()};
}
std::uint64_t BubbleHeadroom::reset() {
  std::lock_guard lock(mutex_);
  s_.epoch += 1;
  s_.last = InsetsLog{};
  s_.last.epoch = s_.epoch;
  s_.applied = {};
  return s_.epoch;
}
bool BubbleHeadroom::store_if_epoch(std::uint64_t epoch, Insets applied, const InsetsLog& last) {
  std::lock_guard lock(mutex_);
  if (s_.epoch != epoch) return false;
  s_.applied = applied;
  s_.last = last;
  return true;
}
void BubbleHeadroom::refresh_base(std::uint64_t epoch, Insets applied, double bw, double bh) {
  std::lock_guard lock(mutex_);
  if (s_.epoch != epoch || !(s_.applied == applied)) return;
  s_.last.base_width = bw;
  s_.last.base_height = bh;
}
bool BubbleHeadroom::advance_with(std::uint64_t epoch, const InsetsLog& log) {
  std::lock_guard lock(mutex_);
  if (s_.epoch != epoch) return false;
  s_.epoch = epoch + 1;
  s_.last = log;
  s_.last.epoch = s_.epoch;
  return true;
}

// ---- operations ------------------------------------------------------------------------------

Result<InsetsLog> apply_bubble_headroom(Services& pet, double a, double b, std::optional<std::uint64_t> expected) {
  BubbleHeadroom::Snapshot before = pet.headroom.read();
  std::uint64_t e = before.epoch;
  if (expected && *expected != e) {
    InsetsLog out = before.last;
    out.epoch = e;
    out.stale = true;
    return out;
  }
  if (!pet.host.has_window(pet_label)) return fail("Pet window is closed");
  auto scale = pet.host.scale_factor(pet_label);
  double f = std::max(scale ? *scale : 1.0, 0.1);
  auto rect = pet.host.outer_rect(pet_label);
  if (!rect) return fail(rect.error());
  Insets trusted = effective_headroom_insets(before.applied, rect->w, rect->h);
  platform::Rect base = base_box(*rect, trusted);

  double a2 = clamp_request(a);
  double b2 = pet.stage.active() ? 0.0 : clamp_request(b);
  int top = to_i32(std::round(a2 * f)), total = to_i32(std::round(b2 * f));
  Insets granted = grant_headroom(base, area_for(pet.monitors.list(), *rect), top, total);
  double bw = base.w / f, bh = base.h / f;

  if (granted == before.applied && before.applied == trusted) {
    if (std::abs(before.last.base_width - bw) > 0.01 || std::abs(before.last.base_height - bh) > 0.01)
      pet.headroom.refresh_base(e, before.applied, bw, bh);
    return InsetsLog{before.applied.top / f, before.applied.left / f, before.applied.right / f, bw, bh, e, false};
  }

  platform::Rect grown{base.x - granted.left, base.y - granted.top, std::max(1, base.w + granted.left + granted.right),
                       std::max(1, base.h + granted.top)};
  if (!pet.host.set_position(pet_label, {grown.x, grown.y}) || !pet.host.set_size(pet_label, {grown.w, grown.h}))
    return fail("SetWindowPos failed while adjusting bubble headroom");

  Insets carried;
  if (granted.any()) {
    carried = granted;
    auto now = pet.host.outer_rect(pet_label);
    if (now && !(now->w == grown.w && now->h == grown.h)) {
      // The window manager gave another size: measure what the window really carries.
      Insets m;
      m.left = std::clamp(base.x - now->x, 0, std::max(now->w - base.w, 0));
      m.top = std::clamp(base.y - now->y, 0, std::max(now->h - base.h, 0));
      m.right = std::max(now->w - base.w - m.left, 0);
      carried = effective_headroom_insets(m, now->w, now->h);
    }
  }

  InsetsLog log{carried.top / f, carried.left / f, carried.right / f, bw, bh, 0, false};
  for (;;) {
    std::uint64_t now_epoch = pet.headroom.read().epoch;
    if (expected && *expected != now_epoch) {
      // The epoch moved on while the window changed. Its growth must not outlive the epoch
      // unrecorded: put the window back as it was and answer stale.
      (void)pet.host.set_position(pet_label, {rect->x, rect->y});
      (void)pet.host.set_size(pet_label, {rect->w, rect->h});
      InsetsLog out = pet.headroom.read().last;
      out.epoch = now_epoch;
      out.stale = true;
      return out;
    }
    log.epoch = now_epoch;
    if (pet.headroom.store_if_epoch(now_epoch, carried, log)) return log;
  }
}

void clear_bubble_headroom(Services& pet) { (void)apply_bubble_headroom(pet, 0, 0, std::nullopt); }

void drop_bubble_headroom(Services& pet) {
  auto [epoch, applied] = pet.headroom.next_epoch();
  (void)epoch;
  if (applied) (void)pet.on_main([&pet] {
    clear_bubble_headroom(pet);
    return true;
  });
}

void reset_bubble_headroom(Services& pet) {
  std::uint64_t epoch = pet.headroom.reset();
  pet.emit(pet_label, "zuno-bubble-headroom-reset", epoch);
}

void reset_bubble_headroom_after_move(Services& pet) {
  auto [epoch, applied] = pet.headroom.next_epoch();
  if (applied) (void)pet.on_main([&pet] {
    clear_bubble_headroom(pet);
    return true;
  });
  // NOTE: the clear does not move the epoch, so the page's reset names the epoch it now holds.
  pet.emit(pet_label, "zuno-bubble-headroom-reset", pet.headroom.read().epoch);
  (void)epoch;
}

Result<std::optional<InsetsLog>> reapply_bubble_headroom(Services& pet, std::uint64_t a) {
  BubbleHeadroom::Snapshot before = pet.headroom.read();
  if (before.epoch != a || !before.headroom_applied()) return std::optional<InsetsLog>{};
  auto r = apply_bubble_headroom(pet, before.last.top, before.last.left + before.last.right, a);
  if (!r) return fail(r.error());
  if (r->stale) return std::optional<InsetsLog>{};
  bool changed = std::abs(r->top - before.last.top) >= 0.5 || std::abs(r->left - before.last.left) >= 0.5 ||
                 std::abs(r->right - before.last.right) >= 0.5 || !(pet.headroom.applied() == before.applied);
  if (!changed) return std::optional<InsetsLog>{};
  if (!pet.headroom.advance_with(a, *r)) return std::optional<InsetsLog>{};
  InsetsLog out = *r;
  out.epoch = a + 1;
  return std::optional<InsetsLog>{out};
}

void sync_bubble_headroom(Services& pet) {
  if (!pet.headroom.read().headroom_applied()) return;
  auto got = pet.on_main([&pet] { return reapply_bubble_headroom(pet, pet.headroom.read().epoch); });
  if (!got || !*got || !**got) return;
  pet.emit(pet_label, "zuno-bubble-headroom-sync", to_json(***got));
}

std::uint32_t update_banner_height(bool open, std::optional<double> height_log) {
  if (!open) return 54;
  double h = height_log && std::isfinite(*height_log) ? std::round(*height_log) : 54;
  return static_cast<std::uint32_t>(std::clamp(h, 54.0, 240.0));
}
}  // namespace pimbrel::pet
