#include "pet/window_state.h"

namespace pimbrel::pet {
WindowState::WindowState(bool mcp_enabled) : agent(mcp_enabled) {
  Instant past = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  menu.shown_at = wardrobe.shown_at = menu.hidden_at = past;
}
}  // namespace pimbrel::pet
