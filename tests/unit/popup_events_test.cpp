// What the desktop does to windows (close requests, resizes, focus) on the fake desktop: the
// host's handler registry, size bounds held on a user's resize, and the pop-ups' owners hearing
// of it, so a window manager's close hides the menu rather than destroying it.
#include <gtest/gtest.h>

#include <atomic>

#include "pet/wardrobe_window.h"
#include "pet/menus.h"
#include "pet/popup_events.h"
#include "pet_test_support.h"

namespace {
using namespace pimbrel;
using platform::Rect;
using platform::Size;
using platform::WindowEvent;

// ---- the host's handlers --------------------------------------------------------------------

class Closed : public platform::PageListener {
public:
  void on_page_message(std::string_view, std::string_view) override {}
  void on_window_closed(std::string_view label) override { labels.emplace_back(label); }
  std::vector<std::string> labels;
};

struct CloseCase {
  const char* name;
  bool handler;     // a handler is installed for the window
  bool takes;       // what it answers
  bool stays_open;  // the window after the request
};
const CloseCase close_cases[] = {
    {"taken_request_keeps_the_window", true, true, true},
    {"refused_request_closes", true, false, false},
    {"no_owner_closes", false, false, false},
};
class CloseRequest : public testing::TestWithParam<CloseCase> {};
TEST_P(CloseRequest, OwnerDecides) {
  const CloseCase& c = GetParam();
  fake::Desktop desk;
  Closed closed;
  desk.set_listener(&closed);
  ASSERT_TRUE(desk.open_window({.label = "panel", .page = "menu.html"}));
  std::vector<WindowEvent> heard;
  if (c.handler) desk.set_window_event_handler("panel", [&](WindowEvent e) {
    heard.push_back(e);
    return c.takes;
  });
  EXPECT_EQ(desk.desktop_event("panel", WindowEvent::close_requested), c.takes);
  EXPECT_EQ(desk.has_window("panel"), c.stays_open);
  EXPECT_EQ(closed.labels.size(), c.stays_open ? 0u : 1u);
  EXPECT_EQ(heard.size(), c.handler ? 1u : 0u);
}
INSTANTIATE_TEST_SUITE_P(Cases, CloseRequest, testing::ValuesIn(close_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WindowEventHandlers, OutliveTheWindowAndReachOnlyTheirOwnLabel) {
  fake::Desktop desk;
  std::vector<std::pair<std::string, WindowEvent>> heard;
  for (const char* label : {"a", "b"})
    desk.set_window_event_handler(label, [&heard, label](WindowEvent e) {
      heard.emplace_back(label, e);
      return true;
    });
  ASSERT_TRUE(desk.open_window({.label = "a"}));
  ASSERT_TRUE(desk.close_window("a"));
  // A window built again under the same label reports to the same owner.
  ASSERT_TRUE(desk.open_window({.label = "a"}));
  desk.desktop_event("a", WindowEvent::focus_lost);
  desk.desktop_event("c", WindowEvent::focus_gained);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (std::pair<std::string, WindowEvent>{"a", WindowEvent::focus_lost}));

  desk.set_window_event_handler("a", {});
  EXPECT_FALSE(desk.desktop_event("a", WindowEvent::close_requested));
  EXPECT_FALSE(desk.has_window("a"));
}

TEST(WindowEventHandlers, AHandlerMayReplaceItselfWhileRunning) {
  fake::Desktop desk;
  ASSERT_TRUE(desk.open_window({.label = "a"}));
  int first = 0, second = 0;
  desk.set_window_event_handler("a", [&](WindowEvent) {
    ++first;
    desk.set_window_event_handler("a", [&](WindowEvent) { return ++second, true; });
    return true;
  });
  EXPECT_TRUE(desk.desktop_event("a", WindowEvent::resized));
  EXPECT_TRUE(desk.desktop_event("a", WindowEvent::resized));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

struct BoundsCase {
  const char* name;
  std::optional<Size> min, max;
  Size asked, expected;
};
const BoundsCase bounds_cases[] = {
    {"no_bounds", std::nullopt, std::nullopt, {50, 4000}, {50, 4000}},
    {"inside", Size{320, 440}, Size{960, 920}, {500, 600}, {500, 600}},
    {"below_minimum", Size{320, 440}, Size{960, 920}, {100, 100}, {320, 440}},
    {"above_maximum", Size{320, 440}, Size{960, 920}, {2000, 3000}, {960, 920}},
    {"one_side_each", Size{320, 440}, Size{960, 920}, {2000, 10}, {960, 440}},
    {"minimum_only", Size{320, 440}, std::nullopt, {5000, 5}, {5000, 440}},
    {"crossed_bounds_minimum_wins", Size{500, 500}, Size{300, 300}, {400, 400}, {500, 500}},
};
class UserResize : public testing::TestWithParam<BoundsCase> {};
TEST_P(UserResize, IsHeldToTheWindowsBoundsThenReported) {
  const BoundsCase& c = GetParam();
  fake::Desktop desk;
  platform::WindowConfig config{.label = "w"};
  config.min_size_log = c.min;
  config.max_size_log = c.max;
  ASSERT_TRUE(desk.open_window(config));
  int resizes = 0;
  desk.set_window_event_handler("w", [&](WindowEvent e) { return resizes += e == WindowEvent::resized, false; });
  desk.user_resizes("w", c.asked);
  EXPECT_EQ((Size{desk.window("w").rect.w, desk.window("w").rect.h}), c.expected);
  EXPECT_EQ(resizes, 1);
}
INSTANTIATE_TEST_SUITE_P(Cases, UserResize, testing::ValuesIn(bounds_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the pop-ups' owners --------------------------------------------------------------------

class PopupEventsOnMenu : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)});
    open_pet({1400, 600, 400, 400});
    menus = std::make_unique<pet::Menus>(*pet, pet::Menus::Hooks{nullptr, [this] { ++keep_open_cleared; }, nullptr});
    events = std::make_unique<pet::PopupEvents>(desk, *menus, nullptr);
    ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
    ASSERT_TRUE(desk.has_window("menu"));
  }
  void TearDown() override {
    events.reset();
    menus.reset();
    PetFixture::TearDown();
  }
  std::unique_ptr<pet::Menus> menus;
  std::unique_ptr<pet::PopupEvents> events;
  std::atomic<int> keep_open_cleared{0};
};

TEST_F(PopupEventsOnMenu, WindowManagerCloseHidesTheMenuInsteadOfDestroyingIt) {
  EXPECT_TRUE(desk.desktop_event("menu", WindowEvent::close_requested));
  desk.run_posted();
  ASSERT_TRUE(desk.has_window("menu"));
  EXPECT_FALSE(desk.window("menu").visible);
  EXPECT_FALSE(menus->menu_open());
}

TEST_F(PopupEventsOnMenu, OnceForgottenTheMenuNoLongerHearsTheDesktop) {
  events.reset();
  EXPECT_FALSE(desk.desktop_event("menu", WindowEvent::close_requested));
  EXPECT_FALSE(desk.has_window("menu"));
}

TEST_F(PopupEventsOnMenu, UserResizeIsBoundedByTheMenuWindowAndRemembered) {
  desk.user_resizes("menu", {2000, 300});
  EXPECT_EQ(desk.window("menu").rect.w, 960);
  EXPECT_EQ(desk.window("menu").rect.h, 440);
  EXPECT_EQ(menus->remembered_size(), (std::pair{960.0, 440.0}));
}

TEST_F(PopupEventsOnMenu, FocusInReleasesTheWardrobesHoldAndFocusOutChangesNothing) {
  desk.desktop_event("menu", WindowEvent::focus_lost);
  EXPECT_EQ(keep_open_cleared.load(), 0);
  desk.desktop_event("menu", WindowEvent::focus_gained);
  EXPECT_EQ(keep_open_cleared.load(), 1);
  EXPECT_TRUE(desk.window("menu").visible);
}

TEST_F(PopupEventsOnMenu, WardrobeCloseRequestIsTakenAndTheWindowHidden) {
  pet::WardrobeWindow::Services s;
  s.host = &desk;
  s.state = &state;
  s.emit = [](std::string_view, const Json&) {};
  pet::WardrobeWindow window(std::move(s));
  pet::PopupEvents both(desk, *menus, &window);
  ASSERT_TRUE(desk.open_window({.label = "wardrobe", .page = "wardrobe.html"}));
  EXPECT_TRUE(desk.desktop_event("wardrobe", WindowEvent::close_requested));
  desk.run_posted();
  ASSERT_TRUE(desk.has_window("wardrobe"));
  EXPECT_FALSE(desk.window("wardrobe").visible);
}
}  // namespace
