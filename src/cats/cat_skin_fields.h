// The record's field table: key, member and absence rule of each of the 74 fields, in field
// order. Readers, writers and the validator walk it, so the three JSON forms cannot drift
// apart. Internal to src/cats.
#pragma once
#include <array>
#include <string_view>
#include <variant>

#include "cats/cat_skin_record.h"

namespace pimbrel::cats::fields {
using Text = std::string CatSkinConfig::*;
using OptText = std::optional<std::string> CatSkinConfig::*;
using Flag = bool CatSkinConfig::*;
using OptFlag = std::optional<bool> CatSkinConfig::*;
using OptNumber = std::optional<double> CatSkinConfig::*;
using Spots = std::vector<CatSpot> CatSkinConfig::*;
using Member = std::variant<Text, OptText, Flag, OptFlag, OptNumber, Spots>;

// How a writer treats an absent value. `value` fields are never absent.
enum class Absent { value, null, omit };

struct Field {
  std::string_view key;
  Member member;
  Absent absent;
};

using enum Absent;
using C = CatSkinConfig;
inline const std::array<Field, cat_skin_field_count> table = {{
    {"id", &C::id, value},
    {"name", &C::name, value},
    {"emoji", &C::emoji, null},
    {"builtin", &C::builtin, value},
    {"furColor", &C::fur_color, value},
    {"furSecondaryColor", &C::fur_secondary_color, null},
    {"outlineColor", &C::outline_color, null},
    {"legLineColor", &C::leg_line_color, null},
    {"pattern", &C::pattern, null},
    {"maskColor", &C::mask_color, null},
    {"foreheadBridgeColor", &C::forehead_bridge_color, null},
    {"flankColor", &C::flank_color, null},
    {"bellyBibColor", &C::belly_bib_color, null},
    {"stripeColor", &C::stripe_color, null},
    {"calicoPatchColor", &C::calico_patch_color, null},
    {"earOuterColor", &C::ear_outer_color, null},
    {"earTipColor", &C::ear_tip_color, null},
    {"earInnerColor", &C::ear_inner_color, null},
    {"earTuftColor", &C::ear_tuft_color, null},
    {"tailColor", &C::tail_color, null},
    {"tailTipColor", &C::tail_tip_color, null},
    {"tailFluffy", &C::tail_fluffy, null},
    {"tailStripes", &C::tail_stripes, null},
    {"tailHidden", &C::tail_hidden, omit},
    {"tailStyle", &C::tail_style, omit},
    {"eyeColorTop", &C::eye_color_top, value},
    {"eyeColorBottom", &C::eye_color_bottom, null},
    {"pupilColor", &C::pupil_color, null},
    {"eyeCatchlight", &C::eye_catchlight, null},
    {"eyeCatchlightStyle", &C::eye_catchlight_style, omit},
    {"eyeEyeliner", &C::eye_eyeliner, omit},
    {"eyeRimColor", &C::eye_rim_color, null},
    {"squintColor", &C::squint_color, null},
    {"squintGlowColor", &C::squint_glow_color, null},
    {"noseColor", &C::nose_color, null},
    {"mouthColor", &C::mouth_color, null},
    {"blushColor", &C::blush_color, null},
    {"whiskerColor", &C::whisker_color, null},
    {"armColor", &C::arm_color, null},
    {"pawColor", &C::paw_color, null},
    {"pawOutlineColor", &C::paw_outline_color, null},
    {"armCreaseColor", &C::arm_crease_color, null},
    {"accentColor", &C::accent_color, null},
    {"accentSideColor", &C::accent_side_color, null},
    {"faceShape", &C::face_shape, omit},
    {"headWidth", &C::head_width, omit},
    {"jawSquareness", &C::jaw_squareness, omit},
    {"earShape", &C::ear_shape, omit},
    {"earScale", &C::ear_scale, omit},
    {"earSpacing", &C::ear_spacing, omit},
    {"earTilt", &C::ear_tilt, omit},
    {"eyeSquint", &C::eye_squint, omit},
    {"eyeScale", &C::eye_scale, omit},
    {"eyeAspect", &C::eye_aspect, omit},
    {"eyeSpacing", &C::eye_spacing, omit},
    {"eyeOffsetY", &C::eye_offset_y, omit},
    {"eyeTilt", &C::eye_tilt, omit},
    {"pupilShape", &C::pupil_shape, omit},
    {"pupilScale", &C::pupil_scale, omit},
    {"rightEyeColorTop", &C::right_eye_color_top, omit},
    {"rightEyeColorBottom", &C::right_eye_color_bottom, omit},
    {"noseShape", &C::nose_shape, omit},
    {"noseScale", &C::nose_scale, omit},
    {"noseOffsetY", &C::nose_offset_y, omit},
    {"mouthShape", &C::mouth_shape, omit},
    {"mouthScale", &C::mouth_scale, omit},
    {"mouthOffsetY", &C::mouth_offset_y, omit},
    {"whiskerLength", &C::whisker_length, omit},
    {"eyebrowStyle", &C::eyebrow_style, omit},
    {"eyebrowColor", &C::eyebrow_color, omit},
    {"blushAlways", &C::blush_always, omit},
    {"blushScale", &C::blush_scale, omit},
    {"bodyChubbiness", &C::body_chubbiness, omit},
    {"spots", &C::spots, value},
}};

// Zero-based positions of the required fields, which the array form must reach.
inline constexpr std::size_t id_index = 0, name_index = 1, fur_color_index = 4;

inline constexpr std::array<std::string_view, cat_spot_field_count> spot_keys = {
    "part", "x", "y", "rx", "ry", "rotation", "color", "opacity"};
}  // namespace pimbrel::cats::fields
