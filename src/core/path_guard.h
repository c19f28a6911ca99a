// The one guard every path from outside passes before it touches the disk: request paths of the
// asset provider, archive entries, plugin files. Pure; any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::path_guard {
// A cleaned relative path ("assets//img/./a.png" gives "assets/img/a.png"; "./" and "." give ""),
// or the refusal: absolute forms, back-slashes, NUL, drive letters and ".." parts.
Result<std::string> check_safe_relative_path(std::string_view input);

// The name a page may save a picture under in the download folder: exactly one path component,
// passed unchanged by the guard above, not hidden, without control characters, ending ".png".
Result<std::string> check_png_download_name(std::string_view input);

// The same rule for what the toolbox saves: a picture (".png", ".jpg", ".webp"), a set of files (".zip")
// or a document the PDF workshop wrote (".pdf").
Result<std::string> check_download_name(std::string_view input);

// A name in `folder` that no file has yet: the name itself, else "<base>-1<ext>" up to
// "<base>-99<ext>"; nullopt when all of them are taken. `exists` asks the disk.
std::optional<std::string> free_download_name(std::string_view name, const std::function<bool(const std::string&)>& exists);
}  // namespace pimbrel::path_guard
