#include "platform/clipboard.h"

namespace pimbrel::platform {
namespace {
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Length of the UTF-8 sequence at s[i] and its UTF-16 units; 0 when invalid (surrogates too).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& units) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  units = cp >= 0x10000 ? 2 : 1;
  return len;
}
}  // namespace

std::optional<std::string> clipboard_text(std::string_view bytes, bool latin1, std::size_t max_utf16_units) {
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::string text = latin1 ? latin1_to_utf8(bytes) : std::string(bytes);
  std::size_t i = 0, units = 0;
  while (i < text.size()) {
    std::size_t u = 0;
    std::size_t len = sequence(text, i, u);
    if (len == 0) return std::nullopt;
    if (units + u > max_utf16_units) break;
    units += u;
    i += len;
  }
  text.resize(i);
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace pimbrel::platform
