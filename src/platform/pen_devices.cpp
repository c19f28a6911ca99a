#include "platform/pen_devices.h"

#include <algorithm>
#include <string_view>

namespace pimbrel::platform {
namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}
// `word` as a whole word of `text` (both lower case): "pen" in "HID 256c:006d Pen" and
// "Wacom Intuos S Pen (0x1)", not in "OpenTablet" or "Pendant".
bool has_word(std::string_view text, std::string_view word) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !is_letter(text[at - 1]);
    std::size_t end = at + word.size();
    bool ends = end == text.size() || !is_letter(text[end]);
    if (starts && ends) return true;
  }
  return false;
}
}  // namespace

bool is_pen_device(const PointerDeviceFacts& device) {
  if (!device.slave_pointer) return false;
  std::string name = lower(device.name);
  // Tablet drivers name every tool of one tablet after it: "<tablet> Pen stylus", "<tablet> Pen
  // eraser", "<tablet> Pad pad", "<tablet> Finger touch". The last word of the name says the tool.
  std::size_t cut = name.find_last_of(' ');
  std::string_view last = cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
  for (std::string_view other : {"pad", "touch", "finger", "touchpad", "touchscreen", "mouse", "cursor"})
    if (last == other) return false;
  if (has_word(name, "stylus") || has_word(name, "eraser") || has_word(name, "pen")) return true;
  auto has = [&](std::string_view label) {
    return std::ranges::find(device.valuator_labels, label) != device.valuator_labels.end();
  };
  return has("Abs Pressure") && (has("Abs Tilt X") || has("Abs Tilt Y"));
}
}  // namespace pimbrel::platform
