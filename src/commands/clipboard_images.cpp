#include "commands/clipboard_images.h"

#include <cstdint>

namespace pimbrel::clipboard_images {
namespace {
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace

std::optional<std::string> sniff_image_mime(std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  return std::nullopt;
}

std::optional<std::string> wrap_dib_as_bmp(std::string_view dib) {
  const std::size_t n = dib.size();
  if (n < 40 || n > max_clipboard_image_bytes) return std::nullopt;
  const std::uint64_t header = u32_at(dib, 0);
  if (header < 40 || header > n) return std::nullopt;
  std::uint64_t colours = u32_at(dib, 32);
  if (colours == 0) {
    std::uint16_t bits = u16_at(dib, 14);
    colours = bits <= 8 ? (std::uint64_t{1} << bits) : 0;
  }
  if (header > 4'294'967'281ull) return std::nullopt;
  const std::uint64_t masks = header == 40 && u32_at(dib, 16) == 3 ? 12 : 0;
  const std::uint64_t pixel_offset = header + 14 + masks;
  if (colours > 1'073'741'823ull || pixel_offset + 4 * colours > 0xffff'ffffull) return std::nullopt;
  std::string out;
  out.reserve(n + 14);
  out += "BM";
  put_u32(out, static_cast<std::uint32_t>(n + 14));
  put_u32(out, 0);
  // The pixels start past the palette too: 1078 for an 8-bit bitmap with a 40-byte header.
  put_u32(out, static_cast<std::uint32_t>(pixel_offset + 4 * colours));
  out.append(dib);
  return out;
}
}  // namespace pimbrel::clipboard_images
