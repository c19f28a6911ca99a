#include "pet/services.h"

#include "pet/window_state.h"

namespace pimbrel::pet {

Services::Services(platform::WindowHost& h, platform::Monitors& m, pet::WindowState& s, SettingsAccess a, Emit e,
                   input::SharedState& i, BubbleHeadroom& room, HandoverStage& st)
    : host(h), monitors(m), state(s), settings(std::move(a)), emit(std::move(e)), input(i), headroom(room), stage(st) {}

std::string_view normalize_edge(std::string_view edge) {
  if (edge == "left") return "left";
  if (edge == "right") return "right";
  return "none";
}

std::vector<platform::MonitorInfo> Services::monitor_list() {
  auto got = on_main([this] { return monitors.list(); });
  return got ? *got : std::vector<platform::MonitorInfo>{};
}

std::string Services::peek_edge() {
  std::lock_guard lock(state.pet.peek_lock);
  return std::string(normalize_edge(state.pet.peek_edge));
}
std::string Services::peek_preview() {
  std::lock_guard lock(state.pet.peek_lock);
  return std::string(normalize_edge(state.pet.peek_preview));
}
void Services::set_peek_edge(std::string_view edge) {
  std::lock_guard lock(state.pet.peek_lock);
  state.pet.peek_edge = std::string(normalize_edge(edge));
}
void Services::set_peek_preview(std::string_view edge) {
  std::lock_guard lock(state.pet.peek_lock);
  state.pet.peek_preview = std::string(normalize_edge(edge));
}
}  // namespace pimbrel::pet
