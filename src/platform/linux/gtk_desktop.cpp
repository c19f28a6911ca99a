// The desktop library's exported symbols: the windowed start finds them with dlsym and gets
// the Linux desktop through the platform interfaces only.
#include "platform/desktop.h"
#include "platform/linux/gtk_window_host.h"
#include "platform/linux/x11_layered_window.h"

extern "C" __attribute__((visibility("default"))) bool pimbrel_uncomposited_display() {
  return pimbrel::platform::linux_desktop::x11_uncomposited_display();
}

extern "C" __attribute__((visibility("default"))) pimbrel::platform::Desktop* pimbrel_open_desktop(
    const pimbrel::platform::DesktopInit* init, std::string* error) {
  try {
    auto host = pimbrel::platform::linux_desktop::GtkWindowHost::open(*init);
    if (!host) {
      if (error) *error = host.error();
      return nullptr;
    }
    return host->release();
  } catch (const std::exception& e) {
    if (error) *error = std::string("desktop: ") + e.what();
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(&pimbrel_open_desktop), pimbrel::platform::OpenDesktopFn>,
              "the exported entry must match what the windowed start looks up");
static_assert(std::is_same_v<decltype(&pimbrel_uncomposited_display), pimbrel::platform::UncompositedFn>,
              "the exported question must match what the windowed start looks up");
