// The wardrobe window's open / close / keep-open behaviour on the fake desktop, its side-panel
// placement and the input-method test.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "pet/wardrobe_window.h"
#include "pet/services.h"
#include "pet_test_support.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_monitors.h"
#include "pet/window_state.h"
#include "test_support.h"

namespace {
using namespace pimbrel::pet;
using pimbrel::Json;
using pimbrel::platform::Rect;

// Runs `f` on a worker thread while this thread, the fake desktop's main thread, serves what it
// posts; gives what `f` returned.
template <class F>
auto serve_while(pimbrel::fake::Desktop& desk, F&& f) {
  auto done = std::async(std::launch::async, std::forward<F>(f));
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) desk.run_posted();
  desk.run_posted();
  return done.get();
}

class WardrobeWindowTest : public testing::Test {
protected:
  pimbrel::fake::Desktop desk;
  pimbrel::pet::WindowState state{false};
  std::vector<std::string> events;
  std::optional<Foreground> foreground;
  std::unique_ptr<WardrobeWindow> window;

  void SetUp() override {
    ASSERT_TRUE(desk.open_window({.label = "main", .page = "index.html", .size_log = {420, 440}}));
    make(std::chrono::seconds(180));
  }
  void make(std::chrono::milliseconds destroy_after) {
    WardrobeWindow::Services s;
    s.host = &desk;
    s.state = &state;
    s.foreground = [this] { return foreground; };
    s.emit = [this](std::string_view e, const Json&) { events.emplace_back(e); };
    s.destroy_after = destroy_after;
    window = std::make_unique<WardrobeWindow>(std::move(s));
  }
  // Runs a worker-thread call while this (main) thread serves what it posts.
  template <class F>
  auto on_worker(F&& f) { return serve_while(desk, std::forward<F>(f)); }
  void open() { ASSERT_TRUE(on_worker([&] { return window->open(std::nullopt); })); }
  void grace_passed() {
    std::lock_guard g(state.wardrobe.shown_lock);
    state.wardrobe.shown_at -= std::chrono::seconds(1);
  }
  void lose_focus() {
    window->on_window_event(WindowEvent::focus_lost);
    desk.run_posted();
  }
  bool shown() { return desk.has_window("wardrobe") && desk.window("wardrobe").visible; }
};

TEST_F(WardrobeWindowTest, OpenBuildsAFramelessPanelOnTopAndShowsIt) {
  open();
  ASSERT_TRUE(desk.has_window("wardrobe"));
  const auto& c = desk.window("wardrobe").config;
  EXPECT_EQ(c.page, "wardrobe.html");
  EXPECT_EQ(c.title, "托芙娜换装");
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.resizable);
  EXPECT_TRUE(c.transparent);
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_FALSE(c.shadow);
  EXPECT_EQ(c.size_log.w, 344);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(desk.window("wardrobe").always_on_top);
  EXPECT_TRUE(state.wardrobe.open);
  EXPECT_EQ(events, std::vector<std::string>{"zuno-wardrobe-opened"});
  EXPECT_TRUE(WardrobeWindow::window_config({344, 400}, true).transparent == false);  // layered mode: opaque
}

TEST_F(WardrobeWindowTest, NoPetWindowIsAnError) {
  ASSERT_TRUE(desk.close_window("main"));
  auto r = on_worker([&] { return window->open(std::nullopt); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wardrobe_geometry returned None");
  EXPECT_FALSE(desk.has_window("wardrobe"));
}

TEST_F(WardrobeWindowTest, FocusLossRightAfterOpeningKeepsItOpen) {
  open();
  lose_focus();
  EXPECT_TRUE(shown());
  grace_passed();
  lose_focus();
  EXPECT_FALSE(shown());
  EXPECT_TRUE(desk.has_window("wardrobe"));  // hidden, not destroyed
  EXPECT_FALSE(state.wardrobe.open);
}

TEST_F(WardrobeWindowTest, HoldKeepsItOpenUntilItGainsTheFocusAgain) {
  open();
  grace_passed();
  window->set_keep_open(true);
  lose_focus();
  EXPECT_TRUE(shown());
  window->on_window_event(WindowEvent::focus_gained);
  EXPECT_FALSE(window->keep_open());
  lose_focus();
  EXPECT_FALSE(shown());
}

TEST_F(WardrobeWindowTest, InputMethodOrOwnWindowInFrontKeepsItOpen) {
  open();
  grace_passed();
  foreground = Foreground{false, "SoPY_Candidate"};
  lose_focus();
  EXPECT_TRUE(shown());
  foreground = Foreground{true, "GtkWindow"};
  lose_focus();
  EXPECT_TRUE(shown());
  foreground = std::nullopt;  // unreadable: go on and close
  lose_focus();
  EXPECT_FALSE(shown());
}

TEST_F(WardrobeWindowTest, CloseRequestHidesInsteadOfDestroying) {
  open();
  EXPECT_TRUE(window->on_window_event(WindowEvent::close_requested));
  desk.run_posted();
  EXPECT_TRUE(desk.has_window("wardrobe"));
  EXPECT_FALSE(shown());
  EXPECT_FALSE(state.wardrobe.open);
}

TEST_F(WardrobeWindowTest, ReopenWithinTheDelayReusesTheWindow) {
  open();
  desk.window("wardrobe").drag_starts = 7;  // a mark only the same window carries
  window->set_keep_open(true);
  on_worker([&] { window->dismiss(); return true; });
  EXPECT_FALSE(window->keep_open());
  EXPECT_FALSE(shown());
  open();
  EXPECT_TRUE(shown());
  EXPECT_EQ(desk.window("wardrobe").drag_starts, 7);
}

TEST_F(WardrobeWindowTest, DestroyedAfterTheDelayAndBuiltAnewOnTheNextOpen) {
  make(std::chrono::milliseconds(20));
  open();
  desk.window("wardrobe").drag_starts = 7;
  on_worker([&] { window->dismiss(); return true; });
  EXPECT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return !desk.has_window("wardrobe");
  }));
  open();
  EXPECT_EQ(desk.window("wardrobe").drag_starts, 0);
}

TEST_F(WardrobeWindowTest, AnOpenAfterTheCloseCancelsTheDestroy) {
  make(std::chrono::milliseconds(20));
  open();
  on_worker([&] { window->dismiss(); return true; });
  open();
  // The destroy planned by the close finds a newer generation and leaves the window alone.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
  test_support::run_until([&] {
    desk.run_posted();
    return std::chrono::steady_clock::now() > until;
  });
  EXPECT_TRUE(shown());
}

TEST(WardrobeVisualBounds, ObjectArrayAndRefusals) {
  EXPECT_EQ(*parse_visual_bounds_arg(nullptr), std::nullopt);
  Json null = nullptr;
  EXPECT_EQ(*parse_visual_bounds_arg(&null), std::nullopt);
  Json arr = Json::array({120, 300});
  EXPECT_EQ(*parse_visual_bounds_arg(&arr), (VisualBounds{120, 300}));
  Json obj = {{"left", 1.5}, {"right", 9}, {"extra", true}};
  EXPECT_EQ(*parse_visual_bounds_arg(&obj), (VisualBounds{1.5, 9}));
  for (Json bad : {Json::array({1}), Json::array({1, "x"}), Json{{"left", 1}}, Json{{"Left", 1}, {"right", 2}}, Json("x")}) {
    auto r = parse_visual_bounds_arg(&bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_NE(r.error().find("struct VisualHorizontalBounds"), std::string::npos) << r.error();
  }
}

struct PanelCase {
  const char* name;
  PanelInputs in;
  PanelGeometry expected;
};
const Rect work{0, 0, 1920, 1080};  // a work area is used as it is: panel h = 576 (capped)
const PanelCase panel_cases[] = {
    {"left_of_pet", {{1000, 500, 420, 440}, work}, {{344, 576}, {646, 364}, {344, 576}}},
    {"right_when_no_room_left", {{100, 500, 420, 440}, work}, {{344, 576}, {530, 364}, {344, 576}}},
    {"beside_the_visible_span", {{100, 500, 420, 440}, work, 1.0, VisualBounds{120, 300}}, {{344, 576}, {410, 364}, {344, 576}}},
    {"narrow_work_area_above", {{10, 700, 400, 300}, Rect{0, 0, 420, 1080}}, {{344, 576}, {38, 114}, {344, 576}}},
    {"scaled", {{1000, 400, 840, 880}, Rect{0, 0, 3840, 2160}, 2.0}, {{344, 576}, {292, 128}, {688, 1152}}},
    {"short_screen", {{1000, 100, 420, 440}, Rect{0, 0, 1920, 600}}, {{344, 576}, {646, 10}, {344, 576}}},
    // Near the edges of the work area: the panel keeps 10 px inside it, whatever the pet does.
    {"top_panel_kept_clear", {{1000, 40, 420, 300}, Rect{0, 32, 1920, 1048}}, {{344, 576}, {646, 42}, {344, 576}}},
    {"second_monitor_left_edge", {{1930, 600, 420, 440}, Rect{1920, 0, 1920, 1040}}, {{344, 576}, {2360, 454}, {344, 576}}},
    {"pet_at_the_right_edge", {{1500, 600, 420, 440}, Rect{0, 0, 1920, 1040}}, {{344, 576}, {1146, 454}, {344, 576}}},
    {"no_room_more_on_the_left", {{200, 100, 420, 440}, Rect{0, 0, 800, 600}}, {{344, 576}, {10, 10}, {344, 576}}},
    {"no_room_more_on_the_right", {{150, 100, 420, 440}, Rect{0, 0, 800, 600}}, {{344, 576}, {446, 10}, {344, 576}}},
    {"unknown_area", {{1000, 500, 420, 440}, std::nullopt}, {{344, 576}, {646, 364}, {344, 576}}},
    {"unknown_area_low_pet", {{1000, 700, 420, 440}, std::nullopt}, {{344, 576}, {646, 444}, {344, 576}}},
};
class WardrobePanel : public testing::TestWithParam<PanelCase> {};
TEST_P(WardrobePanel, PlacedBesideThePet) {
  const PanelGeometry got = side_panel_geometry(GetParam().in);
  EXPECT_EQ(got, GetParam().expected) << got.position.x << "," << got.position.y << " " << got.logical.h;
  if (const auto& area = GetParam().in.work_area) {
    const int g = static_cast<int>(std::lround(10 * GetParam().in.scale));
    EXPECT_GE(got.position.x, area->x + g);
    EXPECT_GE(got.position.y, area->y + g);
    EXPECT_LE(got.position.x + got.physical.w, area->right() - g);
    EXPECT_LE(got.position.y + got.physical.h, area->bottom() - g);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, WardrobePanel, testing::ValuesIn(panel_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The windowed start's measurement: the pet window as the pet's services see it, on the monitor
// holding it, inside that monitor's work area.
class WardrobeBesidePet : public pet_test::PetFixture {
protected:
  std::unique_ptr<WardrobeWindow> window;
  void SetUp() override {
    PetFixture::SetUp();
    WardrobeWindow::Services s;
    s.host = &desk;
    s.state = &state;
    s.geometry = [this](const std::optional<VisualBounds>& b) {
      auto got = pet->on_main([&] { return panel_beside_pet(*pet, b); });
      return got ? *got : std::nullopt;
    };
    s.emit = [](std::string_view, const Json&) {};
    window = std::make_unique<WardrobeWindow>(std::move(s));
  }
  template <class F>
  auto on_worker(F&& f) { return serve_while(desk, std::forward<F>(f)); }
  Rect wardrobe_rect() { return desk.window("wardrobe").rect; }
};

struct BesideCase {
  const char* name;
  std::vector<pimbrel::platform::MonitorInfo> monitors;
  Rect pet;
  Rect expected;
};
pimbrel::platform::MonitorInfo bare(pimbrel::platform::MonitorInfo m) {
  m.work_area = {};
  return m;
}
// Fake monitors lose a 40 px panel at the bottom of their work area.
const BesideCase beside_cases[] = {
    {"bottom_panel_of_the_work_area", {pimbrel::fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)},
     {1000, 600, 420, 440}, {646, 454, 344, 576}},
    {"monitor_holding_most_of_the_pet",
     {pimbrel::fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true), pimbrel::fake::monitor("b", {1920, 200, 1280, 800})},
     {1900, 500, 420, 440}, {2330, 364, 344, 576}},
    {"off_screen_pet_goes_by_the_primary",
     {pimbrel::fake::monitor("a", {0, 0, 1280, 800}), pimbrel::fake::monitor("b", {1280, 0, 1920, 1080}, 1.0, true)},
     {-900, 300, 420, 440}, {1290, 164, 344, 576}},
    {"no_work_area_keeps_the_bar_allowance", {bare(pimbrel::fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true))},
     {1000, 600, 420, 440}, {646, 448, 344, 576}},
    {"no_monitor_at_all", {}, {1000, 600, 420, 440}, {646, 444, 344, 576}},
};
class WardrobeBesidePetCases : public WardrobeBesidePet, public testing::WithParamInterface<BesideCase> {};
TEST_P(WardrobeBesidePetCases, OpensInsideTheWorkArea) {
  monitors.set_list(GetParam().monitors);
  open_pet(GetParam().pet);
  ASSERT_TRUE(on_worker([&] { return window->open(std::nullopt); }));
  EXPECT_EQ(wardrobe_rect(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, WardrobeBesidePetCases, testing::ValuesIn(beside_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WardrobeBesidePet, BesideTheVisibleSpanNotTheWholeWindow) {
  monitors.set_list({pimbrel::fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)});
  open_pet({100, 600, 420, 440});
  ASSERT_TRUE(on_worker([&] { return window->open(VisualBounds{120, 300}); }));
  EXPECT_EQ(wardrobe_rect(), (Rect{410, 454, 344, 576}));  // right of the visible span, not of the window
}

TEST_F(WardrobeBesidePet, RepositionFollowsThePetOnlyWhileShown) {
  monitors.set_list({pimbrel::fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)});
  open_pet({1000, 600, 420, 440});
  ASSERT_TRUE(on_worker([&] { return window->open(std::nullopt); }));
  ASSERT_TRUE(desk.set_position("main", {1400, 100}));
  on_worker([&] { window->reposition(); return true; });
  EXPECT_EQ(wardrobe_rect(), (Rect{1046, 10, 344, 576}));
  on_worker([&] { window->dismiss(); return true; });
  ASSERT_TRUE(desk.set_position("main", {100, 600}));
  on_worker([&] { window->reposition(); return true; });
  EXPECT_EQ(wardrobe_rect(), (Rect{1046, 10, 344, 576}));  // hidden: left where it was
  ASSERT_TRUE(desk.close_window("main"));
  on_worker([&] { return window->open(std::nullopt).has_value(); });
  EXPECT_FALSE(desk.window("wardrobe").visible);
}

TEST(WardrobeIme, ClassNames) {
  for (const char* yes : {"IME", "Default IME", "MSCTFIME UI", "CiceroUIWndFrame", "SoPY_Comp", "Microsoft.IME.UIManager",
                          "ime_candidate", "xSogouWnd", "BaiduIMEWnd", "WeTypeCand", "QQPinyinX", "iFlyIME", "MyCandidateWindow",
                          "ImeCandidateList"})
    EXPECT_TRUE(is_ime_window_class(yes)) << yes;
  for (const char* no : {"", "GtkWindow", "imex", "timer"}) EXPECT_FALSE(is_ime_window_class(no)) << no;
}
}  // namespace
