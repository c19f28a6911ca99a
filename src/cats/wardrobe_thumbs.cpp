#include "cats/wardrobe_thumbs.h"

#include <png.h>
#include <webp/decode.h>

#include <cstdlib>
#include <memory>

#include "core/base64.h"
#include "core/files.h"
#include "core/text.h"
#include "process/profile.h"

namespace pimbrel::wardrobe {
namespace {
constexpr std::string_view webp_prefix = "data:image/webp;base64,";
constexpr std::string_view png_prefix = "data:image/png;base64,";
// Decoding a picture costs width x height x 4 bytes: far beyond any preview or custom part.
constexpr std::uint64_t max_image_pixels = 4096ull * 4096ull;
constexpr std::uint32_t max_image_side = 8192;

Result<void> check_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail("the PNG image does not decode");
  if (image.width == 0 || image.height == 0 || image.width > max_image_side || image.height > max_image_side ||
      std::uint64_t{image.width} * image.height > max_image_pixels) {
    png_image_free(&image);
    return fail("the PNG image is too large");
  }
  image.format = PNG_FORMAT_RGBA;
  std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[PNG_IMAGE_SIZE(image)]);
  if (!pixels) {
    png_image_free(&image);
    return fail("the PNG image is too large");
  }
  bool ok = png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return fail("the PNG image does not decode");
  return {};
}

Result<void> check_webp(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int w = 0, h = 0;
  if (!WebPGetInfo(data, bytes.size(), &w, &h)) return fail("the WebP image does not decode");
  if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > max_image_pixels) return fail("the WebP image is too large");
  std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &w, &h);
  if (!pixels) return fail("the WebP image does not decode");
  WebPFree(pixels);
  return {};
}
}  // namespace

std::string sanitize_thumb_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (out.size() >= max_thumb_key_chars) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

fs::path wardrobe_thumbs_dir() { return profile::profile_dir() / "wardrobe-thumbs"; }

std::optional<fs::path> thumb_file_path(std::string_view key) {
  std::string k = sanitize_thumb_key(key);
  if (k.empty()) return std::nullopt;
  return wardrobe_thumbs_dir() / (k + ".thumb");
}

Json read_wardrobe_thumbs(const std::vector<std::string>& keys) {
  Json out = Json::object();
  const std::size_t n = std::min(keys.size(), max_thumb_keys);
  for (std::size_t i = 0; i < n; ++i) {
    auto path = thumb_file_path(keys[i]);
    if (!path) continue;
    // A stored thumbnail is at most the accepted size; anything larger was not written by us.
    auto bytes = files::read_capped(*path, max_thumb_bytes + 4096);
    if (!bytes || !*bytes || !text::is_valid_utf8(**bytes)) continue;
    std::string_view t = text::trim(**bytes);
    if (!t.starts_with(webp_prefix) && !t.starts_with(png_prefix)) continue;
    out[keys[i]] = std::string(t);
  }
  return out;
}

Result<void> write_wardrobe_thumb(std::string_view key, std::string_view data_url) {
  std::string_view t = text::trim(data_url);
  if (!t.starts_with(webp_prefix) && !t.starts_with(png_prefix))
    return fail("缩略图仅支持 data:image/webp 或 data:image/png");
  if (t.size() > max_thumb_bytes) return fail("缩略图体积过大，超过 256 KB 限制");
  auto path = thumb_file_path(key);
  if (!path) return fail("无效的缩略图 key");
  if (auto image = check_image_data_url(t); !image) return fail("缩略图无法解码：" + image.error());
  std::error_code ec;
  fs::create_directories(wardrobe_thumbs_dir(), ec);
  if (ec) return fail("Failed to create wardrobe-thumbs dir: " + ec.message());
  if (auto saved = files::atomic_write(*path, t, {.keep_backup = false, .create_parent = false}); !saved)
    return fail("Failed to write thumb: " + saved.error());
  return {};
}

void delete_thumbs_with_prefix(std::string_view prefix) {
  std::string p = sanitize_thumb_key(prefix);
  if (p.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(wardrobe_thumbs_dir(), ec), end;
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name) && name.starts_with(p)) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
}

void delete_thumb_key(std::string_view key) {
  std::string k = sanitize_thumb_key(key);
  if (k.empty()) return;
  const std::string file = k + ".thumb";
  const std::string leftover = file + ".tmp";  // a save's temporary sibling (with its suffix)
  std::error_code ec;
  fs::directory_iterator it(wardrobe_thumbs_dir(), ec), end;
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name == file || name.starts_with(leftover)) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
}

Result<void> check_image_data_url(std::string_view data_url) {
  std::string_view t = text::trim(data_url);
  bool png = t.starts_with(png_prefix);
  if (!png && !t.starts_with(webp_prefix)) return fail("only PNG and WebP images are accepted");
  auto bytes = base64::decode(t.substr(png ? png_prefix.size() : webp_prefix.size()), "\r\n ");
  if (!bytes) return fail("the image is not valid base64");
  return png ? check_png(*bytes) : check_webp(*bytes);
}
}  // namespace pimbrel::wardrobe
