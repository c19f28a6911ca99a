#include <gtest/gtest.h>

#include "platform/keymap.h"

using namespace pimbrel;
using input::KeyCode;

struct SymCase {
  const char* name;
  std::uint32_t keysym;
  std::optional<KeyCode> expected;
};
const SymCase sym_cases[] = {
    {"lower_a", 'a', KeyCode{0x41}},
    {"upper_z", 'Z', KeyCode{0x5A}},
    {"digit_7", '7', KeyCode{0x37}},
    {"shifted_digit_percent", '%', KeyCode{0x35}},
    {"f1", 0xffbe, KeyCode{0x70}},
    {"f12", 0xffc9, KeyCode{0x7B}},
    {"f24", 0xffd5, KeyCode{0x87}},
    {"backspace", 0xff08, KeyCode{0x08}},
    {"tab", 0xff09, KeyCode{0x09}},
    {"shift_tab", 0xfe20, KeyCode{0x09}},
    {"return", 0xff0d, KeyCode{0x0D}},
    {"pad_enter_is_extended_return", 0xff8d, KeyCode{0x0D, true}},
    {"escape", 0xff1b, KeyCode{0x1B}},
    {"space", ' ', KeyCode{0x20}},
    {"left_arrow", 0xff51, KeyCode{0x25, true}},
    {"page_down", 0xff56, KeyCode{0x22, true}},
    {"delete", 0xffff, KeyCode{0x2E, true}},
    {"insert", 0xff63, KeyCode{0x2D, true}},
    {"pad_7", 0xffb7, KeyCode{0x67}},
    {"pad_home_without_numlock", 0xff95, KeyCode{0x24}},
    {"pad_delete_without_numlock", 0xff9f, KeyCode{0x2E}},
    {"pad_divide", 0xffaf, KeyCode{0x6F, true}},
    {"pad_multiply", 0xffaa, KeyCode{0x6A}},
    {"pad_decimal", 0xffae, KeyCode{0x6E}},
    {"num_lock", 0xff7f, KeyCode{0x90, true}},
    {"left_shift", 0xffe1, KeyCode{0xA0}},
    {"right_shift", 0xffe2, KeyCode{0xA1}},
    {"left_ctrl", 0xffe3, KeyCode{0xA2}},
    {"right_ctrl", 0xffe4, KeyCode{0xA3, true}},
    {"left_alt", 0xffe9, KeyCode{0xA4}},
    {"right_alt", 0xffea, KeyCode{0xA5, true}},
    {"altgr", 0xfe03, KeyCode{0xA5, true}},
    {"left_super", 0xffeb, KeyCode{0x5B, true}},
    {"menu_key", 0xff67, KeyCode{0x5D, true}},
    {"caps_lock", 0xffe5, KeyCode{0x14}},
    {"semicolon", ';', KeyCode{0xBA}},
    {"equal", '=', KeyCode{0xBB}},
    {"comma", ',', KeyCode{0xBC}},
    {"minus", '-', KeyCode{0xBD}},
    {"period", '.', KeyCode{0xBE}},
    {"slash", '/', KeyCode{0xBF}},
    {"grave", '`', KeyCode{0xC0}},
    {"bracket_left", '[', KeyCode{0xDB}},
    {"backslash", '\\', KeyCode{0xDC}},
    {"bracket_right", ']', KeyCode{0xDD}},
    {"apostrophe", '\'', KeyCode{0xDE}},
    {"iso_extra_key", '<', KeyCode{0xE2}},
    {"volume_up", 0x1008ff13, KeyCode{0xAF, true}},
    {"unknown_keysym", 0xfd01, std::nullopt},
    {"cyrillic_letter_has_no_code", 0x6c1, std::nullopt},
};
class KeysymTable : public testing::TestWithParam<SymCase> {};
TEST_P(KeysymTable, GivesThePagesVirtualKey) {
  EXPECT_EQ(input::key_from_keysym(GetParam().keysym), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, KeysymTable, testing::ValuesIn(sym_cases),
                         [](const auto& row) { return std::string(row.param.name); });

struct ScanCase {
  const char* name;
  std::uint32_t x_keycode;
  std::uint32_t scan;
};
const ScanCase scan_cases[] = {
    {"escape", 9, 0x01}, {"letter_a", 38, 0x1E}, {"left_shift", 50, 0x2A}, {"space", 65, 0x39},
    {"f11", 95, 0x57}, {"f12", 96, 0x58}, {"pad_enter", 104, 0x1C}, {"right_ctrl", 105, 0x1D},
    {"pad_divide", 106, 0x35}, {"right_alt", 108, 0x38}, {"up_arrow", 111, 0x48}, {"delete", 119, 0x53},
    {"left_super", 133, 0x5B}, {"below_evdev_range", 3, 0},
};
class ScanTable : public testing::TestWithParam<ScanCase> {};
TEST_P(ScanTable, GivesTheSetOneScanCode) {
  EXPECT_EQ(input::scan_from_keycode(GetParam().x_keycode), GetParam().scan);
}
INSTANTIATE_TEST_SUITE_P(Cases, ScanTable, testing::ValuesIn(scan_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KeymapFallback, NonLatinLayoutsStillGiveTheUsLetterOfTheKey) {
  EXPECT_EQ(input::key_from_us_scan(0x1E), KeyCode{'A'});
  EXPECT_EQ(input::key_from_us_scan(0x10), KeyCode{'Q'});
  EXPECT_EQ(input::key_from_us_scan(0x0B), KeyCode{'0'});
  EXPECT_EQ(input::key_from_us_scan(0x39), std::nullopt);  // space is not a letter key
}

TEST(KeymapReverse, EveryKeysymFoundForAHotkeyKeyMapsBackToIt) {
  for (std::uint32_t vk : {0x41u, 0x50u, 0x48u, 0x4Du, 0x31u, 0x70u, 0x7Bu, 0x24u, 0x0Du, 0xBAu, 0x67u, 0x20u}) {
    auto syms = input::keysyms_for_vk(vk);
    ASSERT_NE(syms[0], 0u) << vk;
    for (auto sym : syms) {
      if (sym == 0) continue;
      auto code = input::key_from_keysym(sym);
      ASSERT_TRUE(code.has_value()) << vk;
      EXPECT_EQ(code->vk, vk) << std::hex << sym;
    }
  }
  EXPECT_EQ(input::keysyms_for_vk(0xFF)[0], 0u);
}

TEST(KeymapKeypad, KnowsWhichKeycodesNumLockChanges) {
  EXPECT_TRUE(input::is_keypad_keycode(79 + 8));   // pad 1
  EXPECT_TRUE(input::is_keypad_keycode(83 + 8));   // pad decimal
  EXPECT_FALSE(input::is_keypad_keycode(38));      // a
  EXPECT_FALSE(input::is_keypad_keycode(111));     // the arrow block's Up
}
