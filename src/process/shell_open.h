// The program's one way to show a web page in the user's browser. Only https addresses pass,
// and none with control characters or white space in them, so nothing a page or a download
// hands over can become a file path, another scheme or a second argument; callers narrow the
// allowed addresses further (their own prefixes).
#pragma once
#include <string_view>

#include "core/result.h"
#include "platform/url_opener.h"

namespace pimbrel::shell_open {
bool url_allowed(std::string_view url);
// Checks, then opens; the refusal or the opener's failure is the error.
Result<void> open_url(platform::ShellOpen* opener, std::string_view url);
}  // namespace pimbrel::shell_open
