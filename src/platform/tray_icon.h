// The notification-area icon: its picture and tooltip, the clicks on it and the native menu the
// tray host may show for it. The Linux desktop offers it as a StatusNotifierItem on the session
// bus; a desktop without a tray host still takes every call (the item waits for a host to come).
//
// Main thread only, events included: the desktop calls TrayEvents from its loop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace pimbrel::platform {

// One entry of the native menu. Ids are what on_tray_menu_item() receives.
struct TrayMenuItem {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;  // may be empty for a submenu or a separator
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> items;  // a submenu's entries
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

struct TrayClick {
  enum class Button { left, right, middle };
  Button button = Button::left;
  bool released = true;       // only released buttons act; presses, double clicks, moves do not
  bool double_click = false;
  // Where the host says the click was; hosts that send nothing give none.
  std::optional<double> x, y;
  // The icon's rectangle when the host reports one, and whether it is in logical units.
  std::optional<Rect> icon_rect;
  bool icon_rect_logical = false;
};

class TrayEvents {
public:
  virtual ~TrayEvents() = default;
  virtual void on_tray_click(const TrayClick& click) = 0;
  virtual void on_tray_menu_item(std::string_view id) = 0;
};

struct TrayIcon {
  std::string id;  // "zuno-tray"
  std::string title;
  std::string tooltip;
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // width x height pixels, 0xAARRGGBB, rows from the top
};

class Tray {
public:
  virtual ~Tray() = default;
  // Creates the icon. An error only when the item could not be made at all; a missing tray host
  // is not an error (hosted() stays false until one appears).
  virtual Result<void> create(const TrayIcon& icon, TrayEvents* events) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // Replaces the whole native menu (the host is told that its layout changed).
  virtual void set_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual bool hosted() const = 0;
};

// The entry the desktop library exports for its tray (C linkage, looked up with dlsym).
using OpenTrayFn = Tray* (*)(std::string* error);
inline constexpr const char* open_tray_symbol = "pimbrel_open_tray";
}  // namespace pimbrel::platform
