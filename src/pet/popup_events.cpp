#include "pet/popup_events.h"

#include <string>

namespace pimbrel::pet {

MenuWindowEvent to_menu_event(platform::WindowEvent event) {
  using E = platform::WindowEvent;
  switch (event) {
  case E::close_requested: return MenuWindowEvent::close_requested;
  case E::resized: return MenuWindowEvent::resized;
  case E::focus_gained: return MenuWindowEvent::focus_gained;
  case E::focus_lost: return MenuWindowEvent::other;
  }
  return MenuWindowEvent::other;
}

pet::WindowEvent to_wardrobe_event(platform::WindowEvent event) {
  using E = platform::WindowEvent;
  switch (event) {
  case E::close_requested: return pet::WindowEvent::close_requested;
  case E::focus_gained: return pet::WindowEvent::focus_gained;
  case E::focus_lost: return pet::WindowEvent::focus_lost;
  case E::resized: return pet::WindowEvent::other;
  }
  return pet::WindowEvent::other;
}

PopupEvents::PopupEvents(platform::WindowHost& host, Menus& menus, pet::WardrobeWindow* wardrobe)
    : host_(host), wardrobe_(wardrobe != nullptr) {
  host_.set_window_event_handler(std::string(menu_label), [&menus](platform::WindowEvent e) {
    return menus.on_menu_window_event(to_menu_event(e));
  });
  if (wardrobe)
    host_.set_window_event_handler(std::string(pet::wardrobe_label), [wardrobe](platform::WindowEvent e) {
      return wardrobe->on_window_event(to_wardrobe_event(e));
    });
}

PopupEvents::~PopupEvents() {
  host_.set_window_event_handler(std::string(menu_label), {});
  if (wardrobe_) host_.set_window_event_handler(std::string(pet::wardrobe_label), {});
}
}  // namespace pimbrel::pet
