// The key codes the pages speak (the Windows virtual-key and set-1 scan code numbering) and the
// table that turns X keysyms and keycodes into them, for a US layout. Header-only and free of X
// headers: the X11 capture in the desktop library and the tests both include it. Pure; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace pimbrel::input {

// Virtual-key codes, our own list of the numbers the pages know.
namespace vk {
inline constexpr std::uint32_t lbutton = 0x01, rbutton = 0x02, mbutton = 0x04;
inline constexpr std::uint32_t back = 0x08, tab = 0x09, clear = 0x0C, enter = 0x0D;
inline constexpr std::uint32_t shift = 0x10, control = 0x11, menu = 0x12, pause = 0x13, capital = 0x14;
inline constexpr std::uint32_t escape = 0x1B, space = 0x20, prior = 0x21, next = 0x22, end = 0x23, home = 0x24;
inline constexpr std::uint32_t left = 0x25, up = 0x26, right = 0x27, down = 0x28, snapshot = 0x2C;
inline constexpr std::uint32_t insert = 0x2D, del = 0x2E;
inline constexpr std::uint32_t digit0 = 0x30, letter_a = 0x41;
inline constexpr std::uint32_t lwin = 0x5B, rwin = 0x5C, apps = 0x5D;
inline constexpr std::uint32_t numpad0 = 0x60, multiply = 0x6A, add = 0x6B, separator = 0x6C, subtract = 0x6D;
inline constexpr std::uint32_t decimal = 0x6E, divide = 0x6F, f1 = 0x70, numlock = 0x90, scroll = 0x91;
inline constexpr std::uint32_t lshift = 0xA0, rshift = 0xA1, lcontrol = 0xA2, rcontrol = 0xA3, lmenu = 0xA4, rmenu = 0xA5;
inline constexpr std::uint32_t volume_mute = 0xAD, volume_down = 0xAE, volume_up = 0xAF;
inline constexpr std::uint32_t media_next = 0xB0, media_prev = 0xB1, media_stop = 0xB2, media_play = 0xB3;
inline constexpr std::uint32_t oem_1 = 0xBA, oem_plus = 0xBB, oem_comma = 0xBC, oem_minus = 0xBD;
inline constexpr std::uint32_t oem_period = 0xBE, oem_2 = 0xBF, oem_3 = 0xC0, oem_4 = 0xDB, oem_5 = 0xDC;
inline constexpr std::uint32_t oem_6 = 0xDD, oem_7 = 0xDE, oem_102 = 0xE2, processkey = 0xE5, packet = 0xE7;
// The numeric pad's Enter: outside the system's range, the pages know it as its own key.
inline constexpr std::uint32_t pad_enter = 269;
}  // namespace vk

struct KeyCode {
  std::uint32_t vk = 0;
  bool extended = false;  // the key sits on the extended (E0-prefixed) half of the keyboard
  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

namespace keymap_detail {
struct SymRow {
  std::uint32_t keysym;
  KeyCode code;
};
// Keysyms of the X protocol's keysym encoding (Latin-1 keysyms equal their code points).
inline constexpr SymRow sym_rows[] = {
    {0xff08, {vk::back}}, {0xff09, {vk::tab}}, {0xfe20, {vk::tab}},  // ISO_Left_Tab is shifted Tab
    {0xff0b, {vk::clear}}, {0xff0d, {vk::enter}}, {0xff13, {vk::pause}}, {0xff14, {vk::scroll}},
    {0xff15, {vk::snapshot, true}}, {0xff61, {vk::snapshot, true}}, {0xff1b, {vk::escape}},
    {0xff50, {vk::home, true}}, {0xff51, {vk::left, true}}, {0xff52, {vk::up, true}},
    {0xff53, {vk::right, true}}, {0xff54, {vk::down, true}}, {0xff55, {vk::prior, true}},
    {0xff56, {vk::next, true}}, {0xff57, {vk::end, true}}, {0xff63, {vk::insert, true}},
    {0xffff, {vk::del, true}}, {0xff67, {vk::apps, true}}, {0xff7f, {vk::numlock, true}},
    {0xff6b, {vk::pause}},  // Break
    // Numeric pad: digits with Num Lock on, navigation with it off (not extended, as the pad sends them).
    {0xff8d, {vk::enter, true}}, {0xffaa, {vk::multiply}}, {0xffab, {vk::add}}, {0xffac, {vk::separator}},
    {0xffad, {vk::subtract}}, {0xffae, {vk::decimal}}, {0xffaf, {vk::divide, true}},
    {0xff95, {vk::home}}, {0xff96, {vk::left}}, {0xff97, {vk::up}}, {0xff98, {vk::right}}, {0xff99, {vk::down}},
    {0xff9a, {vk::prior}}, {0xff9b, {vk::next}}, {0xff9c, {vk::end}}, {0xff9d, {vk::clear}},
    {0xff9e, {vk::insert}}, {0xff9f, {vk::del}},
    // Modifiers, left and right apart as the low-level hooks report them.
    {0xffe1, {vk::lshift}}, {0xffe2, {vk::rshift}}, {0xffe3, {vk::lcontrol}}, {0xffe4, {vk::rcontrol, true}},
    {0xffe5, {vk::capital}}, {0xffe9, {vk::lmenu}}, {0xffea, {vk::rmenu, true}}, {0xffe7, {vk::lmenu}},
    {0xffe8, {vk::rmenu, true}}, {0xfe03, {vk::rmenu, true}},  // AltGr
    {0xffeb, {vk::lwin, true}}, {0xffec, {vk::rwin, true}},
    {0x20, {vk::space}},
    // US punctuation, unshifted and shifted.
    {0x3b, {vk::oem_1}}, {0x3a, {vk::oem_1}}, {0x3d, {vk::oem_plus}}, {0x2b, {vk::oem_plus}},
    {0x2c, {vk::oem_comma}}, {0x2d, {vk::oem_minus}}, {0x5f, {vk::oem_minus}}, {0x2e, {vk::oem_period}},
    {0x2f, {vk::oem_2}}, {0x3f, {vk::oem_2}}, {0x60, {vk::oem_3}}, {0x7e, {vk::oem_3}},
    {0x5b, {vk::oem_4}}, {0x7b, {vk::oem_4}}, {0x5c, {vk::oem_5}}, {0x7c, {vk::oem_5}},
    {0x5d, {vk::oem_6}}, {0x7d, {vk::oem_6}}, {0x27, {vk::oem_7}}, {0x22, {vk::oem_7}},
    {0x3c, {vk::oem_102}}, {0x3e, {vk::oem_102}},  // the extra key beside left Shift
    // Media keys.
    {0x1008ff12, {vk::volume_mute, true}}, {0x1008ff11, {vk::volume_down, true}},
    {0x1008ff13, {vk::volume_up, true}}, {0x1008ff17, {vk::media_next, true}},
    {0x1008ff16, {vk::media_prev, true}}, {0x1008ff15, {vk::media_stop, true}},
    {0x1008ff14, {vk::media_play, true}},
};

// Set-1 scan codes of the keys whose Linux input code differs from it (the extended half).
struct ScanRow {
  std::uint32_t evdev;
  std::uint32_t scan;
};
inline constexpr ScanRow extended_scans[] = {
    {96, 0x1C}, {97, 0x1D}, {98, 0x35}, {99, 0x37}, {100, 0x38}, {102, 0x47}, {103, 0x48}, {104, 0x49},
    {105, 0x4B}, {106, 0x4D}, {107, 0x4F}, {108, 0x50}, {109, 0x51}, {110, 0x52}, {111, 0x53},
    {113, 0x20}, {114, 0x2E}, {115, 0x30}, {119, 0x45}, {125, 0x5B}, {126, 0x5C}, {127, 0x5D},
    {163, 0x19}, {164, 0x22}, {165, 0x10}, {166, 0x24},
};

// The US letters and digits by scan code: the fallback when a layout's keysym is not Latin.
inline constexpr char us_rows[][2] = {{0x02, '1'}, {0x03, '2'}, {0x04, '3'}, {0x05, '4'}, {0x06, '5'}, {0x07, '6'},
    {0x08, '7'}, {0x09, '8'}, {0x0A, '9'}, {0x0B, '0'}, {0x10, 'Q'}, {0x11, 'W'}, {0x12, 'E'}, {0x13, 'R'},
    {0x14, 'T'}, {0x15, 'Y'}, {0x16, 'U'}, {0x17, 'I'}, {0x18, 'O'}, {0x19, 'P'}, {0x1E, 'A'}, {0x1F, 'S'},
    {0x20, 'D'}, {0x21, 'F'}, {0x22, 'G'}, {0x23, 'H'}, {0x24, 'J'}, {0x25, 'K'}, {0x26, 'L'}, {0x2C, 'Z'},
    {0x2D, 'X'}, {0x2E, 'C'}, {0x2F, 'V'}, {0x30, 'B'}, {0x31, 'N'}, {0x32, 'M'}};
}  // namespace keymap_detail

// The virtual key of a keysym; nullopt for keysyms the pages have no code for.
constexpr std::optional<KeyCode> key_from_keysym(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return KeyCode{vk::letter_a + (keysym - 'a')};
  if (keysym >= 'A' && keysym <= 'Z') return KeyCode{vk::letter_a + (keysym - 'A')};
  if (keysym >= '0' && keysym <= '9') return KeyCode{vk::digit0 + (keysym - '0')};
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return KeyCode{vk::numpad0 + (keysym - 0xffb0)};
  if (keysym >= 0xffbe && keysym <= 0xffd5) return KeyCode{vk::f1 + (keysym - 0xffbe)};  // F1..F24
  // Shifted digits of the US top row.
  constexpr char shifted[] = ")!@#$%^&*(";
  for (std::uint32_t i = 0; i < 10; ++i)
    if (keysym == static_cast<unsigned char>(shifted[i])) return KeyCode{vk::digit0 + i};
  for (const auto& row : keymap_detail::sym_rows)
    if (row.keysym == keysym) return row.code;
  return std::nullopt;
}

// The set-1 scan code of an X keycode (on evdev servers: the Linux input code plus 8).
constexpr std::uint32_t scan_from_keycode(std::uint32_t x_keycode) {
  if (x_keycode < 8) return 0;
  std::uint32_t evdev = x_keycode - 8;
  for (const auto& row : keymap_detail::extended_scans)
    if (row.evdev == evdev) return row.scan;
  return evdev < 89 ? evdev : 0;  // the first 88 Linux codes are the set-1 codes themselves
}

// The US letter or digit at a scan code, for layouts whose keysyms are not Latin.
constexpr std::optional<KeyCode> key_from_us_scan(std::uint32_t scan) {
  for (const auto& row : keymap_detail::us_rows)
    if (static_cast<std::uint32_t>(row[0]) == scan) return KeyCode{static_cast<std::uint32_t>(row[1])};
  return std::nullopt;
}

// An X keycode on the numeric pad, whose keysym depends on Num Lock.
constexpr bool is_keypad_keycode(std::uint32_t x_keycode) {
  std::uint32_t evdev = x_keycode < 8 ? 0 : x_keycode - 8;
  return (evdev >= 71 && evdev <= 83) || evdev == 55 || evdev == 74 || evdev == 78 || evdev == 96 || evdev == 98;
}

// Keysyms to try for a virtual key when binding a hotkey (the reverse of the table; the first
// keysym that the server's keyboard has wins).
constexpr std::array<std::uint32_t, 2> keysyms_for_vk(std::uint32_t code) {
  if (code >= vk::letter_a && code <= vk::letter_a + 25) return {'a' + (code - vk::letter_a), 0};
  if (code >= vk::digit0 && code <= vk::digit0 + 9) return {code, 0};
  if (code >= vk::numpad0 && code <= vk::numpad0 + 9) return {0xffb0 + (code - vk::numpad0), 0};
  if (code >= vk::f1 && code <= vk::f1 + 23) return {0xffbe + (code - vk::f1), 0};
  // The generic modifiers have no key of their own: bind the left one.
  if (code == vk::shift) return {0xffe1, 0};
  if (code == vk::control) return {0xffe3, 0};
  if (code == vk::menu) return {0xffe9, 0};
  std::array<std::uint32_t, 2> found{0, 0};
  std::size_t n = 0;
  for (const auto& row : keymap_detail::sym_rows)
    if (row.code.vk == code && n < found.size()) found[n++] = row.keysym;
  return found;
}
}  // namespace pimbrel::input
