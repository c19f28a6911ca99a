// Every window the program opens, as one table with a row per label: page, title, size and
// flags. Windows sized at the moment they open (the menu, the wardrobe, the live window) set the
// size on the config they get back. Constant data; any thread.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "platform/window_host.h"

namespace pimbrel::pet {
// The engine arguments of every web view (895 characters).
extern const std::string_view webview_browser_args;

enum class Backdrop {
  opaque,
  transparent,
  transparent_unless_layered,  // opaque in the layered compatibility mode, which cannot blend
};

struct WindowRow {
  std::string_view label, page, title;
  platform::Size size_log;  // {0, 0}: sized when opened
  std::optional<platform::Size> min_size_log, max_size_log;
  Backdrop backdrop;
  bool decorations, always_on_top, skip_taskbar, resizable, shadow, focused, visible, drag_drop;
  // false: the page's 2D canvases are drawn by the CPU. The cat is a small canvas redrawn a few
  // times a second most of the day; a CPU frame costs about half a GPU-backed one there, with the
  // same transparent picture.
  bool accelerated_canvas = true;
  // true: kept out of sight until the page has drawn its first frame (the pet: the screen's first
  // picture of it already holds the whole cat; the cat studio: it opens on the cat being edited,
  // never on an empty preview). The page says so with its first_frame_event.
  bool held_until_drawn = false;
  // false: the page runs without the script engine's optimising tiers (the pet: its per-frame and
  // per-key work is small; the tiers' code and compilers kept 8-10 MiB more in its process after
  // the first typing, for no frame that cost more without them). The panels keep them: the
  // workshops' image and PDF runs need them. So does the clipboard compressor, which is why the
  // pet hands its runs to the clipboard worker's window (a PNG run of a 4000x3000 screenshot took
  // 18 s without them instead of 3).
  bool optimising_jit = true;
  // The page event that says a held window's first frame is drawn.
  std::string_view first_frame_event = {};
};

std::span<const WindowRow> window_table();

// The window with this label as it opens (browser arguments included), in the layered mode or
// not. Asserts on a label the table lacks: every caller names one of its own rows.
platform::WindowConfig window_config(std::string_view label, bool layered = false);

// The held window that the page event `event` brings into sight; none for any other event.
std::optional<std::string_view> window_drawn_by(std::string_view event);

// Sets the browser arguments of a window about to be built: exactly webview_browser_args,
// whatever it carried before.
platform::WindowConfig with_browser_args(platform::WindowConfig config);
}  // namespace pimbrel::pet
