// The one guard every path from outside passes before it touches the disk: request paths of the
// asset provider, archive entries, plugin files. Pure; any thread.
#pragma once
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
}  // namespace pimbrel::path_guard
