#include "pet/windows_display.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/threads.h"
#include "input/input_state.h"
#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/window_state.h"
#include "platform/foreground.h"
#include "settings/settings_rules.h"

namespace pimbrel::pet {
namespace {
int round_u32(double v) {
  // NOTE: the margins and sizes are unsigned on the wire; a negative product counts as 0 and a
  // huge one saturates at the largest int (no window gets that large anyway).
  if (!(v > 0)) return 0;
  double r = std::round(v);
  return r >= 2147483647.0 ? 2147483647 : static_cast<int>(r);
}
}  // namespace

std::vector<DisplayInfo> list_displays(const std::vector<platform::MonitorInfo>& monitors) {
  std::vector<DisplayInfo> out;
  for (const auto& m : monitors) {
    if (m.id.empty()) continue;
    DisplayInfo d{m.id, m.name, m.work_area.empty() ? m.rect : m.work_area, m.scale, m.primary};
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.area.x != b.area.x) return a.area.x < b.area.x;
    return a.area.y < b.area.y;
  });
  return out;
}

std::optional<DisplayInfo> find_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& id) {
  if (displays.empty()) return std::nullopt;
  if (id)
    for (const auto& d : displays)
      if (d.id == *id) return d;
  return displays.front();
}

platform::Rect bottom_right_rect(const DisplayInfo& d, platform::Size logical) {
  double c = d.scale;
  int w = round_u32(logical.w * c), h = round_u32(logical.h * c), r = round_u32(28 * c), b = round_u32(16 * c);
  long long dx = static_cast<long long>(d.area.w) - (static_cast<long long>(r) + w);
  long long dy = static_cast<long long>(d.area.h) - (static_cast<long long>(b) + h);
  return {d.area.x + static_cast<int>(std::max(dx, 0LL)), d.area.y + static_cast<int>(std::max(dy, 0LL)), w, h};
}

std::optional<platform::Rect> anchored_placement(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& id,
                                                 const settings::AppSettings& s) {
  auto d = find_display(displays, id);
  if (!d) return std::nullopt;
  return bottom_right_rect(*d, pet_window_size(s.keyboard_layout, s.scale));
}

platform::Point default_pet_position(platform::Size screen, platform::Size window) {
  int x = screen.w - window.w - 28, y = screen.h - window.h - 68;
  return {x <= 20 ? 20 : x, y <= 20 ? 20 : y};
}

platform::Size primary_screen_size(const std::vector<platform::MonitorInfo>& monitors) {
  for (const auto& m : monitors)
    if (m.primary) return {m.rect.w, m.rect.h};
  if (!monitors.empty()) return {monitors[0].rect.w, monitors[0].rect.h};
  return {};
}

platform::Point default_pet_position_on(const std::vector<platform::MonitorInfo>& monitors, platform::Size window) {
  const platform::MonitorInfo* primary = monitors.empty() ? nullptr : &monitors[0];
  for (const auto& m : monitors)
    if (m.primary) primary = &m;
  platform::Point at = default_pet_position(primary_screen_size(monitors), window);
  if (primary) at = {at.x + primary->rect.x, at.y + primary->rect.y};
  return at;
}

OrderedJson selector_state_json(const std::optional<std::string>& selected, const std::vector<DisplayInfo>& displays) {
  OrderedJson list = OrderedJson::array();
  int index = 1;
  for (const auto& d : displays) {
    OrderedJson o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["index"] = index++;
    o["primary"] = d.primary;
    list.push_back(std::move(o));
  }
  OrderedJson out;
  out["supported"] = true;
  out["selectedId"] = selected ? OrderedJson(*selected) : OrderedJson(nullptr);
  out["displays"] = std::move(list);
  return out;
}

bool position_in_range(platform::Point p) { return p.x > -10000 && p.x < 30000 && p.y > -10000 && p.y < 30000; }

// ---- operations ------------------------------------------------------------------------------

Result<void> apply_window_rect(Services& pet, platform::Rect r) {
  cancel_handover_stage(pet);
  drop_bubble_headroom(pet);
  if (auto moved = pet.host.set_position(pet_label, {r.x, r.y}); !moved) return fail(moved.error());
  if (auto sized = pet.host.set_size(pet_label, {r.w, r.h}); !sized) return fail(sized.error());
  reset_bubble_headroom(pet);
  return {};
}

void reset_pet_position(Services& pet) {
  cancel_handover_stage(pet);
  drop_bubble_headroom(pet);
  pet.set_peek_preview("none");
  pet.set_peek_edge("none");
  pet.emit("", "zuno-peek-preview", "none");
  pet.emit("", "zuno-peek-edge", "none");
  (void)pet.on_main([&pet] {
    if (!pet.host.has_window(pet_label)) return false;
    settings::AppSettings s = pet.settings.current();
    auto monitors = pet.monitors.list();
    auto r = anchored_placement(list_displays(monitors), s.windows_display_id, s);
    platform::Point at;
    if (r && apply_window_rect(pet, *r)) {
      at = {r->x, r->y};
    } else {
      auto rect = pet.host.outer_rect(pet_label);
      platform::Size size = rect ? platform::Size{rect->w, rect->h} : platform::Size{420, 440};
      at = default_pet_position_on(monitors, size);
      (void)pet.host.set_position(pet_label, at);
      reset_bubble_headroom(pet);
    }
    (void)pet.settings.update([&](settings::AppSettings& v) {
      v.x = at.x;
      v.y = at.y;
    });
    return true;
  });
}

void save_pet_position(Services& pet) {
  auto at = pet.on_main([&pet]() -> std::optional<platform::Point> {
    auto rect = pet.host.outer_rect(pet_label);
    if (!rect) return std::nullopt;
    Insets e = effective_headroom_insets(pet.headroom.applied(), rect->w, rect->h);
    return platform::Point{rect->x + e.left, rect->y + e.top};
  });
  if (!at || !*at || !position_in_range(**at)) return;
  platform::Point p = **at;
  pet.host.post([&pet, p] { apply_window_moved(pet, p); });
}

void apply_window_moved(Services& pet, platform::Point p) {
  if (!pet.host.has_window(pet_label)) return;
  settings::AppSettings copy = pet.settings.current();
  bool moved = false;
  if (copy.windows_display_id) {
    auto a = anchored_placement(list_displays(pet.monitors.list()), copy.windows_display_id, copy);
    moved = a && (std::abs(a->x - p.x) > 1 || std::abs(a->y - p.y) > 1);
  }
  // The same place as stored, still anchored: nothing to write.
  if (!moved && copy.x == p.x && copy.y == p.y) return;
  bool cleared = false;
  auto saved = pet.settings.update([&](settings::AppSettings& v) {
    if (moved && v.windows_display_id == copy.windows_display_id) {
      v.windows_display_id.reset();
      cleared = true;
    } else if (v.x == p.x && v.y == p.y) {
      return;
    }
    v.x = p.x;
    v.y = p.y;
  });
  if (cleared && saved) pet.settings.broadcast(*saved);
}

void move_pet_to_display(Services& pet, const std::optional<std::string>& id) {
  if (!pet.host.has_window(pet_label)) return;
  auto displays = list_displays(pet.monitors.list());
  settings::AppSettings copy = pet.settings.current();
  std::optional<platform::Point> at;
  if (id) {
    auto r = anchored_placement(displays, id, copy);
    if (!r || !apply_window_rect(pet, *r)) return;
    at = platform::Point{r->x, r->y};
  } else if (auto rect = pet.host.outer_rect(pet_label)) {
    at = platform::Point{rect->x, rect->y};
  }
  auto saved = pet.settings.update([&](settings::AppSettings& v) {
    v.windows_display_id = id;
    if (at) {
      v.x = at->x;
      v.y = at->y;
    }
  });
  pet.settings.broadcast(saved ? *saved : pet.settings.current());
}

OrderedJson display_selector_state(Services& pet) {
  auto stored = pet.settings.current().windows_display_id;
  if (!pet.host.has_window(pet_label)) return selector_state_json(stored, {});
  auto displays = list_displays(pet.monitors.list());
  std::optional<std::string> selected;
  if (stored)
    if (auto d = find_display(displays, stored)) selected = d->id;
  return selector_state_json(selected, displays);
}

void reapply_display_choice(Services& pet, const std::vector<DisplayInfo>& displays) {
  settings::AppSettings copy = pet.settings.current();
  if (copy.windows_display_id)
    if (auto r = anchored_placement(displays, copy.windows_display_id, copy)) (void)apply_window_rect(pet, *r);
  if (pet.displays_changed) pet.displays_changed();
}

void display_watch_loop(std::stop_token stop, Services& pet, std::chrono::milliseconds period) {
  auto read = [&pet] { return pet.on_main([&pet] { return pet.monitors.list(); }); };
  auto first = read();
  if (!first) return;
  std::vector<platform::MonitorInfo> last_monitors = *first;
  std::vector<DisplayInfo> last_displays = list_displays(last_monitors);
  // What can change the answer is counted elsewhere: the host counts every window's coming and
  // going, the desktop's notices count the screen layout's changes (among others). A period
  // where neither count moved asks the main thread nothing. After a notice the next period reads
  // again too, since the toolkit may take its own notice of the new layout a moment later; and
  // every tenth period reads whatever the counts say, for a layout change no notice told of.
  constexpr int read_anyway_every = 10;
  auto counts = [&pet] {
    return std::pair{pet.host.window_changes(), pet.foreground ? pet.foreground->changes() : std::nullopt};
  };
  auto seen = counts();
  bool reread = true;
  int quiet_periods = 0;
  while (!stop.stop_requested() && !pet.quitting()) {
    bool slow = pet.input.game_active.load() || pet.input.gpu_eco.load();
    // One wake-up per period: a stop or the quit ends the wait at once.
    if (!pet.wait_while_running(stop, slow ? period * 5 / 3 : period)) return;
    auto now_counts = counts();
    bool told = now_counts.second.has_value();
    bool moved = now_counts != seen;
    if (told && !moved && !reread && ++quiet_periods < read_anyway_every) continue;
    quiet_periods = 0;
    reread = moved;
    seen = now_counts;
    if (pet.state.pet.dragging.load()) {
      reread = true;
      continue;
    }
    // One hop for both questions.
    auto answer = pet.on_main([&pet]() -> std::optional<std::vector<platform::MonitorInfo>> {
      if (!pet.host.has_window(pet_label)) return std::nullopt;
      return pet.monitors.list();
    });
    if (!answer || !*answer) return;
    const auto& monitors = **answer;
    if (monitors.empty() || monitors == last_monitors) continue;
    last_monitors = monitors;
    auto displays = list_displays(monitors);
    if (displays.empty() || displays == last_displays) continue;
    last_displays = displays;
    pet.host.post([&pet, displays] { reapply_display_choice(pet, displays); });
  }
}
}  // namespace pimbrel::pet
