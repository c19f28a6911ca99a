// The desktop launcher: "Pimbrel.desktop" (mode 0755) in the user's desktop folder, as
// user-dirs.dirs names it ("~/Desktop" when it names none), starting the running executable
// from its folder, with the tray's picture installed as the "pimbrel" icon of the user's data
// folder. Any thread but the main one (it writes files).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace pimbrel::desktop_shortcut {
namespace fs = std::filesystem;

struct Env {
  fs::path home;         // $HOME
  fs::path config_home;  // $XDG_CONFIG_HOME, else ~/.config (where user-dirs.dirs lives)
  fs::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::string exe;       // the running executable
  // The icon's picture: width x height 0xAARRGGBB pixels, rows from the top.
  int icon_width = 0, icon_height = 0;
  std::vector<std::uint32_t> icon_argb;
};

// The desktop folder user-dirs.dirs gives (XDG_DESKTOP_DIR, "$HOME/" expanded), else ~/Desktop.
fs::path desktop_dir(const Env& env);
// An RGBA PNG of the pixels (stored through zlib).
std::string encode_png(int width, int height, const std::vector<std::uint32_t>& argb);

// Writes the launcher; its path, or "Failed to create desktop shortcut: <reason>".
Result<std::string> write_desktop_shortcut(const Env& env);
}  // namespace pimbrel::desktop_shortcut
