#include "pet/hit_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "settings/settings_rules.h"

namespace pimbrel::pet {
namespace {
Result<FracRect> read_rect(const Json& v, std::string_view field) {
  if (!v.is_array()) return fail(fmt::format("invalid type for `{}`: expected an array of length 4", field));
  if (v.size() != 4) return fail(fmt::format("invalid length {} for `{}`: expected an array of length 4", v.size(), field));
  FracRect r{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v[i].is_number()) return fail(fmt::format("invalid type for `{}`: expected an array of length 4", field));
    r[i] = v[i].get<double>();
  }
  return r;
}
bool inside(const FracRect& r, double x, double y) { return r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3]; }
double sq(double v) { return v * v; }
}  // namespace

Result<TailPickerBounds> read_tail_picker_bounds(const Json& value) {
  static constexpr std::string_view names[3] = {"toolbar", "keyboard", "closeButton"};
  const Json* parts[3] = {nullptr, nullptr, nullptr};
  if (value.is_object()) {
    for (int i = 0; i < 3; ++i) {
      auto it = value.find(std::string(names[i]));
      if (it == value.end()) return fail(fmt::format("missing field `{}`", names[i]));
      parts[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) return fail(fmt::format("invalid length {}, expected struct TailPickerBounds", value.size()));
    for (int i = 0; i < 3; ++i) parts[i] = &value[static_cast<std::size_t>(i)];
  } else {
    return fail("invalid type: expected struct TailPickerBounds");
  }
  TailPickerBounds b;
  FracRect* out[3] = {&b.toolbar, &b.keyboard, &b.close_button};
  for (int i = 0; i < 3; ++i) {
    auto r = read_rect(*parts[i], names[i]);
    if (!r) return fail(r.error());
    *out[i] = *r;
  }
  return b;
}

std::string_view layout_class(std::string_view layout) {
  if (layout == "108" || layout == "98") return layout;
  return "65";
}

CatHit hit_test_cat(double x, double y, std::string_view keyboard_layout, std::string_view peek_edge) {
  if (peek_edge == "left" || peek_edge == "right") {
    double cx = peek_edge == "left" ? 0.16 : 0.84;
    bool body = sq((x - cx) / 0.28) + sq((y - 0.5) / 0.34) <= 1;
    return {body, body};
  }
  struct Shape { double cx, rx, paw_l, paw_r; };
  std::string_view k = layout_class(keyboard_layout);
  Shape s = k == "108" ? Shape{0.51, 0.22, 0.60, 0.92} : k == "98" ? Shape{0.495, 0.24, 0.60, 0.94} : Shape{0.48, 0.27, 0.58, 0.96};
  bool body = sq((x - s.cx) / s.rx) + sq((y - 0.48) / 0.31) <= 1;
  bool keyboard = x >= 0.04 && x <= 0.96 && y >= 0.62 && y <= 0.98;
  bool paw = y >= 0.38 && y <= 0.78 && x >= s.paw_l && x <= s.paw_r;
  return {body || keyboard || paw, body};
}

bool hits_page_rects(const TailPickerBounds& b, double x, double y, bool with_keyboard) {
  if (inside(b.toolbar, x, y)) return true;
  if (with_keyboard && inside(b.keyboard, x, y)) return true;
  const FracRect& c = b.close_button;
  double a = (c[2] - c[0]) / 2, h = (c[3] - c[1]) / 2;
  if (a <= 0 || h <= 0) return false;
  return sq((x - c[0] - a) / a) + sq((y - c[1] - h) / h) <= 1;
}

namespace {
Result<std::array<double, 4>> read_box(const Json& v, std::string_view field) {
  if (!v.is_array() || v.size() != 4) return fail(fmt::format("invalid value for `{}`: expected an array of length 4", field));
  std::array<double, 4> r{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v[i].is_number()) return fail(fmt::format("invalid type for `{}`: expected an array of 4 numbers", field));
    r[i] = v[i].get<double>();
    if (!std::isfinite(r[i])) return fail(fmt::format("invalid value for `{}`: expected finite numbers", field));
  }
  if (r[2] < 0 || r[3] < 0) return fail(fmt::format("invalid value for `{}`: negative size", field));
  return r;
}
}  // namespace

Result<PageHitBoxes> read_page_hit_boxes(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected struct PageHitBoxes");
  PageHitBoxes out;
  if (auto c = value.find("cat"); c != value.end() && !c->is_null()) {
    if (!c->is_object()) return fail("invalid type for `cat`: expected struct CatMask");
    auto rect = c->find("rect"), cols = c->find("cols"), rows = c->find("rows");
    if (rect == c->end()) return fail("missing field `rect`");
    if (cols == c->end()) return fail("missing field `cols`");
    if (rows == c->end()) return fail("missing field `rows`");
    auto r = read_box(*rect, "rect");
    if (!r) return fail(r.error());
    if (!cols->is_number_integer() || cols->get<std::int64_t>() < 1 || cols->get<std::int64_t>() > 32)
      return fail("invalid value for `cols`: expected 1 to 32");
    if (!rows->is_array() || rows->empty() || rows->size() > max_mask_rows)
      return fail(fmt::format("invalid value for `rows`: expected 1 to {} numbers", max_mask_rows));
    CatMask m{(*r)[0], (*r)[1], (*r)[2], (*r)[3], static_cast<int>(cols->get<std::int64_t>()), {}};
    for (const Json& bits : *rows) {
      if (!bits.is_number_unsigned() || bits.get<std::uint64_t>() > 0xffffffffu)
        return fail("invalid type for `rows`: expected unsigned 32-bit numbers");
      m.rows.push_back(static_cast<std::uint32_t>(bits.get<std::uint64_t>()));
    }
    out.cat = std::move(m);
  }
  if (auto c = value.find("controls"); c != value.end() && !c->is_null()) {
    if (!c->is_array()) return fail("invalid type for `controls`: expected a sequence");
    if (c->size() > max_hit_controls) return fail(fmt::format("invalid length {} for `controls`: at most {}", c->size(), max_hit_controls));
    for (const Json& box : *c) {
      auto r = read_box(box, "controls");
      if (!r) return fail(r.error());
      out.controls.push_back({(*r)[0], (*r)[1], (*r)[2], (*r)[3]});
    }
  }
  if (auto c = value.find("drawn"); c != value.end() && !c->is_null()) {
    if (!c->is_string() || (*c != "2d" && *c != "3d")) return fail("invalid value for `drawn`: expected \"2d\" or \"3d\"");
    out.drawn = c->get<std::string>();
  }
  return out;
}

bool mask_hit(const CatMask& m, double x, double y) {
  if (m.w <= 0 || m.h <= 0 || m.cols <= 0 || m.rows.empty()) return false;
  if (x < m.x || y < m.y || x >= m.x + m.w || y >= m.y + m.h) return false;
  auto col = static_cast<int>((x - m.x) / m.w * m.cols);
  auto row = static_cast<std::size_t>((y - m.y) / m.h * static_cast<double>(m.rows.size()));
  col = std::clamp(col, 0, m.cols - 1);
  row = std::min(row, m.rows.size() - 1);
  return (m.rows[row] >> col) & 1u;
}

bool controls_hit(const PageHitBoxes& b, double x, double y) {
  for (const LogicalBox& c : b.controls)
    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return true;
  return false;
}

CatBoxScale cat_box_scale(std::string_view keyboard_layout, double settings_scale, double base_w_log, double base_h_log) {
  std::string_view k = layout_class(keyboard_layout);
  double cw = k == "108" ? 540 : k == "98" ? 480 : 420;
  double ch = k == "108" ? 456 : k == "98" ? 450 : 440;
  double s = settings::normalize_scale(settings_scale);
  return {std::clamp(cw * s / std::max(base_w_log, 1.0), 0.05, 1.0), std::clamp(ch * s / std::max(base_h_log, 1.0), 0.05, 1.0)};
}

bool cat_drawn_in_corner(std::string_view cat_breed, std::string_view render_mode) {
  return cat_breed == "pelunar" || (render_mode == "2d" && cat_breed != "rarov");
}
}  // namespace pimbrel::pet
