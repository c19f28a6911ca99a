#include "platform/fake/fake_tray_icon.h"

namespace pimbrel::fake {
namespace {
const platform::TrayMenuItem* find(const std::vector<platform::TrayMenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if (!id.empty() && i.id == id) return &i;
    if (auto* inner = find(i.items, id)) return inner;
  }
  return nullptr;
}
}  // namespace

Result<void> Tray::create(const platform::TrayIcon& i, platform::TrayEvents* events) {
  if (fail_create) return fail("fake: tray icon refused");
  icon = i;
  events_ = events;
  created = true;
  tooltips.push_back(i.tooltip);
  return {};
}

void Tray::click(const platform::TrayClick& c) {
  if (events_) events_->on_tray_click(c);
}
void Tray::choose(std::string_view id) {
  if (events_) events_->on_tray_menu_item(id);
}
const platform::TrayMenuItem* Tray::item(std::string_view id) const { return find(menu, id); }
}  // namespace pimbrel::fake
