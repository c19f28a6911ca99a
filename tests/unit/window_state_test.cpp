#include "pet/window_state.h"

#include <gtest/gtest.h>

using namespace pimbrel;

// The windows read these before anything has written them: the agent switch as the start chose,
// the update banner's own height, no peeking edge, and instants far enough back that no "just
// shown" or "just hidden" guard holds at start.
TEST(WindowStateParts, StartAsTheStartLeavesThem) {
  for (bool mcp : {true, false}) {
    pet::WindowState s(mcp);
    EXPECT_EQ(s.agent.mcp_switch, mcp);
    EXPECT_EQ(s.banners.update_height, 54u);
    EXPECT_EQ(s.pet.peek_edge, "none");
    EXPECT_EQ(s.pet.peek_preview, "none");
    auto now = std::chrono::steady_clock::now();
    EXPECT_GE(now - s.menu.shown_at, std::chrono::seconds(10));
    EXPECT_GE(now - s.menu.hidden_at, std::chrono::seconds(10));
    EXPECT_GE(now - s.wardrobe.shown_at, std::chrono::seconds(10));
  }
}
