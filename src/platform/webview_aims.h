// What the windowed start decided for the web engine's processes before the first web view
// exists (app/webview_env). The desktop maps each aim onto the engine's own settings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The data folder itself travels as DesktopInit::data_dir.

namespace pimbrel::platform {
struct WebviewAims {
  bool media_without_gesture = false;        // pages may start sound and video on their own
  bool keep_running_in_background = false;   // covered or hidden pages keep their timers running
  std::optional<std::uint32_t> default_background_argb;  // what shows before a page paints
  std::string hardware_acceleration = "on-demand";       // "always" | "on-demand" | "never"
  std::string cache_model = "document-viewer";           // few local pages: the smallest caches
  bool webgl = true;                                     // off only for tests of the 2D fallback
};
}  // namespace pimbrel::platform
