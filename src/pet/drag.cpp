#include "pet/drag.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/threads.h"
#include "input/input_state.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/windows_display.h"
#include "pet/window_state.h"

namespace pimbrel::pet {
namespace {
int round_sat(double v) {
  double r = std::round(v);
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}
const platform::MonitorInfo* monitor_containing(const std::vector<platform::MonitorInfo>& ms, platform::Point p) {
  for (const auto& m : ms)
    if (m.rect.contains(p)) return &m;
  return nullptr;
}
platform::Rect area_of(const platform::MonitorInfo& m) { return m.work_area.empty() ? m.rect : m.work_area; }

// A panel left open beside the cat would stay behind where the cat was.
void dismiss_open_wardrobe(Services& pet) {
  if (!pet.state.wardrobe.open.load() || !pet.dismiss_wardrobe) return;
  (void)pet.on_main([&pet] {
    pet.dismiss_wardrobe();
    return true;
  });
}
}  // namespace

DragGeometry drag_geometry(platform::Rect w, Insets applied, platform::Point start) {
  DragGeometry g;
  g.insets = effective_headroom_insets(applied, w.w, w.h);
  g.bw = std::max(w.w - g.insets.left - g.insets.right, 1);
  g.bh = std::max(w.h - g.insets.top, 1);
  g.ox = w.x + g.insets.left - start.x;
  g.oy = w.y + g.insets.top - start.y;
  g.a = round_sat(0.17 * g.bh);
  g.b = round_sat(0.28 * g.bw);
  g.c = round_sat(0.56 * g.bh);
  g.peek_t = round_sat(0.24 * g.bw);
  g.peek_t_near = std::min(round_sat(0.08 * g.bw), g.peek_t);
  return g;
}

platform::Point clamp_base_position(const DragGeometry& g, platform::Point p, platform::Rect vs) {
  long long lo_x = static_cast<long long>(vs.x) - g.b;
  long long hi_x = std::max(lo_x, static_cast<long long>(vs.x) + std::max(vs.w, 320) + g.b - g.bw);
  long long lo_y = static_cast<long long>(vs.y) - g.a;
  long long hi_y = std::max(lo_y, static_cast<long long>(vs.y) + std::max(vs.h, 240) - g.c);
  long long bx = std::clamp(static_cast<long long>(p.x) + g.ox, lo_x, hi_x);
  long long by = std::clamp(static_cast<long long>(p.y) + g.oy, lo_y, hi_y);
  return {static_cast<int>(bx), static_cast<int>(by)};
}

std::string_view candidate_edge(const DragGeometry& g, platform::Point base, platform::Point p, platform::Rect area, bool fishing) {
  if (fishing) return "none";
  bool near_side = p.x - area.x < 120 || area.right() - p.x < 120;
  bool near_end = p.y - area.y < 120 || area.bottom() - p.y < 120;
  if (near_side && near_end) return "none";
  int left_over = area.x - base.x;
  if (left_over >= (p.x <= area.x + 8 ? g.peek_t_near : g.peek_t)) return "left";
  int right_over = base.x + g.bw - area.right();
  if (right_over >= (p.x >= area.right() - 8 ? g.peek_t_near : g.peek_t)) return "right";
  return "none";
}

std::optional<std::string> PreviewHold::step(std::string_view candidate, std::uint64_t now) {
  if (start_ != "none") {
    if (candidate == "none") start_ = "none";
    else if (candidate == start_) candidate = "none";
  }
  if (candidate == "none") {
    pending_ = "none";
    if (preview_ == "none") return std::nullopt;
    preview_ = "none";
    return preview_;
  }
  if (candidate != pending_) {
    pending_ = std::string(candidate);
    pending_since_ = now;
  }
  if (pending_ != preview_ && now - pending_since_ >= 200) {
    preview_ = pending_;
    return preview_;
  }
  return std::nullopt;
}

bool is_pen_input_active(std::uint64_t now, std::uint64_t pen, std::uint64_t mouse) {
  if (pen == 0 || now < pen || now - pen > 6000) return false;
  return !(mouse > pen && mouse - pen > 900);
}

bool run_native_drag(Services& pet, DragRequest req) {
  bool expected = false;
  if (!pet.native_drag_running.compare_exchange_strong(expected, true)) {
    if (req.from_watcher) return false;
    while (pet.native_drag_running.load() && !pet.quitting())
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    return true;
  }
  pet.edge_snapped.store(false);
  cancel_handover_stage(pet);
  auto clear = [&pet] { pet.native_drag_running.store(false); };

  auto rect = pet.on_main([&pet] { return pet.host.outer_rect(pet_label); });
  if (!rect || !*rect) {
    clear();
    return false;
  }
  platform::Point start = req.start;
  auto ptr = pet.monitors.pointer();
  if (!req.from_watcher) {
    if (!ptr) {
      clear();
      return false;
    }
    start = ptr->position;
  }
  bool hook_down = pet.input.left_button_down.load();
  bool primary = ptr && ptr->primary_down;
  bool middle_mode = ptr && ptr->middle_down && !primary && !hook_down;
  if (!middle_mode && !primary && !hook_down) {
    clear();
    if (req.from_watcher) return false;
    return !is_pen_input_active(input::monotonic_ms(), pet.input.last_pen_input_ms.load(), pet.input.last_mouse_input_ms.load());
  }

  dismiss_open_wardrobe(pet);
  DragGeometry g = drag_geometry(**rect, pet.headroom.applied(), start);
  pet.state.pet.dragging.store(true);
  if (req.from_watcher) pet.emit("", "zuno-native-drag", true);
  std::string start_edge = pet.peek_edge();
  pet.set_peek_edge("none");
  if (start_edge != "none") pet.emit("", "zuno-peek-edge", "none");
  pet.set_peek_preview("none");
  PreviewHold hold(start_edge);

  std::vector<platform::MonitorInfo> monitors = pet.monitor_list();
  platform::Rect vs = platform::virtual_screen(monitors);
  std::optional<platform::Point> last_pos;
  bool seen_down = primary;
  bool abandoned = false, first_move = true;
  std::uint64_t began = input::monotonic_ms();
  for (;;) {
    if (pet.state.activities.pause_guard.load() || pet.quitting()) break;
    std::uint64_t now = input::monotonic_ms();
    if (now - began > max_drag_ms) break;
    auto p = pet.monitors.pointer();
    if (p) {
      if (middle_mode) {
        if (!p->middle_down) break;
      } else if (p->primary_down) {
        seen_down = true;
      } else if (seen_down || !pet.input.left_button_down.load()) {
        break;
      }
      platform::Point base = clamp_base_position(g, p->position, vs);
      platform::Point to{base.x - g.insets.left, base.y - g.insets.top};
      if (!last_pos || !(*last_pos == to)) {
        auto moved = pet.on_main([&pet, to] { return pet.host.set_position(pet_label, to).has_value(); });
        if (!moved) break;
        if (!*moved && first_move && !req.from_watcher) {
          abandoned = true;
          break;
        }
        first_move = false;
        last_pos = to;
      }
      const platform::MonitorInfo* m = monitor_containing(monitors, p->position);
      platform::Rect area = m ? area_of(*m) : !monitors.empty() ? area_of(monitors.front()) : vs;
      std::string_view cand = candidate_edge(g, base, p->position, area, pet.state.activities.fishing_active.load());
      if (auto shown = hold.step(cand, now)) {
        pet.set_peek_preview(*shown);
        pet.emit("", "zuno-peek-preview", *shown);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }

  if (!abandoned) {
    if (req.from_watcher) {
      update_peek_edge(pet);
      pet.edge_snapped.store(true);
    } else if (g.insets.any()) {
      if (pet.state.activities.fishing_active.load() || pet.peek_preview() == "none") sync_bubble_headroom(pet);
      else reset_bubble_headroom_after_move(pet);
    }
  }
  if (req.from_watcher) pet.emit("", "zuno-native-drag", false);
  pet.state.pet.dragging.store(false);
  clear();
  if (abandoned) return false;
  save_pet_position(pet);
  return true;
}

std::string update_peek_edge(Services& pet) {
  std::string taken = pet.peek_preview();
  pet.set_peek_preview("none");
  pet.emit("", "zuno-peek-preview", "none");
  auto commit = [&pet](const std::string& edge) {
    pet.set_peek_edge(edge);
    pet.emit("", "zuno-peek-edge", edge);
  };
  if (pet.state.activities.fishing_active.load()) {
    commit("none");
    sync_bubble_headroom(pet);
    return "none";
  }
  auto positive_request = [&pet] {
    auto s = pet.headroom.read();
    return s.applied.any() || s.last.top > 0 || s.last.left > 0 || s.last.right > 0;
  };
  if (taken != "none") {
    auto pointer = pet.monitors.pointer();
    (void)pet.on_main([&] {
      auto rect = pet.host.outer_rect(pet_label);
      if (!rect) return false;
      platform::Rect base = base_box(*rect, effective_headroom_insets(pet.headroom.applied(), rect->w, rect->h));
      platform::Point centre{base.x + base.w / 2, base.y + base.h / 2};
      platform::Point ref = pointer ? pointer->position : centre;
      auto monitors = pet.monitors.list();
      const platform::MonitorInfo* m = monitor_containing(monitors, ref);
      if (!m) m = monitor_containing(monitors, centre);
      if (!m)
        for (const auto& each : monitors)
          if (each.primary) m = &each;
      if (!m) return false;
      platform::Rect area = area_of(*m);
      int top = std::clamp(base.y, area.y, std::max(area.y, area.bottom() - base.h));
      int left = taken == "left" ? area.x : area.right() - base.w;
      if (positive_request()) reset_bubble_headroom_after_move(pet);
      (void)pet.host.set_position(pet_label, {left, top});
      return true;
    });
  }
  commit(taken);
  if (taken != "none") {
    if (positive_request()) reset_bubble_headroom_after_move(pet);
  } else {
    sync_bubble_headroom(pet);
  }
  return taken;
}

void set_dragging(Services& pet, bool dragging) {
  if (dragging) {
    cancel_handover_stage(pet);
    dismiss_open_wardrobe(pet);
  }
  if (!dragging && pet.native_drag_running.load()) return;
  pet.state.pet.dragging.store(dragging);
}

void set_peek_edge_command(Services& pet, std::string_view edge) {
  cancel_handover_stage(pet);
  std::string_view e = normalize_edge(edge);
  pet.set_peek_preview("none");
  pet.set_peek_edge(e);
  pet.emit("", "zuno-peek-preview", "none");
  pet.emit("", "zuno-peek-edge", std::string(e));
}

std::string sync_peek_edge_after_drag(Services& pet) {
  if (pet.edge_snapped.exchange(false)) return pet.peek_edge();
  return update_peek_edge(pet);
}
}  // namespace pimbrel::pet
