// The place a window was asked to take until the window manager answers: with two requests on
// their way, the answer to the older one must not make the window report that older size.
#include <gtest/gtest.h>

#include "platform/placement_answers.h"

using pimbrel::platform::PlacementAnswers;
using pimbrel::platform::Rect;
using pimbrel::platform::Size;

namespace {
constexpr std::int64_t ms = 1000;
Size size_of(Rect r) { return {r.w, r.h}; }
}  // namespace

// The start asks for the cat's size, the page asks for bubble room over it before the manager
// answered the first: the first answer (185x194) arrives while the second (288x236) is pending.
// Reading 185x194 then made the next bubble request take 103 px of side room off it (an 82 px
// wide base box).
TEST(PlacementAnswers, AnOlderRequestsAnswerKeepsTheNewestPending) {
  PlacementAnswers a;
  const Rect start{1067, 590, 185, 194}, grown{1016, 548, 288, 236};
  a.ask({420, 440}, start, size_of(start), 0);
  a.ask({420, 440}, grown, size_of(grown), 200 * ms);
  a.configured({420, 440});  // the map, from before either request
  ASSERT_TRUE(a.latest(300 * ms));
  EXPECT_EQ(a.latest(300 * ms)->w, 288);
  a.configured({185, 194});  // the start's answer
  ASSERT_TRUE(a.latest(400 * ms)) << "the bubble room is still on its way";
  EXPECT_EQ(a.latest(400 * ms)->w, 288);
  EXPECT_EQ(a.latest(400 * ms)->y, 548);
  a.configured({185, 194});  // a move at that size: still not the answer
  EXPECT_TRUE(a.latest(450 * ms));
  a.configured({288, 236});
  EXPECT_FALSE(a.latest(500 * ms));
  EXPECT_TRUE(a.empty());
}

TEST(PlacementAnswers, AnswersAndRefusals) {
  struct Case {
    const char* name;
    std::vector<Size> configures;
    bool pending;
  };
  // One request for 185x194 from a 420x440 window.
  const Case cases[] = {
      {"the asked size answers it", {{185, 194}}, false},
      {"a move from before the request is no answer", {{420, 440}}, true},
      {"a size the manager chose instead ends the wait", {{200, 194}}, false},
      {"a move first, then the answer", {{420, 440}, {185, 194}}, false},
      {"no configure at all", {}, true},
  };
  for (const auto& c : cases) {
    PlacementAnswers a;
    a.ask({420, 440}, {10, 20, 185, 194}, {185, 194}, 0);
    for (Size s : c.configures) a.configured(s);
    EXPECT_EQ(a.latest(100 * ms).has_value(), c.pending) << c.name;
  }
}

TEST(PlacementAnswers, AMoveOnlyRequestChangesThePlaceOfThePendingOne) {
  PlacementAnswers a;
  a.ask({420, 440}, {0, 0, 185, 194}, {185, 194}, 0);
  a.ask({420, 440}, {50, 60, 185, 194}, {185, 194}, 10 * ms);
  ASSERT_TRUE(a.latest(20 * ms));
  EXPECT_EQ(a.latest(20 * ms)->x, 50);
  a.configured({185, 194});
  EXPECT_TRUE(a.empty()) << "one answer for the one size asked";
}

// A manager that drops a request without an answer does not freeze the window's place: after the
// limit the window system's figures count again.
TEST(PlacementAnswers, AnUnansweredRequestRunsOutAfterTheLimit) {
  PlacementAnswers a;
  a.ask({420, 440}, {0, 0, 185, 194}, {185, 194}, 0);
  EXPECT_TRUE(a.latest(PlacementAnswers::answer_limit_us - 1));
  EXPECT_FALSE(a.latest(PlacementAnswers::answer_limit_us));
}
