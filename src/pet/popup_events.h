// Hands what the window manager does to the pop-up windows ("menu", "wardrobe") to their owners:
// a close request hides them instead of destroying them, a resize is remembered, the focus
// moving in or out reaches the wardrobe's focus rules. Built and destroyed on the main thread
// (the host's handlers are main-thread state); it must go before the owners it points to.
#pragma once
#include "pet/wardrobe_window.h"
#include "pet/menus.h"
#include "platform/window_host.h"

namespace pimbrel::pet {

MenuWindowEvent to_menu_event(platform::WindowEvent event);
pet::WindowEvent to_wardrobe_event(platform::WindowEvent event);

class PopupEvents {
public:
  PopupEvents(platform::WindowHost& host, Menus& menus, pet::WardrobeWindow* wardrobe);
  ~PopupEvents();
  PopupEvents(const PopupEvents&) = delete;
  PopupEvents& operator=(const PopupEvents&) = delete;

private:
  platform::WindowHost& host_;
  bool wardrobe_ = false;
};
}  // namespace pimbrel::pet
