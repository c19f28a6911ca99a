#include "pet/handover_stage.h"

#include <algorithm>
#include <cmath>

#include "pet/bubble_headroom.h"
#include "pet/services.h"
#include "pet/window_size.h"
#include "pet/window_state.h"
#include "settings/settings_rules.h"

namespace pimbrel::pet {

int stage_extra_width(double settings_scale, double g, int work_right, int window_right) {
  double p = std::round(settings::normalize_scale(settings_scale) * 470 * g);
  long long cap = p <= 0 ? 0 : static_cast<long long>(std::min(p, 4294967295.0));
  long long room = static_cast<long long>(work_right) - window_right;
  if (room < 0) return 0;
  return static_cast<int>(std::min(room, cap));
}

namespace {
Result<void> restore_window_size_after_stage(Services& pet, const StageBounds& saved) {
  auto g = pet.host.scale_factor(pet_label);
  if (!g) return fail(g.error());
  int w = std::max(static_cast<int>(std::lround(saved.base_width * *g)), 1);
  auto rect = pet.host.outer_rect(pet_label);
  int h = rect ? rect->h : std::max(static_cast<int>(std::lround(saved.base_height * *g)), 1);
  if (saved.width == saved.base_width) {
    if (!rect || rect->w <= w + 4) return {};
  }
  return pet.host.set_size(pet_label, {w, h});
}

// The work area of the monitor holding the window (containing its centre, else overlapping).
std::optional<platform::MonitorInfo> monitor_of(const std::vector<platform::MonitorInfo>& monitors, platform::Rect r) {
  platform::Point c{r.x + r.w / 2, r.y + r.h / 2};
  for (const auto& m : monitors)
    if (m.rect.contains(c)) return m;
  for (const auto& m : monitors)
    if (std::min(r.right(), m.rect.right()) > std::max(r.x, m.rect.x) && std::min(r.bottom(), m.rect.bottom()) > std::max(r.y, m.rect.y))
      return m;
  return std::nullopt;
}
}  // namespace

Result<StageBounds> apply_stage_request(Services& pet, std::uint64_t n) {
  HandoverStage::Snapshot before;
  switch (pet.stage.begin(n, before)) {
    case HandoverStage::Begin::same_stage: return before.saved;
    case HandoverStage::Begin::ended: return fail("Stage request has ended");
    case HandoverStage::Begin::proceed: break;
  }
  if (!pet.host.has_window(pet_label)) return fail("Pet window is closed");
  if (before.active) {
    if (auto restored = restore_window_size_after_stage(pet, before.saved); !restored) return fail(restored.error());
    pet.stage.mark_inactive();
  }
  auto [epoch, applied] = pet.headroom.next_epoch();
  (void)epoch;
  if (applied) clear_bubble_headroom(pet);
  pet.emit(pet_label, "zuno-bubble-headroom-reset", pet.headroom.read().epoch);

  if (pet.state.pet.dragging.load()) return fail("Pet is being dragged");
  if (pet.state.activities.fishing_active.load()) return fail("Handover is disabled while fishing");
  settings::AppSettings s = pet.settings.current();
  if (!s.zam_bo_handover) return fail("Handover animation is disabled");

  platform::Size base = pet_window_size(s.keyboard_layout, s.scale);
  auto g_read = pet.host.scale_factor(pet_label);
  if (!g_read) return fail(g_read.error());
  auto rect = pet.host.outer_rect(pet_label);
  if (!rect) return fail(rect.error());
  double g = *g_read;
  double G = std::isfinite(g) && g > 0.1 ? g : 1.0;
  int bwp = std::max(static_cast<int>(std::lround(std::max(base.w, 60) * G)), 1);
  int bhp = std::max(static_cast<int>(std::lround(std::max(base.h, 60) * G)), 1);
  int k = (rect->w >= 1 && rect->w <= bwp + 8) ? rect->w : bwp;
  int j = (rect->h >= 1 && rect->h <= bhp + 8) ? rect->h : bhp;

  auto monitor = monitor_of(pet.monitors.list(), *rect);
  if (!monitor) return fail("No pet monitor");
  platform::Rect work = monitor->work_area.empty() ? monitor->rect : monitor->work_area;
  int extra = stage_extra_width(s.scale, g, work.right(), rect->x + k);
  long long kk = static_cast<long long>(k) + extra;
  int k2 = kk > 2147483647 ? 2147483647 : static_cast<int>(kk);
  StageBounds bounds{k / g, j / g, k2 / g, j / g, 0, 0};
  if (extra == 0 && k2 == rect->w) return bounds;
  if (k2 != rect->w || j != rect->h)
    if (auto sized = pet.host.set_size(pet_label, {k2, j}); !sized) return fail(sized.error());
  pet.stage.mark_active(n, bounds);
  return bounds;
}

Result<void> finish_handover_stage_now(Services& pet, std::uint64_t n, bool emit) {
  auto saved = pet.stage.end(n);
  if (!saved) return {};
  if (pet.host.has_window(pet_label))
    if (auto restored = restore_window_size_after_stage(pet, *saved); !restored) return fail(restored.error());
  pet.stage.mark_inactive();
  if (emit) {
    Json payload;
    payload["stageId"] = n;
    pet.emit(pet_label, "zuno-handover-stage-cancelled", payload);
  }
  return {};
}

Result<void> finish_handover_stage(Services& pet, std::uint64_t n, bool emit) {
  auto r = pet.on_main([&pet, n, emit] { return finish_handover_stage_now(pet, n, emit); });
  if (!r) return fail("Pet window is closed");
  return *r;
}

void cancel_handover_stage(Services& pet) {
  auto snap = pet.stage.read();
  if (snap.active) (void)finish_handover_stage(pet, snap.active_id, true);
}

void ensure_pet_window_width(Services& pet) {
  if (pet.stage.active() || !pet.host.has_window(pet_label)) return;
  auto g = pet.host.scale_factor(pet_label);
  auto rect = pet.host.outer_rect(pet_label);
  if (!g || !rect) return;
  settings::AppSettings s = pet.settings.current();
  platform::Size base = pet_window_size(s.keyboard_layout, s.scale);
  int bw = std::max(static_cast<int>(std::lround(base.w * *g)), 1), bh = std::max(static_cast<int>(std::lround(base.h * *g)), 1);
  Insets applied = pet.headroom.applied();
  int target = bw + std::max(applied.left, 0) + std::max(applied.right, 0);
  if (rect->w > target + 16) (void)pet.host.set_size(pet_label, {target, std::max(rect->h, bh)});
}
}  // namespace pimbrel::pet
