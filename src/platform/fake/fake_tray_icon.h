// The test desktop's tray: records the icon, every tooltip and menu it is given, and plays
// clicks and menu choices as a tray host would.
#pragma once
#include <string>
#include <vector>

#include "platform/tray_icon.h"

namespace pimbrel::fake {
class Tray final : public platform::Tray {
public:
  Result<void> create(const platform::TrayIcon& icon, platform::TrayEvents* events) override;
  void set_tooltip(const std::string& text) override { tooltips.push_back(text); }
  void set_menu(const std::vector<platform::TrayMenuItem>& items) override {
    menu = items;
    ++menu_sets;
  }
  bool hosted() const override { return host_present; }

  // Test side.
  void click(const platform::TrayClick& click);
  void choose(std::string_view id);
  // The item with this id anywhere in the menu; nullptr when there is none.
  const platform::TrayMenuItem* item(std::string_view id) const;

  bool host_present = true;
  bool fail_create = false;
  bool created = false;
  platform::TrayIcon icon;
  std::vector<std::string> tooltips;
  std::vector<platform::TrayMenuItem> menu;
  int menu_sets = 0;
private:
  platform::TrayEvents* events_ = nullptr;
};
}  // namespace pimbrel::fake
