// The byte rules of the clipboard image commands: what an encoded image is by its first bytes,
// a device-independent bitmap made into a BMP file (the pages exchange them as core/base64.h text).
// Pure; any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::clipboard_images {

inline constexpr std::size_t max_clipboard_image_bytes = 26'214'400;  // 25 MiB

// "image/png", "image/jpeg", "image/webp", "image/bmp" by signature; nullopt for anything else.
std::optional<std::string> sniff_image_mime(std::string_view bytes);
// A BMP file around a bitmap info header block (header, optional masks, palette, pixels);
// nullopt when the block's header fails a check.
std::optional<std::string> wrap_dib_as_bmp(std::string_view dib);
}  // namespace pimbrel::clipboard_images
