// The full-screen yield over a desktop model: what counts as full screen in front of the cat,
// and the yield, restore and claim orders over time.
#include <gtest/gtest.h>

#include "pet/fullscreen_yield.h"

namespace {
using namespace pimbrel;
using fullscreen_yield::Action;
using fullscreen_yield::Kind;
using fullscreen_yield::Order;
using platform::Rect;

constexpr unsigned long pet_id = 0x100, fg_id = 0x200;
const Rect left_monitor{0, 0, 1280, 800}, right_monitor{1280, 0, 1280, 800};
const Rect pet_rect{900, 500, 300, 260};  // on the left monitor

platform::ForegroundWindow window(Rect frame, const char* exe = "mpv") {
  platform::ForegroundWindow w;
  w.id = fg_id;
  w.pid = 4242;
  w.exe = exe;
  w.class_name = exe;
  w.frame = frame;
  return w;
}

fullscreen_yield::View view(std::optional<platform::ForegroundWindow> fg, std::uint64_t now = 10'000) {
  fullscreen_yield::View v;
  v.now_ms = now;
  v.pet_id = pet_id;
  v.pet_rect = pet_rect;
  v.desktop.own_pid = 77;
  v.desktop.monitors = {left_monitor, right_monitor};
  v.desktop.stacking = {pet_id};
  if (fg) {
    v.desktop.active = *fg;
    v.desktop.stacking.push_back(fg->id);  // opened after the pet: above it in its layer
  }
  return v;
}

struct ClassCase {
  const char* name;
  platform::ForegroundWindow fg;
  bool yield_on_fullscreen;
  Kind expected;
};
platform::ForegroundWindow with(platform::ForegroundWindow w, auto change) {
  change(w);
  return w;
}
const ClassCase class_cases[] = {
    // A borderless video filling the pet's monitor: only with the setting on.
    {"borderless_video_setting_on", window(left_monitor), true, Kind::covering},
    {"borderless_video_setting_off", window(left_monitor), false, Kind::none},
    // A maximised window filling a monitor without panels is an ordinary window.
    {"maximised_window_is_not_full_screen", with(window(left_monitor), [](auto& w) { w.maximized_h = w.maximized_v = true; }), true, Kind::none},
    {"window_short_of_the_monitor", window({0, 0, 1280, 760}), true, Kind::none},
    // The window manager's full-screen state: yields whatever the setting says.
    {"full_screen_state_on_the_pets_monitor", with(window(left_monitor), [](auto& w) { w.fullscreen = true; }), false, Kind::exclusive},
    {"full_screen_state_on_the_other_monitor", with(window(right_monitor), [](auto& w) { w.fullscreen = true; }), true, Kind::none},
    // Remote desktops nearly filling the monitor, also with the setting off: 97 % yes, 95 % no.
    {"remote_desktop_97_percent", window({0, 0, 1242, 776}, "remmina"), false, Kind::covering},
    {"remote_desktop_95_percent", window({0, 0, 1216, 760}, "xfreerdp"), false, Kind::none},
    {"remote_desktop_by_windows_class", with(window({0, 0, 1250, 780}, "wine64-preloader"), [](auto& w) { w.class_name = "TscShellContainerClass"; }), false, Kind::covering},
    {"virtual_machine_window", window({4, 4, 1270, 790}, "VirtualBoxVM"), false, Kind::covering},
    // A capture overlay: not when it keeps itself above, yes when it does not.
    {"topmost_capture_overlay", with(window({0, 0, 1240, 780}, "flameshot"), [](auto& w) { w.above = true; }), false, Kind::none},
    {"capture_window_96_percent", window({0, 0, 1229, 768}, "flameshot"), false, Kind::covering},
    // Never full screen: panels and the desktop, minimised windows, our own windows, no pid.
    {"the_desktop_surface", with(window(left_monitor), [](auto& w) { w.kind = platform::WindowKind::desktop; w.fullscreen = true; }), true, Kind::none},
    {"a_dock", with(window(left_monitor), [](auto& w) { w.kind = platform::WindowKind::dock; }), true, Kind::none},
    {"minimised", with(window(left_monitor), [](auto& w) { w.hidden = true; w.fullscreen = true; }), true, Kind::none},
    {"own_window", with(window(left_monitor), [](auto& w) { w.pid = 77; }), true, Kind::none},
    {"window_without_pid", with(window(left_monitor), [](auto& w) { w.pid = 0; }), true, Kind::none},
};
class YieldClassify : public testing::TestWithParam<ClassCase> {};
TEST_P(YieldClassify, Kinds) {
  auto v = view(GetParam().fg);
  v.yield_on_fullscreen = GetParam().yield_on_fullscreen;
  EXPECT_EQ(fullscreen_yield::classify(v).kind, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, YieldClassify, testing::ValuesIn(class_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(YieldGeometry, OverlapIsStrictAndTheNearestMonitorIsTheOneMostCovered) {
  EXPECT_FALSE(fullscreen_yield::overlaps({0, 0, 10, 10}, {10, 0, 10, 10}));  // touching
  EXPECT_TRUE(fullscreen_yield::overlaps({0, 0, 11, 10}, {10, 0, 10, 10}));
  std::vector<Rect> monitors{left_monitor, right_monitor};
  EXPECT_EQ(platform::nearest_monitor({1200, 0, 400, 100}, monitors), right_monitor);
  EXPECT_EQ(platform::nearest_monitor({3000, 0, 10, 10}, monitors), right_monitor);  // off every monitor
  EXPECT_EQ(platform::nearest_monitor({0, 0, 1, 1}, {}), std::nullopt);
  EXPECT_TRUE(platform::covers_monitor({2, 2, 1276, 796}, left_monitor));
  EXPECT_FALSE(platform::covers_monitor({3, 0, 1277, 800}, left_monitor));
}

platform::ForegroundWindow full_screen() {
  auto w = window(left_monitor);
  w.fullscreen = true;
  return w;
}

TEST(YieldStep, FullScreenInFrontTakesThePetBelowItAndGivesItBackWhenItEnds) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  EXPECT_EQ(y.step(v), (Order{Action::yield_behind, fg_id}));
  EXPECT_TRUE(y.yielded());
  // Below it now: nothing more while it stays, also past the 800 ms interval.
  v.pet_topmost = false;
  for (std::uint64_t t = 10'100; t < 12'000; t += 100) {
    v.now_ms = t;
    EXPECT_EQ(y.step(v), std::nullopt) << t;
  }
  // It leaves full screen: the pet takes the top back at the next check.
  auto plain = window({100, 100, 800, 600});
  v.desktop.active = plain;
  v.now_ms = 12'000;
  EXPECT_EQ(y.step(v), std::nullopt);  // the interval since the last check has not passed
  v.now_ms = 12'800;
  EXPECT_EQ(y.step(v), (Order{Action::restore, 0}));
  EXPECT_FALSE(y.yielded());
}

TEST(YieldStep, PutBackOnTopWhileYieldedYieldsOnceMoreAfter450ms) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  ASSERT_TRUE(y.step(v));
  v.now_ms += 300;  // within the 450 ms since the yield
  EXPECT_EQ(y.step(v), std::nullopt);
  v.now_ms += 500;
  EXPECT_EQ(y.step(v), (Order{Action::yield_behind, fg_id}));
}

TEST(YieldStep, ExclusiveWithThePetAlreadyBelowOnlyRecordsTheYield) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  v.pet_topmost = false;
  EXPECT_EQ(y.step(v), std::nullopt);
  EXPECT_TRUE(y.yielded());
}

TEST(YieldStep, TurningAlwaysOnTopOffForgetsTheYieldWithoutAnyOrder) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  ASSERT_TRUE(y.step(v));
  v.always_on_top = false;
  v.now_ms += 1000;
  EXPECT_EQ(y.step(v), std::nullopt);
  EXPECT_FALSE(y.yielded());
  EXPECT_EQ(y.target(), 0u);
}

TEST(YieldStep, PanelsAndDragsHoldTheStep) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  v.panel_open = true;
  EXPECT_EQ(y.step(v), std::nullopt);
  v.panel_open = false;
  v.dragging = true;
  EXPECT_EQ(y.step(v), std::nullopt);
  v.dragging = false;
  EXPECT_TRUE(y.step(v));
}

TEST(YieldStep, AMinimisedOrUnknownPetIsLeftAlone) {
  fullscreen_yield::Yield y;
  auto v = view(full_screen());
  v.pet_minimized = true;
  EXPECT_EQ(y.step(v), std::nullopt);
  fullscreen_yield::Yield z;
  v.pet_minimized = false;
  v.pet_id = 0;
  EXPECT_EQ(z.step(v), std::nullopt);
}

TEST(YieldStep, ALostTopPlaceIsClaimedThreeTimesWithGrowingPausesThenLeft) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));  // an ordinary window in front, not over the cat
  v.pet_topmost = false;                        // something keeps taking the top from the pet
  std::vector<std::uint64_t> claims;
  for (std::uint64_t t = 10'000; t <= 16'000; t += 25) {
    v.now_ms = t;
    if (auto o = y.step(v)) {
      EXPECT_EQ(o->action, Action::claim);
      claims.push_back(t);
    }
  }
  ASSERT_EQ(claims.size(), 3u);
  // The first at the first check (the last claim lies 35 s back), then after 600 ms and 1.2 s.
  EXPECT_EQ(claims[0], 10'000u);
  EXPECT_GE(claims[1] - claims[0], 600u);
  EXPECT_LT(claims[1] - claims[0], 825u);
  EXPECT_GE(claims[2] - claims[1], 1200u);
  EXPECT_LT(claims[2] - claims[1], 1425u);
  // A new window in front starts the count again.
  v.desktop.active->id = 0x300;
  v.now_ms = 20'000;
  EXPECT_EQ(y.step(v), (Order{Action::claim, 0}));
}

TEST(YieldStep, QuietModeClaimsTwice) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));
  v.pet_topmost = false;
  v.quiet = true;
  int claims = 0;
  for (std::uint64_t t = 10'000; t <= 20'000; t += 25) {
    v.now_ms = t;
    if (y.step(v)) ++claims;
  }
  EXPECT_EQ(claims, 2);
}

TEST(YieldStep, AHealthyTopmostPetIsLeftAlone) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));
  for (std::uint64_t t = 10'000; t <= 15'000; t += 25) {
    v.now_ms = t;
    EXPECT_EQ(y.step(v), std::nullopt) << t;
  }
}

TEST(YieldStep, ChecksAtMostEvery200msForTheSameWindow) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));
  ASSERT_EQ(y.step(v), std::nullopt);
  // It goes full screen over the cat within the same window: seen at the next due check.
  v.desktop.active = full_screen();
  v.now_ms += 150;
  EXPECT_EQ(y.step(v), std::nullopt);
  v.now_ms += 50;
  EXPECT_EQ(y.step(v), (Order{Action::yield_behind, fg_id}));
}

// ---- the scan of the windows around the pet ------------------------------------------------

platform::StackedWindow stacked(unsigned long id, Rect frame, auto change) {
  platform::StackedWindow w;
  w.id = id;
  w.pid = 5000 + static_cast<std::uint32_t>(id);
  w.exe = "other";
  w.frame = frame;
  change(w);
  return w;
}
platform::StackedWindow stacked(unsigned long id, Rect frame) {
  return stacked(id, frame, [](auto&) {});
}
platform::StackedWindow the_pet() { return stacked(pet_id, pet_rect, [](auto& w) { w.pid = 77, w.above = true; }); }

const Rect over_cat{950, 550, 320, 240};  // lies over part of the cat
auto above = [](auto& w) { w.above = true; };

struct ScanCase {
  const char* name;
  std::vector<platform::StackedWindow> top_down;  // the pet among them
  bool covered;
  unsigned long topmost_below, shell_popup_below;
};
const ScanCase scan_cases[] = {
    {"a pinned kept-above window under the cat is stepped behind",
     {the_pet(), stacked(0x301, over_cat, above)}, false, 0x301, 0},
    {"the same window over the cat covers it",
     {stacked(0x301, over_cat, above), the_pet()}, true, 0, 0},
    {"an ordinary window under the cat is nothing",
     {the_pet(), stacked(0x301, over_cat)}, false, 0, 0},
    {"a kept-above window beside the cat is nothing",
     {the_pet(), stacked(0x301, {0, 0, 300, 200}, above)}, false, 0, 0},
    {"a minimised kept-above window is nothing",
     {the_pet(), stacked(0x301, over_cat, [](auto& w) { w.above = w.hidden = true; })}, false, 0, 0},
    {"the program's own kept-above windows are nothing",
     {the_pet(), stacked(0x301, over_cat, [](auto& w) { w.above = true, w.pid = 77; })}, false, 0, 0},
    {"a kept-above full-screen window is not stepped behind",
     {the_pet(), stacked(0x301, left_monitor, above)}, false, 0, 0},
    {"a chat program's full-screen call is",
     {the_pet(), stacked(0x301, left_monitor, [](auto& w) { w.above = true, w.exe = "wechat"; })}, false, 0x301, 0},
    {"a capture overlay is, full screen or not",
     {the_pet(), stacked(0x301, left_monitor, [](auto& w) { w.above = true, w.exe = "flameshot"; })}, false, 0x301, 0},
    {"a notification under the cat is a shell surface to go behind",
     {the_pet(), stacked(0x301, over_cat, [](auto& w) { w.kind = platform::WindowKind::notification; })}, false, 0, 0x301},
    {"a kept-above dock under the cat is stepped behind",
     {the_pet(), stacked(0x301, over_cat, [](auto& w) { w.kind = platform::WindowKind::dock, w.above = true; })}, false,
     0x301, 0},
    {"a popup menu over the cat covers it",
     {stacked(0x301, over_cat, [](auto& w) { w.kind = platform::WindowKind::menu; }), the_pet()}, true, 0, 0},
    {"a tooltip is never counted",
     {the_pet(), stacked(0x301, over_cat, [](auto& w) { w.kind = platform::WindowKind::tooltip, w.above = true; })}, false,
     0, 0},
    {"a notification-sized kept-above tool window over the cat covers it",
     {stacked(0x301, {950, 550, 300, 80}, [](auto& w) { w.above = w.skip_taskbar = true; }), the_pet()}, true, 0, 0},
    {"windows smaller than 40 px are left out",
     {the_pet(), stacked(0x301, {950, 550, 39, 300}, above)}, false, 0, 0},
    {"the lowest of two is the one acted on",
     {the_pet(), stacked(0x301, over_cat, above), stacked(0x302, over_cat, above)}, false, 0x302, 0},
};

TEST(YieldScan, FindsWhatLiesOverAndUnderTheCat) {
  for (const auto& c : scan_cases) {
    auto found = fullscreen_yield::scan_windows_above_pet(
        c.top_down, {.pet_id = pet_id, .pet = pet_rect, .own_pid = 77, .monitors = {left_monitor, right_monitor}});
    EXPECT_TRUE(found.pet_seen) << c.name;
    EXPECT_EQ(found.covered, c.covered) << c.name;
    EXPECT_EQ(found.topmost_below, c.topmost_below) << c.name;
    EXPECT_EQ(found.shell_popup_below, c.shell_popup_below) << c.name;
  }
}

// While a game runs its own small overlays over the cat (16 px and up) are left to cover it.
TEST(YieldScan, QuietModeLetsTheGamesOwnOverlaysCoverTheCat) {
  auto overlay = stacked(0x301, {950, 550, 20, 20}, [](auto& w) { w.above = w.skip_taskbar = true, w.pid = 4242; });
  fullscreen_yield::ScanContext c{.pet_id = pet_id, .pet = pet_rect, .fg = fg_id, .fg_pid = 4242, .own_pid = 77};
  EXPECT_FALSE(fullscreen_yield::scan_windows_above_pet({overlay, the_pet()}, c).covered);
  c.quiet = true;
  EXPECT_TRUE(fullscreen_yield::scan_windows_above_pet({overlay, the_pet()}, c).covered);
}

// A kept-above window under the cat: the pet steps behind it (staying above ordinary windows)
// and, once that window lies over it, neither claims the top back nor steps again.
TEST(YieldStep, APinnedWindowUnderTheCatIsSteppedBehindAndLeftOverIt) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));
  std::vector<platform::StackedWindow> top_down = {the_pet(), stacked(0x301, over_cat, above)};
  int reads = 0;
  v.windows = [&] { return ++reads, top_down; };
  EXPECT_EQ(y.step(v), (Order{Action::step_behind, 0x301}));
  EXPECT_EQ(reads, 1);
  top_down = {stacked(0x301, over_cat, above), the_pet()};
  for (std::uint64_t t = 10'025; t <= 14'000; t += 25) {
    v.now_ms = t;
    EXPECT_EQ(y.step(v), std::nullopt) << t;
  }
  EXPECT_FALSE(y.yielded());
  EXPECT_GE(reads, 4);  // scanned every 900 ms meanwhile
}

// Without the scan the pet took the top back from a kept-above window in front that lies over it
// and covered it; the covered mark leaves it there.
TEST(YieldStep, AKeptAboveWindowInFrontOverTheCatIsNotFought) {
  fullscreen_yield::Yield y;
  auto note = window(over_cat);
  note.above = true;
  auto v = view(note);
  v.windows = [] { return std::vector<platform::StackedWindow>{stacked(fg_id, over_cat, above), the_pet()}; };
  for (std::uint64_t t = 10'000; t <= 14'000; t += 25) {
    v.now_ms = t;
    EXPECT_EQ(y.step(v), std::nullopt) << t;
  }
}

// A notification under the cat: the pet drops below it, and takes the top back once it is gone
// (scanned again 400 ms after the yield at the earliest).
TEST(YieldStep, AShellSurfaceUnderTheCatTakesThePetBelowItUntilItGoes) {
  fullscreen_yield::Yield y;
  auto v = view(window({100, 100, 400, 300}));
  std::vector<platform::StackedWindow> top_down = {
      the_pet(), stacked(0x301, over_cat, [](auto& w) { w.kind = platform::WindowKind::notification; })};
  v.windows = [&] { return top_down; };
  EXPECT_EQ(y.step(v), (Order{Action::yield_behind, 0x301}));
  EXPECT_TRUE(y.yielded());
  v.pet_topmost = false;
  top_down = {the_pet()};
  v.now_ms += 250;
  EXPECT_EQ(y.step(v), std::nullopt);
  v.now_ms += 200;
  EXPECT_EQ(y.step(v), (Order{Action::restore, 0}));
  EXPECT_FALSE(y.yielded());
}
}  // namespace
