#include "pet/window_stacking.h"

#include <cstdint>

#include "platform/stacking.h"
#include "platform/window_host.h"

namespace pimbrel::window_stacking {
namespace {
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t add(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }
std::int32_t sub(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); }
}  // namespace

platform::Point anchor_resized_window(std::string_view peek_side, int x, int y, int w0, int h0, int w1, int h1) {
  std::int32_t dw = sub(w0, w1), dh = sub(h0, h1);
  if (peek_side == "left") return {x, add(y, dh / 2)};
  if (peek_side == "right") return {add(x, dw), add(y, dh / 2)};
  return {add(x, dw), add(y, dh)};
}

namespace {
bool shown_open(platform::WindowHost& host, const Popup& p) {
  if (!p.open || !p.open->load() || !host.has_window(p.label)) return false;
  auto visible = host.is_visible(p.label);
  return visible && *visible;
}
}  // namespace

void keep_popups_above(platform::WindowHost& host, platform::WindowStacking& stacking, const Popup& menu, const Popup& wardrobe) {
  for (const Popup* p : {&menu, &wardrobe})
    if (shown_open(host, *p)) stacking.set_window_topmost(p->label);
}

void raise_popup_windows(platform::WindowHost& host, platform::WindowStacking& stacking, const Popup& menu, const Popup& wardrobe) {
  for (const Popup* p : {&menu, &wardrobe}) {
    if (!shown_open(host, *p)) continue;
    if (p->shown_at_lock && p->shown_at) {
      std::lock_guard lock(*p->shown_at_lock);
      *p->shown_at = std::chrono::steady_clock::now();
    }
    stacking.force_foreground_window(p->label);
  }
}
}  // namespace pimbrel::window_stacking
