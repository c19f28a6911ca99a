// The menu window's placement beside the pet and at a tray point, its idle close guarded by the
// generation, the close request that only hides, coming down while a close waits for the main
// thread, and the manual resize.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pet/menus.h"
#include "pet/wardrobe_window.h"
#include "pet_test_support.h"

namespace {
using namespace pimbrel;
using pet::MenuGeometry;
using platform::Rect;

struct BesideCase {
  const char* name;
  Rect box;
  double scale;
  std::optional<Rect> monitor;
  std::optional<pet::VisualBounds> bounds;
  bool fishing;
  MenuGeometry expected;
};
const BesideCase beside_cases[] = {
    // 300 px from the left edge: 364 px would be needed on the left, so it opens on the right.
    {"right_of_cat_near_left_edge", {300, 600, 200, 300}, 1.0, Rect{0, 0, 1920, 1080}, {}, false, {344, 576, {510, 324}, {344, 576}}},
    {"left_of_cat_with_room", {1500, 600, 200, 300}, 1.0, Rect{0, 0, 1920, 1080}, {}, false, {344, 576, {1146, 324}, {344, 576}}},
    {"monitor_768_keeps_576", {600, 400, 200, 300}, 1.0, Rect{0, 0, 1366, 768}, {}, false, {344, 576, {246, 124}, {344, 576}}},
    {"monitor_600_gives_530_and_no_side_fits", {300, 200, 200, 300}, 1.0, Rect{0, 0, 800, 600}, {}, false, {344, 530, {10, 10}, {344, 530}}},
    {"visual_bounds_narrow_the_span", {1500, 600, 400, 300}, 1.0, Rect{0, 0, 1920, 1080}, pet::VisualBounds{200, 300}, false,
     {344, 576, {1346, 324}, {344, 576}}},
    {"bounds_20_apart_are_ignored", {1500, 600, 200, 300}, 1.0, Rect{0, 0, 1920, 1080}, pet::VisualBounds{100, 120}, false,
     {344, 576, {1146, 324}, {344, 576}}},
    {"box_narrower_than_least_span", {300, 600, 100, 300}, 1.0, Rect{0, 0, 1920, 1080}, pet::VisualBounds{10, 90}, false,
     {344, 576, {410, 324}, {344, 576}}},
    {"fishing_keeps_the_left_part", {300, 600, 400, 300}, 1.0, Rect{0, 0, 1920, 1080}, {}, true, {344, 576, {566, 324}, {344, 576}}},
    {"no_monitor_at_scale_2", {100, 1000, 400, 600}, 2.0, std::nullopt, {}, false, {344, 576, {520, 448}, {688, 1152}}},
    {"second_monitor_left_of_zero", {-400, 500, 200, 300}, 1.0, Rect{-1920, 0, 1920, 1080}, {}, false, {344, 576, {-754, 224}, {344, 576}}},
};
class Beside : public testing::TestWithParam<BesideCase> {};
TEST_P(Beside, PlacesTheMenuBesideTheCat) {
  const auto& c = GetParam();
  EXPECT_EQ(pet::geometry_beside({c.box, c.scale, c.monitor, std::nullopt, c.bounds, c.fishing}), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, Beside, testing::ValuesIn(beside_cases), [](const auto& row) { return std::string(row.param.name); });

platform::MonitorInfo with_work(Rect rect, Rect work, bool primary = true) {
  platform::MonitorInfo m;
  m.id = "m";
  m.rect = rect;
  m.work_area = work;
  m.primary = primary;
  return m;
}
struct PointCase {
  const char* name;
  platform::Point point;
  std::vector<platform::MonitorInfo> monitors;
  platform::Point expected;
};
const std::vector<PointCase> point_cases = {
    {"bottom_panel_opens_above_it", {1800, 1060}, {with_work({0, 0, 1920, 1080}, {0, 0, 1920, 1040})}, {1566, 454}},
    {"top_panel_opens_below_it", {100, 10}, {with_work({0, 0, 1920, 1080}, {0, 40, 1920, 1040})}, {10, 50}},
    {"left_panel_opens_beside_it", {20, 500}, {with_work({0, 0, 1920, 1080}, {60, 0, 1860, 1080})}, {70, 212}},
    {"right_panel_opens_beside_it", {1900, 500}, {with_work({0, 0, 1920, 1080}, {0, 0, 1860, 1080})}, {1506, 212}},
    {"outside_every_monitor_takes_the_nearest",
     {3500, 100},
     {fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("b", {1920, 0, 1280, 1024})},
     {2846, 10}},
    {"empty_work_area_takes_the_monitor_less_48", {500, 500}, {with_work({0, 0, 1920, 1080}, {0, 0, 0, 0})}, {328, 446}},
    {"no_monitors_use_the_fallback_area", {500, 500}, {}, {328, 446}},
};
class AtPoint : public testing::TestWithParam<PointCase> {};
TEST_P(AtPoint, PlacesTheMenuNextToThePoint) {
  const auto& c = GetParam();
  auto g = pet::geometry_at_point(c.point, c.monitors, 1.0);
  EXPECT_EQ(g.position, c.expected);
  EXPECT_EQ(g.physical, (platform::Size{344, 576}));
}
INSTANTIATE_TEST_SUITE_P(Cases, AtPoint, testing::ValuesIn(point_cases), [](const auto& row) { return std::string(row.param.name); });

TEST(ClampOrdered, CrossedBoundsAreOrderedFirst) {
  EXPECT_EQ(pet::clamp_ordered(5, 10, 0), 5);
  EXPECT_EQ(pet::clamp_ordered(-5, 10, 0), 0);
  EXPECT_EQ(pet::clamp_ordered(50, 10, 0), 10);
  EXPECT_EQ(pet::rnd(-2.5), -3);
  EXPECT_EQ(pet::rnd(2.5), 3);
}

// ---- the running menu window on the fake desktop ---------------------------------------------

class MenuWindow : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)});
    open_pet({1400, 600, 400, 400});
    menus = std::make_unique<pet::Menus>(*pet, pet::Menus::Hooks{[this] { ++wardrobe_dismissed; }, nullptr, [this] { ++trims; }},
                                         false, pet::MenuTimings{std::chrono::milliseconds(60), std::chrono::milliseconds(20),
                                                                 std::chrono::milliseconds(10)});
  }
  bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    return test_support::run_until([&] {
      desk.run_posted();
      return cond();
    }, limit);
  }
  std::unique_ptr<pet::Menus> menus;
  std::atomic<int> trims{0};
  int wardrobe_dismissed = 0;
};

TEST_F(MenuWindow, OpensBuiltHiddenThenShownBesideThePet) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  ASSERT_TRUE(desk.has_window("menu"));
  auto& w = desk.window("menu");
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.config.decorations);
  EXPECT_TRUE(w.config.skip_taskbar);
  EXPECT_FALSE(w.config.browser_args.empty());
  EXPECT_EQ(w.rect, (Rect{1046, 424, 344, 576}));
  EXPECT_TRUE(menus->menu_open());
  EXPECT_EQ(wardrobe_dismissed, 1);
  EXPECT_EQ(named("zuno-menu-opened").size(), 1u);
}

// A dock far taller than a taskbar at the bottom and a panel at the top: the menu keeps inside
// what the desktop leaves free instead of assuming a 46 px bar.
TEST_F(MenuWindow, MenuStaysInsideTheWorkAreaNotAboveAFixedBar) {
  monitors.set_list({with_work({0, 0, 1920, 1080}, {0, 60, 1920, 840})});
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  Rect r = desk.window("menu").rect;
  EXPECT_EQ(r, (Rect{1046, 900 - 10 - 576, 344, 576}));
  // The same place for the wardrobe, which already read the work area.
  auto panel = pet::side_panel_geometry({{1400, 600, 400, 400}, Rect{0, 60, 1920, 840}, 1.0, std::nullopt, false});
  EXPECT_EQ(panel.position, (platform::Point{r.x, r.y}));
}

TEST_F(MenuWindow, WithoutThePetWindowTheOpenFailsAndChangesNothing) {
  ASSERT_TRUE(desk.close_window("main"));
  auto before = state.menu.generation.load();
  auto shown = menus->show_context_menu(std::nullopt, std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "menu_geometry returned None");
  EXPECT_EQ(state.menu.generation.load(), before);
  EXPECT_FALSE(desk.has_window("menu"));
}

TEST_F(MenuWindow, AVisibleMenuIsRaisedAgainButNotMoved) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  ASSERT_TRUE(desk.set_position("menu", {5, 5}));
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  EXPECT_EQ(desk.window("menu").rect.x, 5);
  EXPECT_EQ(named("zuno-menu-opened").size(), 2u);
}

TEST_F(MenuWindow, HiddenMenuIsDestroyedAfterIdlingThenMemoryIsTrimmed) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  menus->hide_context_menu();
  EXPECT_FALSE(desk.window("menu").visible);
  EXPECT_FALSE(menus->menu_open());
  EXPECT_TRUE(pump_until([&] { return !desk.has_window("menu") && trims.load() == 1; }));
}

TEST_F(MenuWindow, MenuReopenedDuringTheIdleWaitIsNeverDestroyed) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  menus->hide_context_menu();
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  pump_until([] { return false; }, std::chrono::milliseconds(250));
  EXPECT_TRUE(desk.has_window("menu"));
  EXPECT_EQ(trims.load(), 0);
}

TEST_F(MenuWindow, ManyHidesShareOneTimerAndDestroyOnce) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  for (int i = 0; i < 50; ++i) menus->hide_context_menu();
  EXPECT_TRUE(pump_until([&] { return trims.load() == 1; }));
  pump_until([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_EQ(trims.load(), 1);
}

TEST_F(MenuWindow, CloseRequestOnlyHidesAndKeepsThePin) {
  ASSERT_TRUE(menus->show_companion_panel("cats", std::nullopt, true));
  EXPECT_TRUE(menus->on_menu_window_event(pet::MenuWindowEvent::close_requested));
  desk.run_posted();
  ASSERT_TRUE(desk.has_window("menu"));
  EXPECT_FALSE(desk.window("menu").visible);
  EXPECT_FALSE(menus->menu_open());
  EXPECT_TRUE(state.pet.companion_pinned.load());
}

// The idle close is waiting for the main thread when the menus come down there: the wait gives
// way to the stop (no hang on the join), and the close it had posted, run later, does nothing.
TEST_F(MenuWindow, ComingDownWhileTheIdleCloseWaitsForTheMainThread) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  EXPECT_TRUE(menus->on_menu_window_event(pet::MenuWindowEvent::close_requested));
  desk.run_posted();
  ASSERT_TRUE(test_support::run_until([&] { return desk.pending_posts() == 1; }));
  std::atomic<bool> down{false};
  std::thread owner([&] {
    menus.reset();
    down.store(true);
  });
  bool ended = test_support::run_until([&] { return down.load(); }, std::chrono::seconds(3));
  EXPECT_TRUE(ended) << "the menus' timer still waits for a main thread that is joining it";
  while (!down.load()) desk.run_posted();  // frees a join that hung, so the case can end
  owner.join();
  desk.run_posted();
  EXPECT_TRUE(desk.has_window("menu"));
  EXPECT_EQ(trims.load(), 0);
}

TEST_F(MenuWindow, CompanionPanelNavigatesTwiceWithTheCurrentPin) {
  state.pet.companion_pinned.store(true);
  ASSERT_TRUE(menus->show_companion_panel(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(pump_until([&] { return named("tovuna-companion-nav").size() == 2; }));
  for (const auto& e : named("tovuna-companion-navigate")) {
    EXPECT_EQ(e.label, "menu");
    EXPECT_EQ(e.payload, (Json{{"tab", "friends"}, {"peerId", nullptr}, {"pinned", true}}));
  }
  EXPECT_EQ(named("tovuna-companion-navigate").size(), 2u);
}

// A new panel's page that starts listening late still gets the tab it was opened on: the second
// navigation waits for it (and gives up waiting after the page wait).
TEST_F(MenuWindow, SecondNavigationWaitsForThePageToListen) {
  std::atomic<bool> listening{false};
  for (bool comes : {true, false}) {
    listening = false;
    auto late = std::make_unique<pet::Menus>(
        *pet, pet::Menus::Hooks{nullptr, nullptr, nullptr, [&](std::string_view label, std::string_view event) {
                                  return listening.load() && label == "menu" && event == "tovuna-companion-navigate";
                                }},
        false, pet::MenuTimings{std::chrono::seconds(60), std::chrono::milliseconds(20), std::chrono::milliseconds(10),
                                std::chrono::milliseconds(comes ? 5000 : 300)});
    auto before = named("tovuna-companion-navigate").size();
    ASSERT_TRUE(late->show_companion_panel("friends", std::nullopt, std::nullopt));
    pump_until([] { return false; }, std::chrono::milliseconds(comes ? 400 : 100));
    EXPECT_EQ(named("tovuna-companion-navigate").size(), before + 1) << "waited " << comes;
    if (comes) listening = true;
    ASSERT_TRUE(pump_until([&] { return named("tovuna-companion-navigate").size() == before + 2; })) << "waited " << comes;
    EXPECT_EQ(named("tovuna-companion-navigate").back().payload["tab"], "friends");
    desk.run_posted();
    late->hide_context_menu();
  }
}

TEST_F(MenuWindow, ManualResizeClampsAndTheSizeIsRemembered) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  Rect before = desk.window("menu").rect;
  ASSERT_TRUE(menus->begin_manual_resize("West"));
  menus->step_manual_resize(100, 0);
  Rect after = desk.window("menu").rect;
  EXPECT_EQ(after.w, 320);
  EXPECT_EQ(after.x, before.x + 24);
  ASSERT_TRUE(menus->begin_manual_resize("SouthEast"));
  menus->step_manual_resize(180, 1000);
  menus->end_manual_resize();
  EXPECT_EQ(menus->remembered_size(), (std::pair{500.0, 920.0}));
  menus->hide_context_menu();
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  EXPECT_EQ(desk.window("menu").rect.w, 500);
  EXPECT_EQ(desk.window("menu").rect.h, 920);
}

TEST_F(MenuWindow, ResizeFailuresAreReportedInEnglish) {
  auto missing = menus->begin_manual_resize("East");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "menu window not found");
}

TEST_F(MenuWindow, SystemShrinkBelowTheMinimumIsNotRemembered) {
  ASSERT_TRUE(menus->show_context_menu(std::nullopt, std::nullopt));
  ASSERT_TRUE(desk.set_size("menu", {300, 400}));
  menus->on_menu_window_event(pet::MenuWindowEvent::resized);
  EXPECT_FALSE(menus->remembered_size());
  ASSERT_TRUE(desk.set_size("menu", {600, 700}));
  menus->on_menu_window_event(pet::MenuWindowEvent::resized);
  EXPECT_EQ(menus->remembered_size(), (std::pair{600.0, 700.0}));
}

TEST_F(MenuWindow, CatStudioOpensOnceThenIsShownAgain) {
  ASSERT_TRUE(menus->open_cat_studio());
  ASSERT_TRUE(desk.has_window("cat-studio"));
  EXPECT_EQ(desk.window("cat-studio").config.page, "cat-studio.html");
  EXPECT_TRUE(named("tovuna-cat-studio-opened").empty());
  ASSERT_TRUE(menus->open_cat_studio());
  EXPECT_EQ(named("tovuna-cat-studio-opened").size(), 1u);
  menus->close_cat_studio();
  EXPECT_FALSE(desk.has_window("cat-studio"));
}
}  // namespace
