// A layered window for tests: keeps what it was told (frames, shapes, switches, grabs) and
// plays input at the handler as the desktop would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/layered_window.h"

namespace pimbrel::fake {
class LayeredWindow final : public platform::LayeredWindow {
public:
  bool create(platform::Rect physical, bool keep_above, std::string_view follows, platform::LayeredInputHandler on_input) override {
    if (refuse_create) return false;
    made = true;
    at = physical;
    above = keep_above;
    followed = std::string(follows);
    handler = std::move(on_input);
    return true;
  }
  void destroy() override { made = false; }
  bool exists() const override { return made; }
  void paint(std::span<const std::uint8_t> bgra, platform::Size size, std::span<const std::uint8_t> mask) override {
    ++paints;
    last_size = size;
    last_bgra.assign(bgra.begin(), bgra.end());
    last_mask.assign(mask.begin(), mask.end());
  }
  void set_keep_above(bool on) override {
    above = on;
    stacked.push_back(on ? "layered above" : "layered not above");
  }
  void raise_topmost() override {
    above = true;
    stacked.push_back("layered topmost");
  }
  void place_below(unsigned long sibling, bool keep_above) override {
    if (!keep_above) above = false;
    stacked.push_back(std::string(keep_above ? "layered" : "layered not above") + " below " + std::to_string(sibling));
  }
  void raise_host_window(std::string_view label) override { stacked.push_back("raise " + std::string(label)); }
  void set_click_through(bool on) override { click_through = on; }
  void set_catch_all(bool on) override { catch_all = on; }
  std::optional<platform::Rect> rect() const override { return made ? std::optional(at) : std::nullopt; }
  std::optional<bool> under_pointer() const override { return pointer_over; }
  bool grab_pointer(std::uint32_t) override {
    ++grabs;
    grabbed = true;
    return true;
  }
  void release_pointer() override {
    if (grabbed) ++releases;
    grabbed = false;
  }
  void shape_host_window(std::string_view label, std::span<const platform::RoundRect> rects, bool activate) override {
    shaped_label = std::string(label);
    host_shape.assign(rects.begin(), rects.end());
    activated = activate;
    ++shapes;
  }

  // The desktop's side: input on the window.
  void input(const platform::LayeredInput& in) {
    if (handler) handler(in);
  }

  bool refuse_create = false;
  bool made = false, above = false, click_through = false, catch_all = false, grabbed = false, activated = false;
  std::optional<bool> pointer_over = true;
  platform::Rect at;
  std::string followed, shaped_label;
  platform::LayeredInputHandler handler;
  int paints = 0, grabs = 0, releases = 0, shapes = 0;
  platform::Size last_size;
  std::vector<std::uint8_t> last_bgra, last_mask;
  std::vector<platform::RoundRect> host_shape;
  std::vector<std::string> stacked;  // the stacking calls, in order
};
}  // namespace pimbrel::fake
