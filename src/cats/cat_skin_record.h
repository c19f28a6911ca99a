// One cat's whole appearance: CatSkinConfig, 74 fields in the record's field order, with its
// painted spots. Plain values, no locking; any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pimbrel::cats {
struct CatSpot {
  std::string part;
  double x = 0, y = 0, rx = 0, ry = 0;
  double rotation = 0;
  std::string color;
  double opacity = 0.85;
  bool operator==(const CatSpot&) const = default;
};

// Members are in the record's field order, which is the key order of every writer and the
// element order of the array form. nullopt is absence, distinct from every value.
struct CatSkinConfig {
  std::string id;
  std::string name;
  std::optional<std::string> emoji;
  bool builtin = false;
  std::string fur_color;
  std::optional<std::string> fur_secondary_color, outline_color, leg_line_color, pattern, mask_color,
      forehead_bridge_color, flank_color, belly_bib_color, stripe_color, calico_patch_color, ear_outer_color,
      ear_tip_color, ear_inner_color, ear_tuft_color, tail_color, tail_tip_color;
  std::optional<bool> tail_fluffy, tail_stripes, tail_hidden;
  std::optional<std::string> tail_style;
  std::string eye_color_top = "#d4f044";
  std::optional<std::string> eye_color_bottom, pupil_color;
  std::optional<bool> eye_catchlight;
  std::optional<std::string> eye_catchlight_style;
  std::optional<bool> eye_eyeliner;
  std::optional<std::string> eye_rim_color, squint_color, squint_glow_color, nose_color, mouth_color, blush_color,
      whisker_color, arm_color, paw_color, paw_outline_color, arm_crease_color, accent_color, accent_side_color,
      face_shape;
  std::optional<double> head_width, jaw_squareness;
  std::optional<std::string> ear_shape;
  std::optional<double> ear_scale, ear_spacing, ear_tilt, eye_squint, eye_scale, eye_aspect, eye_spacing,
      eye_offset_y, eye_tilt;
  std::optional<std::string> pupil_shape;
  std::optional<double> pupil_scale;
  std::optional<std::string> right_eye_color_top, right_eye_color_bottom, nose_shape;
  std::optional<double> nose_scale, nose_offset_y;
  std::optional<std::string> mouth_shape;
  std::optional<double> mouth_scale, mouth_offset_y, whisker_length;
  std::optional<std::string> eyebrow_style, eyebrow_color;
  std::optional<bool> blush_always;
  std::optional<double> blush_scale, body_chubbiness;
  std::vector<CatSpot> spots;
  bool operator==(const CatSkinConfig&) const = default;
};

inline constexpr std::size_t cat_skin_field_count = 74;
inline constexpr std::size_t cat_spot_field_count = 8;
}  // namespace pimbrel::cats
