#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/log.h"
#include "settings/settings.h"
#include "settings/settings_rules.h"

using namespace pimbrel;
using namespace pimbrel::settings;

namespace {
const char* const default_compact =
    R"({"x":null,"y":null,"scale":0.44,"opacity":1.0,"alwaysOnTop":true,"yieldOnFullscreen":false,)"
    R"("clickThroughLocked":false,"showKeyBubbles":true,"soundEnabled":true,"idlePurrEnabled":false,)"
    R"("typingSoundEnabled":true,"soundVolume":1.0,"soundMuted":false,"expressionHotkeys":true,)"
    R"("pauseHotkey":"Alt+Shift+P","bossHotkey":"Ctrl+Shift+H","autoHideOnMeeting":true,)"
    R"("clipboardCompressHotkey":"Ctrl+Shift+M","autostart":false,"autostartAdmin":false,"catBreed":"ragdoll",)"
    R"("zamBoHandover":true,"mcpEnabled":false,"mcpPort":27520,"keyboardLayout":"65","trackpadEnabled":false,)"
    R"("whiteKeyboard":true,"keyboardOrientation":"cat","privacyPasswordGuard":true,"tailKeyMode":"smart",)"
    R"("tailKeyIds":["enter","space","bs","esc"],"obsEnabled":false,"obsPort":27521,"obsHidePet":false,)"
    R"("obsEyeAnchor":"center","liveCaptureEnabled":false,"liveChromaColor":"blue","liveHidePet":false,)"
    R"("renderMode":"2d","collarColor":"none","catNameTags":{},"headphoneMode":"off","tabletMode":"auto",)"
    R"("gamepadMode":"auto","eyeGazeMode":"screen","hoverFadeMode":"off","fpsCap":0,"language":"zh-CN",)"
    R"("treatFlavor":"tuna","treatFedCount":0})";

const char* const required = R"("alwaysOnTop":true,"clickThroughLocked":false,"showKeyBubbles":true,"soundEnabled":true)";

std::string with_required(const std::string& members) {
  return "{" + std::string(required) + (members.empty() ? "" : "," + members) + "}";
}

AppSettings rich_record() {
  AppSettings s;
  s.x = -120;
  s.y = 2147483647;
  s.windows_display_id = "";
  s.scale = 1.0;
  s.opacity = 0.3;
  s.sound_volume = 0.0;
  s.pause_hotkey = "";
  s.cat_breed = "猫\"\\\n\x01";
  s.mcp_port = 0;
  s.tail_key_ids = {};
  s.cat_name_tags = {{"tuxedo", {true, "Tux", "gold"}}, {"black", {false, "墨团", "rose"}}};
  s.treat_fed_count = 4294967295u;
  return s;
}
}  // namespace

TEST(SettingsRecord, DefaultRecordWritesTheCompactFormByteForByte) {
  EXPECT_EQ(settings_to_json_text(default_settings()), default_compact);
}

TEST(SettingsRecord, OnlyTheRequiredKeysReadAsTheDefaultRecord) {
  auto r = parse_settings_json(with_required(""));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, default_settings());
}

TEST(SettingsRecord, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"empty_object", "{}", "missing field `alwaysOnTop`"},
      {"first_missing_required_is_named",
       R"({"alwaysOnTop":true,"showKeyBubbles":true,"soundEnabled":true})", "missing field `clickThroughLocked`"},
      {"duplicate_same_value", with_required(R"("scale":0.5,"scale":0.5)"), "duplicate field `scale`"},
      {"duplicate_required", R"({"alwaysOnTop":true,"alwaysOnTop":true})", "duplicate field `alwaysOnTop`"},
      {"unknown_key_any_shape", with_required(R"("future":[{"a":[1,{"b":null}]}])"), nullptr},
      {"unknown_key_with_its_own_repeats", with_required(R"("future":{"k":1,"k":2})"), nullptr},
      {"unknown_key_malformed", with_required(R"("future":[1,})"), "syntax error"},
      {"key_case_matters", R"({"AlwaysOnTop":true,"clickThroughLocked":false,"showKeyBubbles":true,"soundEnabled":true})",
       "missing field `alwaysOnTop`"},
      {"null_soundMuted", with_required(R"("soundMuted":null)"), "expected a boolean at `soundMuted`"},
      {"null_tailKeyIds", with_required(R"("tailKeyIds":null)"), "expected a sequence at `tailKeyIds`"},
      {"null_catNameTags", with_required(R"("catNameTags":null)"), "invalid type: null, expected a map"},
      {"tag_entry_not_object", with_required(R"("catNameTags":{"a":"x"})"), "expected struct CatNameTagEntry"},
      {"tag_entry_duplicate", with_required(R"("catNameTags":{"a":{"name":"x","name":"y"}})"), "duplicate field `name`"},
      {"tag_entry_positional", with_required(R"("catNameTags":{"a":[true,"n"]})"), nullptr},
      {"tag_entry_too_long", with_required(R"("catNameTags":{"a":[true,"n","gold",1]})"), "invalid length 4"},
      {"tail_id_not_text", with_required(R"("tailKeyIds":["a",1])"), "expected a string at `tailKeyIds`"},
      {"x_null_is_absent", with_required(R"("x":null,"windowsDisplayId":null)"), nullptr},
      {"scale_integer", with_required(R"("scale":1)"), nullptr},
      {"port_float", with_required(R"("mcpPort":27520.0)"), "expected u16 at `mcpPort`"},
      {"port_exponent", with_required(R"("obsPort":1e3)"), "expected u16 at `obsPort`"},
      {"port_too_big", with_required(R"("mcpPort":70000)"), "invalid value: integer `70000`, expected u16"},
      {"count_negative", with_required(R"("treatFedCount":-1)"), "expected u32 at `treatFedCount`"},
      {"x_too_big", with_required(R"("x":2147483648)"), "expected i32 at `x`"},
      {"x_smallest", with_required(R"("x":-2147483648)"), nullptr},
      {"fps_unusual_reads", with_required(R"("fpsCap":45)"), nullptr},
      {"bool_as_number", with_required(R"("autostart":1)"), "expected a boolean at `autostart`"},
      {"text_as_bool", with_required(R"("language":true)"), "expected a string at `language`"},
      {"not_a_record", R"("settings")", "expected struct AppSettings"},
      {"trailing_newlines", with_required("") + "\n\n", nullptr},
      {"trailing_text", with_required("") + "x", "syntax error"},
      {"bom_is_skipped", "\xEF\xBB\xBF" + with_required(""), nullptr},
      {"positional_short_of_required", "[null,null,null,0.5,1.0,true]", "invalid length 6, expected struct AppSettings with 51 elements"},
      {"positional_with_required", "[1,2,null,0.5,1.0,true,false,false,true,true]", nullptr},
  };
  log::set_quiet(true);
  for (const auto& c : cases) {
    auto r = parse_settings_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
  log::set_quiet(false);
}

TEST(SettingsRecord, ValuesThatReadComeBackAsWritten) {
  auto one = parse_settings_json(with_required(R"("scale":1,"x":null,"windowsDisplayId":null,"tailKeyIds":[])"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->scale, 1.0);
  EXPECT_FALSE(one->x.has_value());
  EXPECT_FALSE(one->windows_display_id.has_value());
  std::string text = settings_to_json_text(*one);
  EXPECT_NE(text.find(R"("x":null,"y":null,"scale":1.0,)"), std::string::npos) << text;
  EXPECT_EQ(text.find("windowsDisplayId"), std::string::npos);
  EXPECT_NE(text.find(R"("tailKeyIds":[])"), std::string::npos);

  auto tags = parse_settings_json(with_required(R"("catNameTags":{"a":{},"b":{"name":"1"},"b":{"hidden":true}})"));
  ASSERT_TRUE(tags.has_value()) << tags.error();
  EXPECT_EQ(tags->cat_name_tags.at("a"), (CatNameTagEntry{false, "", "silver"}));
  EXPECT_EQ(tags->cat_name_tags.at("b"), (CatNameTagEntry{true, "", "silver"}));  // the later entry wins

  auto positional = parse_settings_json("[1,2,null,0.5,1.0,true,false,false,true,true]");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->x, 1);
  EXPECT_EQ(positional->scale, 0.5);
  EXPECT_EQ(positional->cat_breed, "ragdoll");
}

TEST(SettingsRecord, PositionalFormReadsEveryFieldAndNoMore) {
  AppSettings s = rich_record();
  OrderedJson named = settings_to_ordered_json(s);
  Json values = Json::array();
  for (std::size_t i = 1; i <= field_count; ++i) {
    auto it = named.find(std::string(field_key(i)));
    values.push_back(it == named.end() ? Json() : Json(*it));
  }
  auto all = parse_settings_json(values.dump());
  ASSERT_TRUE(all.has_value()) << all.error();
  AppSettings expected = s;
  expected.windows_display_id = "";
  EXPECT_EQ(*all, expected);
  values.push_back(true);
  auto extra = parse_settings_json(values.dump());
  ASSERT_FALSE(extra.has_value());
  EXPECT_NE(extra.error().find("invalid length 52"), std::string::npos) << extra.error();
}

TEST(SettingsRecord, ThreeFormsRoundTrip) {
  AppSettings s = rich_record();
  std::string compact = settings_to_json_text(s);
  std::string pretty = settings_to_pretty_text(s);
  auto from_compact = parse_settings_json(compact);
  auto from_pretty = parse_settings_json(pretty);
  auto from_value = read_app_settings(write_app_settings_value(s));
  ASSERT_TRUE(from_compact && from_pretty && from_value);
  EXPECT_EQ(*from_compact, s);
  EXPECT_EQ(*from_pretty, s);
  EXPECT_EQ(*from_value, s);
  EXPECT_EQ(settings_to_json_text(*from_compact), compact);

  // Name tags come out in key order, with their members in field order.
  EXPECT_NE(compact.find(R"("catNameTags":{"black":{"hidden":false,"name":"墨团","material":"rose"},"tuxedo":)"),
            std::string::npos)
      << compact;
  EXPECT_NE(compact.find(R"("catBreed":"猫\"\\\n\u0001")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("windowsDisplayId":"")"), std::string::npos);
  // The indented form: two spaces per level, no line break after the closing brace.
  EXPECT_TRUE(pretty.starts_with("{\n  \"x\": -120,\n  \"y\": 2147483647,\n  \"windowsDisplayId\": \"\",\n"));
  EXPECT_NE(pretty.find("\"tailKeyIds\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\"catNameTags\": {\n    \"black\": {\n      \"hidden\": false,"), std::string::npos) << pretty;
  EXPECT_TRUE(pretty.ends_with("\n}"));
  // The value form sorts keys.
  std::string value = json::compact(write_app_settings_value(s));
  EXPECT_TRUE(value.starts_with(R"({"alwaysOnTop":true,"autoHideOnMeeting":true,"autostart":false,"autostartAdmin":false,)"));
  EXPECT_NE(value.find(R"("black":{"hidden":false,"material":"rose","name":"墨团"})"), std::string::npos);
}

TEST(SettingsRecord, EqualityComparesEveryField) {
  AppSettings a = rich_record(), b = rich_record();
  EXPECT_TRUE(settings_equal(a, b));
  b.windows_display_id.reset();
  EXPECT_FALSE(settings_equal(a, b));  // absent and empty are different
  b = a;
  b.cat_name_tags["black"].hidden = true;
  EXPECT_FALSE(settings_equal(a, b));
}

// ---- Normalisers ----------------------------------------------------------------------------

TEST(SettingsRules, TextFieldTable) {
  using Fn = std::string (*)(std::string_view);
  struct Case {
    const char* name;
    Fn fn;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"layout_trimmed", normalize_keyboard_layout, " 98 ", "98"},
      {"layout_case_sensitive", normalize_keyboard_layout, "MACBOOK", "65"},
      {"layout_macbook", normalize_keyboard_layout, "macbook", "macbook"},
      {"orientation_case_sensitive", normalize_keyboard_orientation, "Viewer", "cat"},
      {"orientation_viewer", normalize_keyboard_orientation, "\u3000viewer", "viewer"},
      {"tail_mode_folded", normalize_tail_key_mode, "Custom", "custom"},
      {"tail_mode_empty", normalize_tail_key_mode, "", "smart"},
      {"render_3d", normalize_render_mode, " 3D ", "3d"},
      {"render_other", normalize_render_mode, "4d", "2d"},
      {"chroma_green", normalize_chroma_color, " Green ", "green"},
      {"collar_pink", normalize_collar_color, "PINK", "pink"},
      {"collar_other", normalize_collar_color, "gold", "none"},
      {"headphone_on", normalize_headphone_mode, "On", "on"},
      {"tablet_other", normalize_tablet_mode, "pen", "auto"},
      {"gamepad_off", normalize_gamepad_mode, "OFF", "off"},
      {"gaze_window", normalize_eye_gaze_mode, "window", "window"},
      {"hover_ctrl", normalize_hover_fade_mode, "CTRL", "ctrl"},
      {"hover_on_is_off", normalize_hover_fade_mode, "on", "off"},
      {"treat_lobster", normalize_treat_flavor, "Lobster", "lobster"},
      {"treat_other", normalize_treat_flavor, "beef", "tuna"},
      {"material_platinum", normalize_tag_material, "platinum", "silver"},
      {"material_crimson", normalize_tag_material, "CRIMSON ", "crimson"},
      {"anchor_words", normalize_eye_anchor, "Bottom Left", "bottom-left"},
      {"anchor_underscore", normalize_eye_anchor, "BOTTOM_LEFT", "bottom-left"},
      {"anchor_lower_left", normalize_eye_anchor, "lower   left", "bottom-left"},
      {"anchor_middle_left", normalize_eye_anchor, "Middle Left", "left"},
      {"anchor_center_left", normalize_eye_anchor, "center-left", "center"},
      {"anchor_tr", normalize_eye_anchor, "TR", "top-right"},
      {"anchor_empty", normalize_eye_anchor, "", "center"},
      {"language_auto", normalize_language_setting, "AUTO", "auto"},
      {"language_blank", normalize_language_setting, "   ", "auto"},
      {"language_posix_form", normalize_language_setting, "zh_TW.UTF-8", "zh-TW"},
      {"language_unknown", normalize_language_setting, "fr", "en-US"},
      {"tag_name_runs", normalize_tag_name, "  猫   咪\t\t团  ", "猫 咪 团"},
      {"tag_name_cut", normalize_tag_name, "abcdefghijk", "abcdefgh"},
      {"tag_name_space_eighth", normalize_tag_name, "abcdefg hij", "abcdefg "},
      {"tag_name_blank", normalize_tag_name, " \u00a0 ", ""},
  };
  for (const auto& c : cases) {
    std::string once = c.fn(c.in);
    EXPECT_EQ(once, c.out) << c.name;
    if (std::string_view(c.name) != "tag_name_space_eighth") EXPECT_EQ(c.fn(once), once) << c.name << " is idempotent";
  }
}

TEST(SettingsRules, NumberTable) {
  struct Case {
    const char* name;
    double (*fn)(double);
    double in, out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"opacity_percent", normalize_opacity, 50, 0.5},    {"opacity_ten_percent", normalize_opacity, 10, 0.2},
      {"opacity_five", normalize_opacity, 5, 1.0},        {"opacity_tiny", normalize_opacity, 0.05, 0.2},
      {"opacity_nan", normalize_opacity, nan, 1.0},       {"opacity_inf", normalize_opacity, -inf, 1.0},
      {"volume_percent", normalize_volume, 10, 0.1},      {"volume_over", normalize_volume, 150, 1.0},
      {"volume_negative", normalize_volume, -3, 0.0},     {"volume_hundred", normalize_volume, 100, 1.0},
      {"scale_low", normalize_scale, 0.1, 0.2},           {"scale_high", normalize_scale, 3, 1.5},
      {"scale_edge", normalize_scale, 1.5, 1.5},
  };
  for (const auto& c : cases) {
    double once = c.fn(c.in);
    EXPECT_DOUBLE_EQ(once, c.out) << c.name;
    EXPECT_DOUBLE_EQ(c.fn(once), once) << c.name << " is idempotent";
  }
  for (std::uint16_t fps : {0, 30, 60}) EXPECT_EQ(normalize_fps_cap(fps), fps);
  for (std::uint16_t fps : {45, 120, 1}) EXPECT_EQ(normalize_fps_cap(fps), 0);
}

TEST(SettingsRules, TailKeyIds) {
  EXPECT_EQ(normalize_tail_key_ids({" Page-Up ", "Ctrl_L", "猫猫", "enter", "ENTER ", ""}),
            (std::vector<std::string>{"pageup", "ctrl_l", "enter"}));
  std::vector<std::string> many, copies(130, "esc");
  for (int i = 0; i < 130; ++i) many.push_back("k" + std::to_string(i));
  auto kept = normalize_tail_key_ids(many);
  ASSERT_EQ(kept.size(), 120u);
  EXPECT_EQ(kept.back(), "k119");
  EXPECT_EQ(normalize_tail_key_ids(copies), std::vector<std::string>{"esc"});
  EXPECT_EQ(normalize_tail_key_ids({std::string(30, 'a')}).front(), std::string(24, 'a'));
  EXPECT_EQ(normalize_tail_key_ids(kept), kept);
}

TEST(SettingsRules, NameTags) {
  std::map<std::string, CatNameTagEntry> tags{
      {" rarov", {}}, {"pelunar", {}}, {"", {}}, {" ", {}}, {"tuxedo", {true, " Tux  Tux ", "PLATINUM"}}};
  auto kept = normalize_name_tags(tags);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.at("tuxedo"), (CatNameTagEntry{true, "Tux Tux", "silver"}));
  EXPECT_EQ(normalize_name_tags(kept), kept);

  std::map<std::string, CatNameTagEntry> many;
  for (int i = 0; i < 200; ++i) many[fmt::format("cat-{:03}", i)] = {};
  auto capped = normalize_name_tags(many);
  ASSERT_EQ(capped.size(), 128u);
  EXPECT_EQ(capped.rbegin()->first, "cat-127");
  // Two raw keys that trim to one: the one visited later (larger raw key) wins.
  auto merged = normalize_name_tags({{" a", {false, "first", "gold"}}, {"a", {false, "second", "gold"}}});
  EXPECT_EQ(merged.at("a").name, "second");
}

TEST(SettingsRules, LoadSequence) {
  AppSettings s;
  s.render_mode = " 2D";
  s.cat_breed = "rarov";
  s.fps_cap = 45;
  s.scale = 9;
  s.keyboard_orientation = "Viewer";  // left as read
  s.obs_port = 0;                     // left as read
  s.obs_hide_pet = true;              // left as read
  s.pause_hotkey = "p+alt+shift";
  auto n = normalize_on_load(s);
  EXPECT_EQ(n.cat_breed, "ragdoll");
  EXPECT_EQ(n.fps_cap, 0);
  EXPECT_EQ(n.scale, 1.5);
  EXPECT_EQ(n.keyboard_orientation, "Viewer");
  EXPECT_EQ(n.obs_port, 0);
  EXPECT_TRUE(n.obs_hide_pet);
  EXPECT_EQ(n.pause_hotkey, "Alt+Shift+P");
  EXPECT_EQ(normalize_on_load(n), n);
  s.render_mode = "3d";
  EXPECT_EQ(normalize_on_load(s).cat_breed, "rarov");
  EXPECT_TRUE(is_3d_only_cat("rarov"));
  EXPECT_TRUE(is_3d_only_cat("pelunar"));
  EXPECT_FALSE(is_3d_only_cat(" rarov"));
  EXPECT_FALSE(is_3d_only_cat("Pelunar"));
}
