// The set of platform services the windowed program runs on. main() picks the Linux one
// (loaded from the desktop library) or, in tests, the fake desktop; modules take the parts.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/gamepad_devices.h"
#include "platform/input_capture.h"
#include "platform/layered_window.h"
#include "platform/session_signals.h"
#include "platform/stacking.h"
#include "platform/webview_aims.h"
#include "platform/window_host.h"

namespace pimbrel::platform {

struct DesktopInit {
  const AssetSource* assets = nullptr;  // lives as long as the desktop
  std::string scheme = "pimbrel";       // pages load from <scheme>://app/<path>
  std::string app_id = "net.tovuna.pet";
  std::string data_dir;  // the web views' storage and caches; empty: the engine's default folders
  WebviewAims webview;   // engine settings decided at start (app/webview_env)
  // The skin plaza ("https://host[:port]"), which the wardrobe and pet pages fetch codes and
  // pictures from; empty: no page connects beyond the program itself.
  std::string plaza_origin;
};

class Desktop {
public:
  virtual ~Desktop() = default;
  virtual WindowHost& windows() = 0;
  // Stacking beyond the always-on-top flag; nullptr where the desktop has none.
  virtual WindowStacking* stacking() { return nullptr; }
  // Global input (keys, buttons, moves, hotkeys); nullptr where the desktop offers none.
  virtual InputCapture* input() { return nullptr; }
  // What is in front (for the guards); nullptr where the desktop cannot say.
  virtual ForegroundProbe* foreground() { return nullptr; }
  // The accessibility tree's focus (for the privacy guard); nullptr where there is none.
  virtual AccessibilityProbe* accessibility() { return nullptr; }

  // Lends the desktop the program's event emit (the bridge's; any thread). Only a build of the
  // desktop library that carries the end-to-end suite's probes uses it; an empty one takes it
  // back, before the bridge goes. Main thread.
  using Emit = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;
  virtual void lend_emitter(Emit emit) { (void)emit; }
  // The system clipboard's images; nullptr where there is none.
  virtual Clipboard* clipboard() { return nullptr; }
  // The session's lock, the machine's sleep and the display's power; nullptr where none is known.
  virtual SessionPower* session_power() { return nullptr; }
  // The game controllers' device nodes; nullptr where none can be read.
  virtual GamepadDevices* gamepads() { return nullptr; }
  // The window that shows the pet where nothing composites windows; nullptr where there is none.
  virtual LayeredWindow* layered_window() { return nullptr; }

  // Raw bytes a page posts to <scheme>://app/__raw/<name> (frames are too big for the JSON
  // channel). `length` hears the post's window, name and headers first and answers the exact body
  // length it takes (0: refused, the body is never read); `take` then gets the body. Main thread.
  struct RawPost {
    std::string label, name;
    std::function<std::optional<std::string>(std::string_view header)> header;
  };
  struct RawPostHandler {
    std::function<std::size_t(const RawPost&)> length;
    std::function<void(const RawPost&, std::string body)> take;
  };
  virtual void set_raw_post_handler(RawPostHandler handler) { (void)handler; }
};

// The entry point the desktop library exports (C linkage, looked up with dlsym).
using OpenDesktopFn = Desktop* (*)(const DesktopInit* init, std::string* error);
inline constexpr const char* open_desktop_symbol = "pimbrel_open_desktop";
// Whether the display has SHAPE and no compositing manager; asked before the desktop is opened.
using UncompositedFn = bool (*)();
inline constexpr const char* uncomposited_symbol = "pimbrel_uncomposited_display";
}  // namespace pimbrel::platform
