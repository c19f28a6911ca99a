#include "pet/visibility.h"

#include <cmath>

#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/win7_layered.h"
#include "pet/window_stacking.h"
#include "pet/window_state.h"
#include "pet/windows_display.h"
#include "platform/stacking.h"

namespace pimbrel::pet {
namespace {
void raise_popups(Services& pet) {
  if (!pet.stacking) return;
  window_stacking::Popup menu{"menu", &pet.state.menu.open, &pet.state.menu.shown_lock, &pet.state.menu.shown_at};
  window_stacking::Popup wardrobe{"wardrobe", &pet.state.wardrobe.open, &pet.state.wardrobe.shown_lock,
                                  &pet.state.wardrobe.shown_at};
  window_stacking::raise_popup_windows(pet.host, *pet.stacking, menu, wardrobe);
}
}  // namespace

void set_pet_visible(Services& pet, bool visible) {
  bool on_top = pet.settings.current().always_on_top;
  if (pet.host.has_window(pet_label)) {
    if (visible) {
      (void)pet.host.set_visible(pet_label, true);
      if (on_top && pet.stacking) pet.stacking->set_window_topmost(pet_label);
      raise_popups(pet);
    } else {
      (void)pet.host.set_visible(pet_label, false);
    }
  }
  pet.emit("", "zuno-pet-visibility", visible);
  // The layered window follows "main" out of sight and back; its page stops sending frames meanwhile.
  if (pet.layered) pet.emit(pet_label, "zuno-win7-visibility", visible);
}

void apply_always_on_top(Services& pet, bool on) {
  if (!pet.host.has_window(pet_label)) return;
  (void)pet.host.set_always_on_top(pet_label, on);
  if (pet.layered) pet.layered->set_always_on_top(on);
  if (on) raise_popups(pet);
}

ResizeResult resize_pet_window(Services& pet, std::string_view layout, double scale) {
  cancel_handover_stage(pet);
  drop_bubble_headroom(pet);
  platform::Size logical = pet_window_size(layout, scale);
  std::string edge = pet.peek_edge();
  auto display = pet.settings.current().windows_display_id;
  if (display && edge == "none") {
    auto d = find_display(list_displays(pet.monitors.list()), display);
    if (d) {
      platform::Rect r = bottom_right_rect(*d, logical);
      if (apply_window_rect(pet, r)) return {true, {r.x, r.y}};
    }
    reset_bubble_headroom(pet);
    return {};
  }
  auto g = pet.host.scale_factor(pet_label);
  double s = g ? *g : 1.0;
  auto before = pet.host.outer_rect(pet_label);
  platform::Size physical{static_cast<int>(std::lround(logical.w * s)), static_cast<int>(std::lround(logical.h * s))};
  (void)pet.host.set_size(pet_label, physical);
  ResizeResult result;
  if (before) {
    auto after = pet.host.outer_rect(pet_label);
    platform::Size now = after ? platform::Size{after->w, after->h} : physical;
    platform::Point to = window_stacking::anchor_resized_window(edge, before->x, before->y, before->w, before->h, now.w, now.h);
    if (!(to == platform::Point{before->x, before->y})) (void)pet.host.set_position(pet_label, to);
    result = {true, to};
  }
  reset_bubble_headroom(pet);
  return result;
}
}  // namespace pimbrel::pet
