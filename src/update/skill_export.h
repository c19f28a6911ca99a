// A skill's image exports: the PNG data URL it hands over, decoded and checked (signature, then
// a full decode under a pixel cap) before anything is written or offered; the folder it goes to
// (the user's desktop, else pictures, else "<profile>/exports"); its file name, made safe; and a
// save that never overwrites a file. Any thread (they block on the disk and on xdg-user-dir).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::skill_export {
namespace fs = std::filesystem;

inline constexpr std::size_t max_png_bytes = 8388608;
inline constexpr std::uint32_t max_png_side = 8192;
inline constexpr std::string_view default_name = "Pimbrel-Report.png";

// "data:image/png;base64,…" -> the PNG bytes, or the message for the page.
Result<std::string> decode_png_data_url(std::string_view text);

// The answer of `xdg-user-dir NAME` ("DESKTOP", "PICTURES"); nullopt when it gives nothing.
using UserDirFn = std::function<std::optional<fs::path>(std::string_view name)>;
std::optional<fs::path> xdg_user_dir(std::string_view name);
// The first of desktop and pictures that exists as a folder (an answer equal to $HOME means
// unset), else "<profile>/exports".
fs::path choose_export_dir(const fs::path& profile, const UserDirFn& user_dir = xdg_user_dir);

std::string export_file_name(std::string_view filename);
// Writes `bytes` under `name` in `folder`, or under "<base>-2.png" … "<base>-999.png", never over
// an existing file (the name is taken with O_EXCL). Returns the path written.
Result<fs::path> save_new_file(const fs::path& folder, std::string_view name, std::string_view bytes);
}  // namespace pimbrel::skill_export
