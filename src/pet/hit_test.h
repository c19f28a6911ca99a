// The geometric model of the cat inside the pet window's base box, and the page's own transient
// controls (the tail picker) that must take clicks too. All values are fractions of the base box
// (0 = its left or top edge, 1 = its right or bottom edge); bounds are inclusive. Pure.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::pet {

// [left, top, right, bottom] as fractions of the base box.
using FracRect = std::array<double, 4>;
struct TailPickerBounds {
  FracRect toolbar{}, keyboard{}, close_button{};
  friend bool operator==(const TailPickerBounds&, const TailPickerBounds&) = default;
};
// The object form {toolbar, keyboard, closeButton} or the array of the three, in that order.
// The error is the reader's sentence (missing field, invalid type or length).
Result<TailPickerBounds> read_tail_picker_bounds(const Json& value);

// "108", "98", or "65" for everything else ("macbook" included).
std::string_view layout_class(std::string_view keyboard_layout);

struct CatHit {
  bool any = false;   // body, keyboard band or paw band
  bool body = false;  // the body ellipse alone
  friend bool operator==(const CatHit&, const CatHit&) = default;
};
// The cat at (x, y): peeking from an edge only the ellipse at that edge counts.
CatHit hit_test_cat(double x, double y, std::string_view keyboard_layout, std::string_view peek_edge);

// Inside one of the page's rectangles (the keyboard's only when `with_keyboard`; the close
// button is the ellipse inscribed in its rectangle).
bool hits_page_rects(const TailPickerBounds& b, double x, double y, bool with_keyboard = true);

// Where the page really draws: a coarse mask of the cat canvas's painted pixels and the boxes of
// the page's own controls (the first-run pill, the toast, bubbles, the tail picker's bar), all in
// logical px of the pet window from its top-left corner. The cat's model above is trimmed to the
// painted cells, so a band of the model over nothing drawn lets clicks through; a peeking cat is
// taken where it is painted.
struct CatMask {
  double x = 0, y = 0, w = 0, h = 0;  // the canvas in the window
  int cols = 0;                       // cells per row (at most 32: one bit each)
  std::vector<std::uint32_t> rows;    // bit c of rows[r]: cell (c, r) is painted
  friend bool operator==(const CatMask&, const CatMask&) = default;
};
struct LogicalBox {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const LogicalBox&, const LogicalBox&) = default;
};
struct PageHitBoxes {
  std::optional<CatMask> cat;  // none: nothing of the cat is painted
  std::vector<LogicalBox> controls;
  // How the page draws the cat now ("2d" or "3d"); none: as the settings say. A page that wanted
  // 3D and fell back to 2D draws the cat in the corner.
  std::optional<std::string> drawn;
  friend bool operator==(const PageHitBoxes&, const PageHitBoxes&) = default;
};
inline constexpr std::size_t max_hit_controls = 64;
inline constexpr std::size_t max_mask_rows = 64;
// {cat: {rect: [x, y, w, h], cols, rows: [bits...]} or null, controls: [[x, y, w, h], ...],
// drawn: "2d" | "3d" (optional)}.
Result<PageHitBoxes> read_page_hit_boxes(const Json& value);
bool mask_hit(const CatMask& m, double x, double y);
bool controls_hit(const PageHitBoxes& b, double x, double y);

// The cat's fixed-size box in the bottom-right corner of the base box, as fractions of the base
// box: where the 2D cat is drawn at its layout size. {rx, ry}, each in [0.05, 1].
struct CatBoxScale {
  double rx = 1, ry = 1;
};
CatBoxScale cat_box_scale(std::string_view keyboard_layout, double settings_scale, double base_w_log, double base_h_log);
// Whether the cat is drawn at its fixed size in the corner (rather than filling the base box).
bool cat_drawn_in_corner(std::string_view cat_breed, std::string_view render_mode);
}  // namespace pimbrel::pet
