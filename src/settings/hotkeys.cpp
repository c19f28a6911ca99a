#include "settings/hotkeys.h"

#include <optional>

#include "core/text.h"
#include "input/input_hook.h"
#include "input/input_state.h"

namespace pimbrel::hotkeys {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
  std::initializer_list<std::string_view> pieces;  // lower-cased texts that mean this key
};

const NamedKey named_keys[] = {
    {"Pause", 0x13, {"pause"}},
    {"ScrollLock", 0x91, {"scrolllock", "scroll"}},
    {"Insert", 0x2D, {"insert", "ins"}},
    {"Delete", 0x2E, {"delete", "del"}},
    {"Home", 0x24, {"home"}},
    {"End", 0x23, {"end"}},
    {"PageUp", 0x21, {"pageup", "pgup"}},
    {"PageDown", 0x22, {"pagedown", "pgdn"}},
    {"Space", 0x20, {"space", "spacebar"}},
    {"Backquote", 0xC0, {"backquote", "`", "~"}},
    {"Minus", 0xBD, {"minus", "-"}},
    {"Equal", 0xBB, {"equal", "="}},
    {"BracketLeft", 0xDB, {"bracketleft", "["}},
    {"BracketRight", 0xDD, {"bracketright", "]"}},
    {"Semicolon", 0xBA, {"semicolon", ";"}},
    {"Quote", 0xDE, {"quote", "'"}},
    {"Comma", 0xBC, {"comma", ","}},
    {"Period", 0xBE, {"period", "."}},
    {"Slash", 0xBF, {"slash", "/"}},
    {"Backslash", 0xDC, {"backslash", "\\"}},
};

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// F1..F12 from the rest after "f": one optional "+", then decimal digits worth 1..12.
std::optional<std::string> function_key(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  if (value < 1 || value > 12) return std::nullopt;
  return "F" + std::to_string(value);
}

// The canonical key name of one lower-cased piece; nullopt when it names no bindable key.
std::optional<std::string> key_name(std::string_view p) {
  if (p.size() == 1 && is_letter(p[0])) return std::string(1, static_cast<char>(p[0] - 'a' + 'A'));
  if (p.size() == 1 && is_digit(p[0])) return std::string(p);
  if (p.size() == 4 && p.starts_with("key") && is_letter(p[3])) return std::string(1, static_cast<char>(p[3] - 'a' + 'A'));
  if (p.size() == 6 && p.starts_with("digit") && is_digit(p[5])) return std::string(p.substr(5));
  if (p.size() > 1 && p[0] == 'f') {
    if (auto f = function_key(p.substr(1))) return f;
  }
  for (const auto& k : named_keys)
    for (auto piece : k.pieces)
      if (p == piece) return std::string(k.name);
  return std::nullopt;
}

bool allowed_alone(std::string_view key) {
  return key == "Pause" || key == "ScrollLock" || (key.size() >= 2 && key[0] == 'F');
}

// Stores the code and tells the hook thread; true when a hook thread runs to hear of it.
bool store_and_notify(std::atomic<std::uint32_t>& cell, input_hook::HookLink* link, std::uint32_t code) {
  cell.exchange(code);
  if (!link || !link->running()) return false;
  link->post_reregister_hotkeys();
  return true;
}
}  // namespace

std::string normalize_shortcut(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.empty() || text::equals_ignore_ascii_case(t, "none") || text::equals_ignore_ascii_case(t, "off")) return "";
  bool ctrl = false, alt = false, shift = false;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t plus = t.find('+', start);
    std::string_view raw = t.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    start = plus == std::string_view::npos ? t.size() + 1 : plus + 1;
    std::string piece = text::ascii_lower(text::trim(raw));
    if (piece.empty()) continue;
    if (piece == "ctrl" || piece == "control" || piece == "cmd" || piece == "command" || piece == "meta" || piece == "super") {
      ctrl = true;
    } else if (piece == "alt" || piece == "option" || piece == "opt") {
      alt = true;
    } else if (piece == "shift") {
      shift = true;
    } else {
      if (key) return "";  // two keys
      key = key_name(piece);
      if (!key) return "";
    }
  }
  if (!key) return "";
  if (!ctrl && !alt && !shift && !allowed_alone(*key)) return "";
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + *key;
}

std::uint32_t parse_hotkey_code(std::string_view input) {
  if (input.empty()) return 0;
  std::string canonical = normalize_shortcut(input);
  if (canonical.empty()) return 0;
  std::uint32_t code = valid_bit;
  std::string_view rest = canonical;
  for (;;) {
    std::size_t plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    if (mod == "Ctrl") code |= ctrl_bit;
    else if (mod == "Alt") code |= alt_bit;
    else if (mod == "Shift") code |= shift_bit;
    rest.remove_prefix(plus + 1);
  }
  if (rest.size() == 1) return code | static_cast<unsigned char>(rest[0]);  // A-Z, 0-9: their ASCII codes
  if (rest[0] == 'F' && rest.size() <= 3 && is_digit(rest[1])) return code | (0x6Fu + static_cast<std::uint32_t>(std::stoi(std::string(rest.substr(1)))));
  for (const auto& k : named_keys)
    if (rest == k.name) return code | k.vk;
  return 0;
}

void update_pause_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text,
                         input::SharedState* state) {
  std::string canonical = normalize_shortcut(text);
  bool heard = store_and_notify(codes.pause, link, parse_hotkey_code(canonical));
  // So the status reads "disabled" before the hook thread first registers.
  if (!heard && canonical.empty() && state) state->pause_hotkey_status.store(0);
}
void update_boss_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text) {
  store_and_notify(codes.boss, link, parse_hotkey_code(normalize_shortcut(text)));
}
void update_clipboard_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text) {
  store_and_notify(codes.clipboard, link, parse_hotkey_code(normalize_shortcut(text)));
}
}  // namespace pimbrel::hotkeys
