// The eight built-in cats exactly as the program defined them in code before they became a
// data table (src/cats/builtin_cats.json): the reference the table is checked against, field by
// field. Do not edit to match the table; a difference is a change of a built-in cat.
#pragma once
#include <vector>

#include "cats/cat_skin.h"

namespace builtin_reference {
using pimbrel::cats::CatSkinConfig;

inline CatSkinConfig preset(const char* id, const char* name, std::optional<std::string> emoji, const char* fur) {
  CatSkinConfig c;
  c.id = id;
  c.name = name;
  c.emoji = std::move(emoji);
  c.builtin = true;
  c.fur_color = fur;
  c.tail_fluffy = false;
  c.tail_stripes = false;
  c.eye_catchlight = false;
  return c;
}

inline CatSkinConfig black() {
  auto c = preset("black", "小墨团", "\U0001F408\u200D\u2B1B", "#141314");
  c.leg_line_color = "rgba(210, 212, 216, 0.64)";
  c.pattern = "solid";
  c.ear_outer_color = "#141314";
  c.tail_color = "#141314";
  c.eye_color_top = "#d4f044";
  c.eye_color_bottom = "#d4f044";
  c.pupil_color = "#0e0e10";
  c.squint_color = "#d4f044";
  c.whisker_color = "rgba(205, 208, 214, 0.54)";
  c.arm_color = "#141314";
  c.paw_color = "#141314";
  c.arm_crease_color = "rgba(216, 218, 222, 0.64)";
  c.accent_color = "#d2f244";
  c.accent_side_color = "#8cb014";
  return c;
}

inline CatSkinConfig ragdoll() {
  auto c = preset("ragdoll", "布偶猫", "\U0001F431", "#fbf9f3");
  c.fur_secondary_color = "#e8e2d6";
  c.outline_color = "#5d5148";
  c.leg_line_color = "rgba(93, 81, 72, 0.65)";
  c.pattern = "bicolor";
  c.mask_color = "#9e8e7f";
  c.forehead_bridge_color = "#d0c2b0";
  c.flank_color = "#8a7b6c";
  c.belly_bib_color = "#fbf9f3";
  c.ear_outer_color = "#8b7c6e";
  c.ear_tip_color = "#463b33";
  c.ear_inner_color = "#dec4be";
  c.ear_tuft_color = "#fcf9f2";
  c.tail_color = "#726356";
  c.tail_tip_color = "#584b40";
  c.tail_fluffy = true;
  c.tail_style = "plume";
  c.eye_color_top = "#244b8f";
  c.eye_color_bottom = "#92d6ff";
  c.pupil_color = "#101624";
  c.eye_catchlight = true;
  c.eye_catchlight_style = "single";
  c.eye_eyeliner = true;
  c.eye_rim_color = "rgba(34, 39, 54, 0.85)";
  c.squint_color = "#212533";
  c.squint_glow_color = "rgba(174, 224, 255, 0.72)";
  c.nose_color = "#ee8e9e";
  c.mouth_color = "rgba(72, 77, 92, 0.80)";
  c.blush_color = "#f492a6";
  c.whisker_color = "rgba(98, 86, 76, 0.52)";
  c.arm_color = "#f9f6ef";
  c.paw_color = "#fcfaf4";
  c.paw_outline_color = "#5d5148";
  c.accent_color = "#7ac7ff";
  c.accent_side_color = "#4690d8";
  c.face_shape = "yuumi";
  c.head_width = 1.01;
  c.pupil_shape = "round";
  return c;
}

inline CatSkinConfig orange_tabby() {
  auto c = preset("orange-tabby", "大橘猫", "\U0001F34A", "#f2a452");
  c.fur_secondary_color = "#e38c38";
  c.outline_color = "#6b4322";
  c.leg_line_color = "rgba(107, 67, 34, 0.60)";
  c.pattern = "tabby";
  c.belly_bib_color = "#fdf6e8";
  c.stripe_color = "#b85d19";
  c.ear_outer_color = "#e38c38";
  c.ear_inner_color = "#f3b9b5";
  c.tail_color = "#eb9640";
  c.tail_tip_color = "#b85d19";
  c.tail_stripes = true;
  c.eye_color_top = "#b86b14";
  c.eye_color_bottom = "#ffd369";
  c.pupil_color = "#141210";
  c.eye_catchlight = true;
  c.eye_rim_color = "rgba(82, 52, 24, 0.78)";
  c.squint_color = "#523318";
  c.nose_color = "#ee8d98";
  c.mouth_color = "rgba(92, 62, 36, 0.80)";
  c.blush_color = "#f596a2";
  c.whisker_color = "rgba(107, 67, 34, 0.56)";
  c.arm_color = "#f2a452";
  c.paw_color = "#fdf6e8";
  c.paw_outline_color = "#6b4322";
  c.accent_color = "#ffb347";
  c.accent_side_color = "#cc7a16";
  return c;
}

inline CatSkinConfig calico() {
  auto c = preset("calico", "三花猫", "\U0001F338", "#fcfaf5");
  c.fur_secondary_color = "#f1ece2";
  c.outline_color = "#4f4640";
  c.leg_line_color = "rgba(79, 70, 64, 0.60)";
  c.pattern = "calico";
  c.mask_color = "#ea9446";
  c.calico_patch_color = "#3c3634";
  c.ear_outer_color = "#3c3634";
  c.ear_inner_color = "#f2bfc4";
  c.tail_color = "#3c3634";
  c.tail_tip_color = "#ea9446";
  c.eye_color_top = "#5a8f3d";
  c.eye_color_bottom = "#c9e87c";
  c.pupil_color = "#101412";
  c.eye_catchlight = true;
  c.eye_rim_color = "rgba(46, 44, 42, 0.80)";
  c.squint_color = "#383230";
  c.nose_color = "#ef95a2";
  c.mouth_color = "rgba(76, 68, 66, 0.80)";
  c.blush_color = "#f498a8";
  c.whisker_color = "rgba(86, 76, 70, 0.56)";
  c.arm_color = "#fcfaf5";
  c.paw_color = "#fcfaf5";
  c.paw_outline_color = "#4f4640";
  c.accent_color = "#ffa6c1";
  c.accent_side_color = "#cc6c8b";
  return c;
}

inline CatSkinConfig tuxedo() {
  auto c = preset("tuxedo", "奶牛猫", "\U0001F404", "#1d1f24");
  c.fur_secondary_color = "#15171b";
  c.outline_color = "#141519";
  c.leg_line_color = "rgba(120, 126, 138, 0.58)";
  c.pattern = "tuxedo";
  c.belly_bib_color = "#faf9f5";
  c.ear_outer_color = "#1d1f24";
  c.ear_inner_color = "#dfb6bc";
  c.tail_color = "#1d1f24";
  c.tail_tip_color = "#faf9f5";
  c.eye_color_top = "#6db840";
  c.eye_color_bottom = "#d8f568";
  c.pupil_color = "#0e1012";
  c.eye_catchlight = true;
  c.squint_color = "#c8f052";
  c.nose_color = "#ee9aa6";
  c.mouth_color = "rgba(56, 60, 68, 0.78)";
  c.blush_color = "#f492a6";
  c.whisker_color = "rgba(214, 218, 224, 0.62)";
  c.arm_color = "#1d1f24";
  c.paw_color = "#faf9f5";
  c.paw_outline_color = "#2c2f38";
  c.arm_crease_color = "rgba(216, 218, 222, 0.56)";
  c.accent_color = "#7ee8a6";
  c.accent_side_color = "#3aa666";
  return c;
}

inline CatSkinConfig siamese() {
  auto c = preset("siamese", "暹罗猫", "\U0001F90E", "#f3eadb");
  c.fur_secondary_color = "#e2d4be";
  c.outline_color = "#4c3b30";
  c.leg_line_color = "rgba(76, 59, 48, 0.58)";
  c.pattern = "siamese";
  c.mask_color = "#4a382c";
  c.flank_color = "#cbb9a0";
  c.ear_outer_color = "#3e2e24";
  c.ear_tip_color = "#2c2018";
  c.ear_inner_color = "#bfa494";
  c.tail_color = "#4a382c";
  c.tail_tip_color = "#2c2018";
  c.eye_color_top = "#245ab8";
  c.eye_color_bottom = "#8ad4ff";
  c.pupil_color = "#0e1320";
  c.eye_catchlight = true;
  c.eye_rim_color = "rgba(28, 22, 18, 0.80)";
  c.squint_color = "#8ad4ff";
  c.nose_color = "#3c2b22";
  c.mouth_color = "rgba(56, 42, 34, 0.78)";
  c.blush_color = "#e89aa6";
  c.whisker_color = "rgba(98, 82, 70, 0.58)";
  c.arm_color = "#5a4638";
  c.paw_color = "#3c2c22";
  c.paw_outline_color = "#2c2018";
  c.arm_crease_color = "rgba(220, 208, 194, 0.45)";
  c.accent_color = "#72c4ff";
  c.accent_side_color = "#3a84c8";
  return c;
}

inline CatSkinConfig pelunar() {
  auto c = preset("pelunar", "鳍米", "\U0001F433", "#2957a4");
  c.fur_secondary_color = "#1d3269";
  c.outline_color = "#16203d";
  c.pattern = "solid";
  c.tail_color = "#2957a4";
  c.tail_tip_color = "#5cc8ff";
  c.eye_color_top = "#2563eb";
  c.eye_color_bottom = "#5cc8ff";
  c.pupil_color = "#101b36";
  c.eye_catchlight = true;
  c.squint_color = "#1e293b";
  c.blush_color = "#ff6e94";
  c.arm_color = "#232745";
  c.paw_color = "#fde7df";
  c.paw_outline_color = "#3d2c35";
  c.accent_color = "#5cc8ff";
  c.accent_side_color = "#2563eb";
  return c;
}

inline CatSkinConfig rarov() {
  auto c = preset("rarov", "奶蛙", std::nullopt, "#f8df49");
  c.fur_secondary_color = "#e8b824";
  c.outline_color = "#7a5a10";
  c.leg_line_color = "rgba(138, 102, 16, 0.56)";
  c.pattern = "bicolor";
  c.belly_bib_color = "#fff7d6";
  c.ear_outer_color = "#f8df49";
  c.tail_color = "#ff6e92";
  c.tail_tip_color = "#ff4f7b";
  c.eye_color_top = "#ffffff";
  c.eye_color_bottom = "#eef3f8";
  c.pupil_color = "#121318";
  c.eye_catchlight = true;
  c.eye_rim_color = "#7a5a10";
  c.squint_color = "#5c4108";
  c.nose_color = "#c28b16";
  c.mouth_color = "#5c3c0a";
  c.blush_color = "#ff8a75";
  c.whisker_color = "rgba(138, 102, 16, 0.24)";
  c.arm_color = "#f5d438";
  c.paw_color = "#e8a220";
  c.paw_outline_color = "#7a5a10";
  c.accent_color = "#ffe14d";
  c.accent_side_color = "#d99f18";
  return c;
}

inline std::vector<CatSkinConfig> cats() {
  return {black(), ragdoll(), orange_tabby(), calico(), tuxedo(), siamese(), pelunar(), rarov()};
}
}  // namespace builtin_reference
