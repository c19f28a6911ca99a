// The cat's hit model, the watcher's tick (click-through, hover fade, taps, drag starts) and the
// drag's peek rules.
#include <gtest/gtest.h>

#include "pet/drag.h"
#include "pet/fullscreen_yield.h"
#include "pet/hit_test.h"
#include "pet/watcher.h"
#include "pet/win7_layered.h"
#include "pet_test_support.h"
#include "platform/fake/fake_guards.h"
#include "platform/fake/fake_layered_window.h"
#include "platform/fake/fake_stacking.h"

namespace {
using namespace pimbrel;
using platform::Point;
using platform::Rect;

struct HitCase { const char* name; double x, y; const char* layout; const char* edge; pet::CatHit expected; };
const HitCase hit_cases[] = {
    {"transparent_corner", 0.02, 0.02, "65", "none", {false, false}},
    {"body_centre", 0.48, 0.48, "65", "none", {true, true}},
    {"keyboard_band", 0.05, 0.9, "65", "none", {true, false}},
    {"paw_band_65", 0.95, 0.5, "65", "none", {true, false}},
    {"paw_band_108_is_narrower", 0.95, 0.5, "108", "none", {false, false}},
    {"macbook_uses_65_shapes", 0.95, 0.5, "macbook", "none", {true, false}},
    {"left_peek_only_its_ellipse", 0.16, 0.5, "65", "left", {true, true}},
    {"left_peek_ignores_the_keyboard_band", 0.5, 0.9, "65", "left", {false, false}},
    {"right_peek", 0.84, 0.5, "98", "right", {true, true}},
};
class HitTestCat : public testing::TestWithParam<HitCase> {};
TEST_P(HitTestCat, Shapes) {
  const auto& c = GetParam();
  EXPECT_EQ(pet::hit_test_cat(c.x, c.y, c.layout, c.edge), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, HitTestCat, testing::ValuesIn(hit_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(PageHitBoxes, ReadsTheMaskAndControlsAndRefusesBadOnes) {
  auto ok = pet::read_page_hit_boxes(Json::parse(R"({"cat":{"rect":[10,20,100,50],"cols":4,"rows":[1,8]},"controls":[[0,0,30,10]]})"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_TRUE(ok->cat);
  EXPECT_TRUE(pet::mask_hit(*ok->cat, 12, 22));     // cell (0, 0)
  EXPECT_FALSE(pet::mask_hit(*ok->cat, 40, 22));    // cell (1, 0)
  EXPECT_TRUE(pet::mask_hit(*ok->cat, 109, 69));    // cell (3, 1), the last
  EXPECT_FALSE(pet::mask_hit(*ok->cat, 110, 69));   // right of the canvas
  EXPECT_TRUE(pet::controls_hit(*ok, 29, 9));
  EXPECT_FALSE(pet::controls_hit(*ok, 30, 9));
  EXPECT_TRUE(pet::read_page_hit_boxes(Json::parse(R"({"cat":null,"controls":[]})")));
  EXPECT_EQ(pet::read_page_hit_boxes(Json::parse(R"({"cat":null,"drawn":"2d"})")).value().drawn, std::optional<std::string>("2d"));
  EXPECT_FALSE(pet::read_page_hit_boxes(Json::parse(R"({"cat":null})")).value().drawn);
  const char* bad[] = {
      R"([1,2])",
      R"({"cat":{"rect":[0,0,1],"cols":4,"rows":[1]}})",
      R"({"cat":{"rect":[0,0,1,1],"cols":33,"rows":[1]}})",
      R"({"cat":{"rect":[0,0,1,1],"cols":4,"rows":[-1]}})",
      R"({"cat":{"rect":[0,0,1,1],"cols":4,"rows":[4294967296]}})",
      R"({"cat":{"rect":[0,0,1,1],"cols":4}})",
      R"({"controls":[[0,0,-5,5]]})",
      R"({"controls":"all"})",
      R"({"drawn":"4d"})",
      R"({"drawn":3})",
  };
  for (const char* text : bad) EXPECT_FALSE(pet::read_page_hit_boxes(Json::parse(text))) << text;
  Json many = Json::object();
  many["controls"] = Json::array();
  for (int i = 0; i < 65; ++i) many["controls"].push_back({0, 0, 1, 1});
  EXPECT_FALSE(pet::read_page_hit_boxes(many));
}

TEST(TailPickerBounds, ReadsBothFormsAndRefusesBadRectangles) {
  auto obj = pet::read_tail_picker_bounds(Json::parse(R"({"toolbar":[0,0,1,0.1],"keyboard":[0,0.5,1,1],"closeButton":[0.9,0,1,0.1]})"));
  ASSERT_TRUE(obj);
  auto arr = pet::read_tail_picker_bounds(Json::parse(R"([[0,0,1,0.1],[0,0.5,1,1],[0.9,0,1,0.1]])"));
  EXPECT_EQ(*arr, *obj);
  EXPECT_NE(pet::read_tail_picker_bounds(Json::parse(R"({"toolbar":[0,0,1,0.1],"keyboard":[0,0.5,1,1]})")).error().find("closeButton"),
            std::string::npos);
  EXPECT_NE(pet::read_tail_picker_bounds(Json::parse(R"([[0,0,1],[0,0.5,1,1],[0.9,0,1,0.1]])")).error().find("an array of length 4"),
            std::string::npos);
  // The close button counts as its inscribed ellipse: its rectangle's corner is outside.
  EXPECT_TRUE(pet::hits_page_rects(*obj, 0.95, 0.05));
  EXPECT_FALSE(pet::hits_page_rects(*obj, 0.5, 0.3));
}

// ---- the tick --------------------------------------------------------------------------------

// A 400 x 400 window at (1000, 500) drawn in 3D (the cat fills the base box), scale 1 or 2.
struct Tick : testing::TestWithParam<double> {
  pet::Watcher w;
  pet::WatcherInput in;
  void SetUp() override {
    in.window = Rect{1000, 500, 400, 400};
    in.scale = GetParam();
    in.render_mode = "3d";
    in.pointer = platform::PointerState{};
  }
  pet::WatcherOutput at(double fx, double fy, bool down = false, std::uint64_t dt = 30) {
    in.now_ms += dt;
    in.pointer->position = {1000 + static_cast<int>(fx * 400), 500 + static_cast<int>(fy * 400)};
    in.pointer->primary_down = down;
    return w.tick(in);
  }
};

TEST_P(Tick, TransparentCornerPassesClicksAndTheCatTakesThem) {
  auto corner = at(0.01, 0.01);
  EXPECT_EQ(corner.apply_click_through, std::optional<bool>(true));
  auto cat = at(0.48, 0.48);
  EXPECT_EQ(cat.apply_click_through, std::optional<bool>(false));
  ASSERT_TRUE(cat.cursor);
  EXPECT_TRUE(cat.cursor->over_cat);
  EXPECT_EQ(cat.next_tick_ms, 25);
  // Unchanged state is not applied again.
  EXPECT_FALSE(at(0.49, 0.48).apply_click_through);
}

// Settings that say 3D while the page draws the 2D cat (WebGL missing): the corner of the window
// where the 2D cat sits takes the click, the middle of the window lets it through.
TEST_P(Tick, ClicksFollowWhatThePageDraws) {
  EXPECT_EQ(at(0.3, 0.3).apply_click_through, std::optional<bool>(false));  // a 3D cat fills the window
  in.page_boxes = pet::PageHitBoxes{};
  in.page_boxes->drawn = "2d";
  in.page_boxes->cat = pet::CatMask{0, 0, 400, 400, 1, std::vector<std::uint32_t>(1, 1)};  // painted everywhere
  in.settings_scale = 0.44;
  EXPECT_EQ(at(0.3, 0.3).apply_click_through, std::optional<bool>(true));
  EXPECT_EQ(at(0.8, 0.85).apply_click_through, std::optional<bool>(false));
  in.page_boxes->drawn = "3d";
  EXPECT_EQ(at(0.01, 0.01).apply_click_through, std::optional<bool>(true));
  EXPECT_EQ(at(0.3, 0.3).apply_click_through, std::optional<bool>(false));
}

TEST_P(Tick, LockedClickThroughHoldsUntilAltIsHeld) {
  in.click_through_locked = true;
  EXPECT_EQ(at(0.48, 0.48).apply_click_through, std::optional<bool>(true));
  in.pointer->alt = true;
  auto alt = at(0.48, 0.48);
  EXPECT_EQ(alt.apply_click_through, std::optional<bool>(false));
  EXPECT_TRUE(alt.cursor->alt_override);
}

TEST_P(Tick, HoverFadeWithCtrlOrLockedMode) {
  in.hover_fade_mode = "ctrl";
  in.pointer->ctrl = true;
  auto faded = at(0.48, 0.48);
  EXPECT_EQ(faded.apply_click_through, std::optional<bool>(true));
  EXPECT_TRUE(faded.cursor->hover_fade);
  EXPECT_FALSE(faded.cursor->over_cat);
  in.pointer->ctrl = false;
  in.hover_fade_mode = "locked";
  in.click_through_locked = true;
  EXPECT_TRUE(at(0.48, 0.48).cursor->hover_fade || w.applied() == std::optional<bool>(true));
}

TEST_P(Tick, AQuickClickIsATapAndAMoveIsADrag) {
  at(0.48, 0.48);
  auto press = at(0.48, 0.48, true);
  EXPECT_EQ(press.next_tick_ms, 12);
  auto tap = at(0.48, 0.48, false, 100);
  ASSERT_TRUE(tap.tap);
  double f = GetParam();
  EXPECT_DOUBLE_EQ(tap.tap->first, std::floor(0.48 * 400) / f);
  // 10 px at once starts a drag; 7 px waits for 45 ms.
  at(0.48, 0.48, true);
  in.pointer->position.x += 10;
  in.now_ms += 12;
  EXPECT_TRUE(w.tick(in).start_drag);
  at(0.48, 0.48, false);
  at(0.48, 0.48, true, 12);
  in.pointer->position.x += 7;
  in.now_ms += 12;
  EXPECT_FALSE(w.tick(in).start_drag);
  in.now_ms += 40;
  EXPECT_TRUE(w.tick(in).start_drag);
}

// A flick faster than the ticks: by the first tick that sees the button the pointer is off the
// cat. The drag still starts, from where the pointer was on the cat, so the cat keeps its grip
// instead of being left behind; but only while the pointer is still over the pet window itself.
// Beside the window, or over a window that covers it, the press was that other window's.
TEST_P(Tick, AFastFlickOffTheCatDragsItFromWhereItWasPressed) {
  struct Row {
    const char* name;
    double fx, fy;                    // where the first tick that sees the button finds the pointer
    std::optional<bool> over_window;  // the pet is the top-level window there
    bool drags;
  };
  const Row rows[] = {
      {"off the cat, still over the pet window", 0.95, 0.2, true, true},
      {"off the cat, the desktop cannot tell whose window", 0.95, 0.2, std::nullopt, true},
      {"beside the pet window", 1.6, 0.3, false, false},
      {"beside the pet window, the desktop cannot tell", 1.6, 0.3, std::nullopt, false},
      {"over a window covering the pet's corner", 0.95, 0.2, false, false},
  };
  for (const Row& r : rows) {
    w = pet::Watcher{};
    in.pointer_over_window = true;
    at(0.48, 0.48);
    Point on_cat = in.pointer->position;
    in.pointer_over_window = r.over_window;
    auto flick = at(r.fx, r.fy, true, 12);
    EXPECT_EQ(flick.start_drag.has_value(), r.drags) << r.name;
    if (r.drags) {
      EXPECT_EQ(*flick.start_drag, on_cat) << r.name;
      EXPECT_FALSE(flick.apply_click_through.has_value()) << r.name;  // the window stayed interactive for the drag
    }
    at(r.fx, r.fy, false);
  }
  // Pressed somewhere else and moved onto the cat: no drag.
  in.pointer_over_window = true;
  at(1.6, 0.3, false);
  at(1.7, 0.3, false);
  EXPECT_FALSE(at(0.48, 0.48, true, 12).start_drag);
}

TEST_P(Tick, APressOnAWindowCoveringTheCatStartsNoDrag) {
  in.pointer_over_window = false;  // another window lies over the cat here
  at(0.48, 0.48);
  at(0.48, 0.48, true);
  EXPECT_FALSE(w.tracking());
  in.pointer->position.x += 20;
  in.now_ms += 12;
  auto moved = w.tick(in);
  EXPECT_FALSE(moved.start_drag);
  EXPECT_FALSE(at(0.48, 0.48, false, 50).tap);
  // Over the pet itself the same press is the cat's.
  in.pointer_over_window = true;
  at(0.48, 0.48, true);
  EXPECT_TRUE(w.tracking());
}

// ---- what the page really draws ----

// A 32 x 32 mask over the whole window, painted inside [l, r) x [t, b) (window fractions).
pet::CatMask painted(double scale, double l, double t, double r, double b) {
  pet::CatMask m{0, 0, 400 / scale, 400 / scale, 32, std::vector<std::uint32_t>(32, 0)};
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      double x = (col + 0.5) / 32, y = (row + 0.5) / 32;
      if (x >= l && x < r && y >= t && y < b) m.rows[row] |= 1u << col;
    }
  return m;
}

// The model's paw and keyboard bands reach past the drawn tail: over nothing painted the
// window must not catch the click (a strip beside the tail used to take it from the window below).
TEST_P(Tick, AModelBandOverNothingPaintedLetsClicksThrough) {
  double f = GetParam();
  EXPECT_EQ(at(0.95, 0.5).apply_click_through, std::optional<bool>(false));  // the paw band, as the model has it
  in.page_boxes = pet::PageHitBoxes{painted(f, 0.1, 0.1, 0.8, 0.95), {}};
  EXPECT_EQ(at(0.95, 0.5).apply_click_through, std::optional<bool>(true));
  auto body = at(0.48, 0.48);
  EXPECT_EQ(body.apply_click_through, std::optional<bool>(false));
  EXPECT_TRUE(body.cursor->over_cat);
  // Nothing of the cat painted (privacy, a hidden canvas): nothing takes the pointer.
  in.page_boxes = pet::PageHitBoxes{};
  EXPECT_EQ(at(0.48, 0.48).apply_click_through, std::optional<bool>(true));
}

// Peeking from the right edge the cat leans over, its head low on the left of the model's
// ellipse: the head takes the pointer (and a press on it is the cat's), the empty rest of the
// ellipse does not.
TEST_P(Tick, APeekingCatTakesThePointerWhereItIsPainted) {
  double f = GetParam();
  in.peek_edge = "right";
  in.page_boxes = pet::PageHitBoxes{painted(f, 0.4, 0.8, 1.0, 1.0), {}};
  auto head = at(0.5, 0.9);
  EXPECT_EQ(head.apply_click_through, std::optional<bool>(false));
  EXPECT_TRUE(head.cursor->over_cat);
  at(0.5, 0.9, true);
  EXPECT_TRUE(w.tracking());
  at(0.5, 0.9, false);
  EXPECT_EQ(at(0.84, 0.4).apply_click_through, std::optional<bool>(true));
}

// While the first-run pill is up the banner band spans the window's whole width; beside the pill
// it must let clicks (and the keyboard focus) go to the window below.
TEST_P(Tick, TheBannerBandTakesThePointerOnlyOnThePageControls) {
  double f = GetParam();
  in.headroom_banner_open = true;
  EXPECT_EQ(at(0.1, 0.1).apply_click_through, std::optional<bool>(false));  // the whole band, without boxes
  pet::LogicalBox pill{0.35 * 400 / f, 0.02 * 400 / f, 0.3 * 400 / f, 0.16 * 400 / f};
  in.page_boxes = pet::PageHitBoxes{painted(f, 0.1, 0.4, 0.9, 1.0), {pill}};
  EXPECT_EQ(at(0.1, 0.1).apply_click_through, std::optional<bool>(true));
  EXPECT_EQ(at(0.5, 0.1).apply_click_through, std::optional<bool>(false));
  // A press on the pill's button is the page's, not a drag of the cat.
  at(0.5, 0.1, true);
  EXPECT_FALSE(w.tracking());
  at(0.5, 0.1, false);
  // The pill closed: the band is gone and so is its box.
  in.headroom_banner_open = false;
  in.page_boxes->controls.clear();
  EXPECT_EQ(at(0.5, 0.1).apply_click_through, std::optional<bool>(true));
}

TEST_P(Tick, AButtonHeldThroughThePauseIsNoNewPress) {
  in.paused = true;
  EXPECT_EQ(at(0.48, 0.48, true).next_tick_ms, 120);
  in.paused = false;
  at(0.48, 0.48, true);
  EXPECT_FALSE(w.tracking());
}

TEST_P(Tick, ARemovedInputShapeIsRestoredAfterTheThirdMismatch) {
  at(0.01, 0.01);  // click-through applied
  in.real_click_through = false;
  EXPECT_FALSE(at(0.02, 0.01).apply_click_through);
  EXPECT_FALSE(at(0.03, 0.01, false, 300).apply_click_through);
  EXPECT_EQ(at(0.04, 0.01, false, 300).apply_click_through, std::optional<bool>(true));
}

TEST_P(Tick, FarAwayAndIdleTicksSlowly) {
  in.last_input_emit_ms = 1;
  in.now_ms = 100;
  EXPECT_EQ(at(-3, -3).next_tick_ms, 50);
  in.game_or_eco = true;
  EXPECT_EQ(at(-3.1, -3).next_tick_ms, 80);
}
// How long the watcher sleeps after a tick, by state; the first row that holds wins. "Resting" is
// the page's word for a cat deep asleep or hibernating (it says so at both steps, and no input
// came since).
// "Told" is a desktop whose input hook wakes the watcher's wait on the user's every input; only
// the resting tick far from the cat waits for input, every other one runs its length out.
struct TickState { const char* name; double fx, fy; bool paused, display_asleep, resting, game, told; int expected; bool woken; };
const TickState tick_states[] = {
    {"over_the_cat", 0.48, 0.48, false, false, false, false, false, pet::tick_near_ms, false},
    {"near_the_window", 1.1, 0.5, false, false, false, false, false, pet::tick_near_ms, false},
    {"near_while_the_page_rests", 1.1, 0.5, false, false, true, false, false, pet::tick_near_ms, false},
    {"near_while_the_page_rests_told", 1.1, 0.5, false, false, true, false, true, pet::tick_near_ms, false},
    {"far", -3, -3, false, false, false, false, false, pet::tick_far_ms, false},
    {"far_told", -3, -3, false, false, false, false, true, pet::tick_far_ms, false},
    {"far_in_a_game", -3, -3, false, false, false, true, false, pet::tick_far_game_ms, false},
    {"far_while_the_page_rests_or_hibernates", -3, -3, false, false, true, false, false, pet::tick_far_resting_ms, false},
    {"far_resting_in_a_game", -3, -3, false, false, true, true, false, pet::tick_far_resting_ms, false},
    {"far_resting_told", -3, -3, false, false, true, false, true, pet::tick_far_resting_woken_ms, true},
    {"far_resting_in_a_game_told", -3, -3, false, false, true, true, true, pet::tick_far_resting_woken_ms, true},
    {"paused", 0.48, 0.48, true, false, false, false, false, pet::tick_paused_ms, false},
    {"paused_resting_told", -3, -3, true, false, true, false, true, pet::tick_paused_ms, false},
    {"display_asleep", 0.48, 0.48, false, true, false, false, false, pet::tick_display_asleep_ms, false},
    {"display_asleep_resting_told", -3, -3, false, true, true, false, true, pet::tick_display_asleep_ms, false},
};
TEST_P(Tick, TickLengthFollowsTheState) {
  for (const auto& c : tick_states) {
    pet::Watcher fresh;
    w = fresh;
    in.paused = c.paused;
    in.display_asleep = c.display_asleep;
    in.page_resting = c.resting;
    in.game_or_eco = c.game;
    in.input_told = c.told;
    in.last_input_emit_ms = 1;
    auto out = at(c.fx, c.fy);
    EXPECT_EQ(out.next_tick_ms, c.expected) << c.name;
    EXPECT_EQ(out.wake_on_input, c.woken) << c.name;
  }
}
TEST_P(Tick, APressWhileThePageRestsIsTrackedAtTheFastPace) {
  in.page_resting = true;
  at(0.48, 0.48);
  EXPECT_EQ(at(0.48, 0.48, true).next_tick_ms, pet::tick_press_ms);
}
// A pointer warped from far away onto the resting cat is seen on the next (slow) tick, which
// makes the window take clicks and goes back to the near pace.
TEST_P(Tick, APointerWarpedOntoTheRestingCatIsTakenOnTheNextTick) {
  in.page_resting = true;
  in.input_told = true;
  in.last_input_emit_ms = 1;
  auto far = at(-3, -3);
  EXPECT_EQ(far.next_tick_ms, pet::tick_far_resting_woken_ms);
  auto over = at(0.48, 0.48, false, pet::tick_far_resting_woken_ms);
  EXPECT_EQ(over.apply_click_through, std::optional<bool>(false));
  EXPECT_EQ(over.next_tick_ms, pet::tick_near_ms);
  EXPECT_FALSE(over.wake_on_input);
}
INSTANTIATE_TEST_SUITE_P(Scales, Tick, testing::Values(1.0, 2.0), [](const auto& p) { return p.param == 1.0 ? "scale1" : "scale2"; });

// ---- the thread on the fake desktop ----------------------------------------------------------

class WatcherThread : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true)});
    open_pet({1000, 500, 400, 400});
    monitors.move_pointer({100, 100});  // far from the cat: the window lets clicks through
  }
  bool pump_until(const std::function<bool()>& cond) {
    return test_support::run_until([&] {
      desk.run_posted();
      return cond();
    });
  }
  bool through() {
    const auto& r = desk.window("main").input_region;
    return r && r->empty();
  }
  // Runs what the watcher posts to the main thread for `span`; returns how many calls that was.
  std::size_t calls_over(std::chrono::milliseconds span) {
    std::size_t calls = 0;
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      calls += desk.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return calls;
  }
};

// The re-check of the window's input shape only works when it is fed what the display server
// really has: another program's change is undone.
TEST_F(WatcherThread, AnInputShapeChangedBehindItsBackIsPutBack) {
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  bool first = pump_until([&] { return through(); });
  desk.window("main").input_region.reset();  // someone gave the whole window input again
  bool restored = first && pump_until([&] { return through(); });
  watcher.request_stop();
  pump_until([&] { return ended.load(); });  // it may be waiting for the main thread
  EXPECT_TRUE(first);
  EXPECT_TRUE(restored);
}

// The watcher carries a closure to the main thread only when what it reads there can have changed:
// far from a still window that is at most the 250 ms re-check of the input shape, not every tick.
TEST_F(WatcherThread, NoMainThreadCallWhereNothingChanged) {
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  ASSERT_TRUE(pump_until([&] { return through(); }));
  // Far away at 50 ms a tick: about 20 ticks a second, at most 4 or 5 of them go to the main thread.
  std::size_t far = calls_over(std::chrono::milliseconds(1000));
  // A move of the window is news: the next tick reads it, and with the pointer now over the window
  // every tick looks at the input shape again.
  ASSERT_TRUE(desk.set_position("main", {0, 0}).has_value());
  std::size_t over = calls_over(std::chrono::milliseconds(1000));
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  EXPECT_GE(far, 1u);
  EXPECT_LE(far, 6u) << "main-thread calls in 1 s far from a still window";
  EXPECT_GE(over, 10u) << "main-thread calls in 1 s with the pointer over the window";
}

// Where the desktop tells of every change to the input shape, whoever makes it, a still window far
// from the pointer costs the main thread nothing (the resting cat's whole day), and another
// program's change is still seen and undone.
TEST_F(WatcherThread, NoMainThreadCallFarFromAStillWindowWhenTheDesktopTellsOfShapeChanges) {
  desk.tells_shape_changes = true;
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  ASSERT_TRUE(pump_until([&] { return through(); }));
  calls_over(std::chrono::milliseconds(100));  // a tick that read the window before the apply landed
  std::size_t far = calls_over(std::chrono::milliseconds(1000));
  desk.foreign_input_region("main", std::nullopt);  // someone gave the whole window input again
  bool restored = pump_until([&] { return through(); });
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  EXPECT_EQ(far, 0u) << "main-thread calls in 1 s far from a still window";
  EXPECT_TRUE(restored);
}

// With the display off the watcher idles at the slow pace and touches nothing: it reads neither
// the window nor the pointer's window, and the cat under the pointer takes no clicks until the
// display is back.
TEST_F(WatcherThread, WhileTheDisplaySleepsItIdlesAndTouchesNothing) {
  change_settings([](pimbrel::settings::AppSettings& s) { s.render_mode = "3d"; });  // the cat fills the window
  input.display_asleep = true;
  monitors.move_pointer({1200, 690});  // over the cat
  desk.window("main").input_region = std::vector<Rect>{};  // click-through when the display went off
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  std::size_t asleep = calls_over(std::chrono::milliseconds(1000));
  bool still_through = through();
  input.display_asleep = false;
  bool interactive = pump_until([&] { return !desk.window("main").input_region.has_value(); });
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  EXPECT_EQ(asleep, 0u) << "main-thread calls in 1 s with the display off";
  EXPECT_TRUE(still_through);
  EXPECT_TRUE(interactive) << "the cat takes the pointer once the display is back";
}

// Far from a resting cat, on a desktop whose input hook sees the mouse, the watcher sleeps until
// the user does something: over a still second it reads the pointer about once (the poll for
// warps), a move the hook reports is read at once, a warp (no move reported) within the slow
// tick, and a stop ends the rest at once.
TEST_F(WatcherThread, RestingFarAwayItSleepsUntilTheUsersInput) {
  change_settings([](pimbrel::settings::AppSettings& s) { s.render_mode = "3d"; });  // the cat fills the window
  desk.tells_shape_changes = true;
  input.mouse_observed = true;
  state.pet.page_rested_ms = pimbrel::input::monotonic_ms();
  std::atomic<long> tid{0};
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended, &tid](std::stop_token stop) {
    tid = static_cast<long>(::gettid());
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  ASSERT_TRUE(pump_until([&] { return through(); }));
  calls_over(std::chrono::milliseconds(pet::tick_far_resting_woken_ms + 100));  // into the rest
  int before = monitors.pointer_calls();
  auto runs_before = test_support::thread_runs(tid.load());
  calls_over(std::chrono::milliseconds(1500));
  auto runs_after = test_support::thread_runs(tid.load());
  int still = monitors.pointer_calls() - before;
  EXPECT_LE(still, 2) << "pointer readings in 1.5 s resting far away";
  ASSERT_TRUE(runs_before && runs_after);
  EXPECT_LE(*runs_after - *runs_before, 6) << "the resting watcher thread woke while nothing happened";

  // A move the hook reports: read within a few ms, not a slow tick later.
  calls_over(std::chrono::milliseconds(60));
  before = monitors.pointer_calls();
  auto moved_at = std::chrono::steady_clock::now();
  monitors.move_pointer({110, 100});
  input.hook_input.notify();
  ASSERT_TRUE(pump_until([&] { return monitors.pointer_calls() > before; }));
  EXPECT_LT(std::chrono::steady_clock::now() - moved_at, std::chrono::milliseconds(300));

  // A warp onto the cat, which the hook does not see: taken within the slow tick.
  auto r = rect();
  calls_over(std::chrono::milliseconds(100));
  monitors.move_pointer({r.x + r.w * 48 / 100, r.y + r.h * 48 / 100});
  auto warped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return !through();
  }, std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - warped_at,
            std::chrono::milliseconds(pet::tick_far_resting_woken_ms + 300));

  // Back far away and resting: a stop ends the rest without waiting it out.
  monitors.move_pointer({100, 100});
  input.hook_input.notify();
  ASSERT_TRUE(pump_until([&] { return through(); }));
  calls_over(std::chrono::milliseconds(200));
  auto asked = std::chrono::steady_clock::now();
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  EXPECT_TRUE(ended.load());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
}

// The full-screen yield runs in the watcher's tick and needs the pet's stacking facts, which live
// on the main thread. Where the host counts every change of them, a resting desktop costs the
// main thread nothing for them either; a change of the window is read again on the next tick.
TEST_F(WatcherThread, TheYieldStepAsksTheMainThreadOnlyAfterAWindowChange) {
  desk.tells_shape_changes = true;
  for (bool counted : {true, false}) {
    fake::Stacking stacking;
    stacking.counts_changes = counted;
    fake::Foreground foreground;
    pet->stacking = &stacking;
    pet->foreground = &foreground;
    std::atomic<bool> ended{false};
    std::jthread watcher([this, &ended](std::stop_token stop) {
      pet::run_pet_window_watcher(stop, *pet);
      ended = true;
    });
    ASSERT_TRUE(pump_until([&] { return through() && stacking.reads.load() > 0; }));
    calls_over(std::chrono::milliseconds(150));  // a tick that read before the apply landed
    int reads_before = stacking.reads.load();
    std::size_t far = calls_over(std::chrono::milliseconds(1000));
    int reads_far = stacking.reads.load() - reads_before;
    ASSERT_TRUE(desk.set_position("main", {1100, 500}).has_value());  // news: read again
    calls_over(std::chrono::milliseconds(300));
    int reads_after_move = stacking.reads.load() - reads_before - reads_far;
    watcher.request_stop();
    pump_until([&] { return ended.load(); });
    watcher.join();
    pet->stacking = nullptr;
    pet->foreground = nullptr;
    EXPECT_GE(foreground.snapshots, 5) << "the yield step did not run every 100 ms or more";
    if (counted) {
      EXPECT_EQ(far, 0u) << "main-thread calls in 1 s far from a still window";
      EXPECT_EQ(reads_far, 0);
      EXPECT_GE(reads_after_move, 1) << "a moved window's stacking facts were not read again";
    } else {
      // A host that does not count them: every yield step asks (at most every 100 ms).
      EXPECT_GE(reads_far, 5);
    }
  }
}

// Where the desktop tells of changes to what is in front, the yield step reads the foreground
// only after such a notice: a resting desktop costs no snapshot at all, and a window going full
// screen over the cat is seen on the next step (the pet goes below it).
// An editor in front of a desktop that tells of its changes; the test then has a video player go
// full screen over the cat, with its one notice.
struct YieldScene {
  fake::Stacking stacking;
  fake::Foreground foreground;
  platform::ForegroundSnapshot desktop;
  YieldScene() {
    stacking.counts_changes = true;
    foreground.notices = true;
    desktop.monitors = {{0, 0, 1920, 1080}};
    desktop.own_pid = 1;
    platform::ForegroundWindow editor;
    editor.id = 40, editor.pid = 400, editor.frame = {100, 100, 600, 400};
    desktop.active = editor;
    foreground.next = desktop;
  }
  void video_goes_full_screen() {
    platform::ForegroundWindow video;
    video.id = 41, video.pid = 401, video.fullscreen = true, video.frame = {0, 0, 1920, 1080};
    desktop.active = video;
    desktop.stacking = {7, 41};
    foreground.change_to(desktop);
  }
};

TEST_F(WatcherThread, TheYieldStepReadsTheForegroundOnlyAfterAChangeNotice) {
  desk.tells_shape_changes = true;
  YieldScene scene;
  pet->stacking = &scene.stacking;
  pet->foreground = &scene.foreground;
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  ASSERT_TRUE(pump_until([&] { return through() && scene.foreground.snapshots.load() > 0; }));
  calls_over(std::chrono::milliseconds(150));
  int before = scene.foreground.snapshots.load();
  std::size_t quiet_calls = calls_over(std::chrono::milliseconds(1000));
  int quiet = scene.foreground.snapshots.load() - before;
  scene.video_goes_full_screen();
  bool yielded = pump_until([&] { return scene.stacking.yielded_to.load() == 41; });
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  watcher.join();
  pet->stacking = nullptr;
  pet->foreground = nullptr;
  EXPECT_EQ(quiet, 0) << "foreground snapshots in 1 s without a change notice";
  EXPECT_EQ(quiet_calls, 0u) << "main-thread calls in 1 s of a resting desktop";
  EXPECT_TRUE(yielded) << "the notice of a full-screen window over the cat was not acted on";
  EXPECT_GE(scene.foreground.snapshots.load() - before, 1);
}

// Resting far away, the watcher's long wait still ends with a notice that the front changed: a
// window a program makes full-screen, with no key or click from the user, is yielded to at the
// yield step's pace, not a slow tick later.
TEST_F(WatcherThread, ARestingWatcherYieldsToAFullScreenWindowOnItsNotice) {
  desk.tells_shape_changes = true;
  input.mouse_observed = true;
  state.pet.page_rested_ms = pimbrel::input::monotonic_ms();
  YieldScene scene;
  pet->stacking = &scene.stacking;
  pet->foreground = &scene.foreground;
  std::atomic<bool> ended{false};
  std::jthread watcher([this, &ended](std::stop_token stop) {
    pet::run_pet_window_watcher(stop, *pet);
    ended = true;
  });
  ASSERT_TRUE(pump_until([&] { return through(); }));
  calls_over(std::chrono::milliseconds(pet::tick_far_resting_woken_ms + 100));  // into the rest
  auto changed_at = std::chrono::steady_clock::now();
  scene.video_goes_full_screen();
  bool yielded = pump_until([&] { return scene.stacking.yielded_to.load() == 41; });
  auto took = std::chrono::steady_clock::now() - changed_at;
  watcher.request_stop();
  pump_until([&] { return ended.load(); });
  watcher.join();
  pet->stacking = nullptr;
  pet->foreground = nullptr;
  EXPECT_TRUE(yielded) << "the notice of a full-screen window over the resting cat was not acted on";
  EXPECT_LT(took, std::chrono::milliseconds(pet::tick_far_resting_woken_ms / 2));
}

// The yield step keeps its 100 ms pace; a change notice that comes between two steps makes it ask
// the watcher back for the next one, so a resting watcher does not sleep the notice through.
TEST_F(WatcherThread, AStepHeldByItsPaceAsksBackForANoticeItHasNotRead) {
  YieldScene scene;
  pet->stacking = &scene.stacking;
  pet->foreground = &scene.foreground;
  fullscreen_yield::Driver driver;
  pet::WatcherInput in;
  in.now_ms = 10'000;
  in.window = Rect{1000, 500, 400, 400};
  EXPECT_EQ(driver.tick(*pet, in), std::nullopt) << "a step with nothing left unread";
  in.now_ms += 30;
  EXPECT_EQ(driver.tick(*pet, in), std::nullopt) << "held by the pace, with no notice";
  scene.video_goes_full_screen();
  EXPECT_EQ(driver.tick(*pet, in), std::optional<int>(70)) << "held by the pace, with a notice unread";
  in.now_ms += 70;
  EXPECT_EQ(driver.tick(*pet, in), std::nullopt);
  desk.run_posted();
  EXPECT_EQ(scene.stacking.yielded_to.load(), 41u);
  pet->stacking = nullptr;
  pet->foreground = nullptr;
}

// Where the cat draws through the layered window, that window is the one the full-screen yield
// moves: window "main" goes below the full-screen window and the layered window, its keep-above
// dropped, just below "main"; it takes the top back when that ends, rises again when the pet's
// top place is claimed, and steps behind a kept-above window under the cat keeping its keep-above.
TEST_F(WatcherThread, TheLayeredWindowYieldsComesBackAndIsClaimedWithThePet) {
  YieldScene scene;
  pet->stacking = &scene.stacking;
  pet->foreground = &scene.foreground;
  fake::LayeredWindow window;
  pet::Win7Layered layered(*pet, &window);
  ASSERT_TRUE(layered.start(1.0, true, false));
  pet->layered = &layered;
  fullscreen_yield::Driver driver;
  pet::WatcherInput in;
  in.now_ms = 10'000;
  in.window = Rect{1000, 500, 400, 400};
  // Steps 100 ms apart until the layered window was told `call`.
  auto until = [&](const std::string& call) {
    for (int i = 0; i < 100; ++i) {
      (void)driver.tick(*pet, in);
      desk.run_posted();
      desk.run_posted();
      if (std::find(window.stacked.begin(), window.stacked.end(), call) != window.stacked.end()) return true;
      in.now_ms += 100;
    }
    return false;
  };
  scene.video_goes_full_screen();
  EXPECT_TRUE(until("layered not above below 7"));
  EXPECT_FALSE(window.above);
  EXPECT_EQ(scene.stacking.yielded_to.load(), 41u) << "window \"main\" below the video too";
  // The video ends, the editor is in front again: the pet and its layered window take the top
  // back. The window manager has not given the pet's window its above state back meanwhile.
  scene.stacking.counts_changes = false;  // the facts are read at every step
  scene.stacking.facts->topmost = false;
  platform::ForegroundWindow editor;
  editor.id = 40, editor.pid = 400, editor.frame = {100, 100, 600, 400};
  scene.desktop.active = editor;
  scene.desktop.stacking.clear();
  scene.foreground.change_to(scene.desktop);
  EXPECT_TRUE(until("layered above"));
  EXPECT_TRUE(window.above);
  // Still not kept above by the window manager: the top place is claimed, the layered window too.
  window.stacked.clear();
  EXPECT_TRUE(until("layered topmost"));
  // A note of another program kept above the others, under the cat: both windows step behind it.
  platform::StackedWindow pet_window, note;
  pet_window.id = 7, pet_window.pid = 1, pet_window.above = true, pet_window.frame = {1000, 500, 400, 400};
  note.id = 50, note.pid = 500, note.above = true, note.frame = {1100, 600, 200, 150};
  scene.foreground.set_windows({pet_window, note});
  EXPECT_TRUE(until("layered below 7"));
  EXPECT_TRUE(window.above);
  EXPECT_EQ(scene.stacking.stepped_to.load(), 50u);
  pet->layered = nullptr;
  pet->stacking = nullptr;
  pet->foreground = nullptr;
  layered.stop();
}

// ---- drag and peek ---------------------------------------------------------------------------

const Rect area{0, 0, 1920, 1040};
pet::DragGeometry geometry() { return pet::drag_geometry({1000, 500, 400, 400}, {}, {1200, 700}); }

struct EdgeCase { const char* name; Point base, pointer; const char* expected; };
const EdgeCase edge_cases[] = {
    {"inside", {800, 400}, {1000, 600}, "none"},
    {"quarter_past_right", {1920 - 300, 400}, {1820, 600}, "right"},
    {"just_short_of_right", {1920 - 305, 400}, {1815, 600}, "none"},
    {"near_left_edge_needs_less", {-33, 400}, {4, 600}, "left"},
    {"corner_zone_never_peeks", {-200, 700}, {60, 1000}, "none"},
};
class CandidateEdge : public testing::TestWithParam<EdgeCase> {};
TEST_P(CandidateEdge, Rules) {
  auto g = geometry();
  EXPECT_EQ(pet::candidate_edge(g, GetParam().base, GetParam().pointer, area, false), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, CandidateEdge, testing::ValuesIn(edge_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(DragLimits, AtMost28PercentSidewaysAnd17AboveAnd56Below) {
  auto g = geometry();  // base 400 x 400, pointer 200 px into it
  Rect vs{0, 0, 1920, 1080};
  EXPECT_EQ(pet::clamp_base_position(g, {-5000, -5000}, vs), (Point{-112, -68}));
  EXPECT_EQ(pet::clamp_base_position(g, {9000, 9000}, vs), (Point{1920 + 112 - 400, 1080 - 224}));
}

TEST(PreviewHold, AnEdgeShowsAfter200msAndNoneAtOnce) {
  pet::PreviewHold hold("none");
  EXPECT_FALSE(hold.step("right", 1000));
  EXPECT_FALSE(hold.step("right", 1199));
  EXPECT_EQ(hold.step("right", 1250), std::optional<std::string>("right"));
  EXPECT_EQ(hold.step("none", 1260), std::optional<std::string>("none"));
}

TEST(PreviewHold, DraggingOutOfAPeekIgnoresThatEdgeUntilLeft) {
  pet::PreviewHold hold("left");
  EXPECT_FALSE(hold.step("left", 0));
  EXPECT_FALSE(hold.step("left", 500));
  EXPECT_FALSE(hold.step("none", 600));
  EXPECT_FALSE(hold.step("left", 700));
  EXPECT_EQ(hold.step("left", 900), std::optional<std::string>("left"));
}

class Peek : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true)});
    open_pet({1700, 900, 400, 400});
  }
};

TEST_F(Peek, CommittingTheRightEdgeSnapsFlushWithTheTopInTheWorkArea) {
  pet->set_peek_preview("right");
  monitors.move_pointer({1900, 1000});
  EXPECT_EQ(pet::sync_peek_edge_after_drag(*pet), "right");
  EXPECT_EQ(rect(), (Rect{1920 - 400, 1040 - 400, 400, 400}));
  EXPECT_EQ(pet->peek_edge(), "right");
  EXPECT_EQ(named("zuno-peek-edge").back().payload, "right");
}

TEST_F(Peek, SetPeekEdgeReadsOtherTextsAsNone) {
  pet::set_peek_edge_command(*pet, "top");
  EXPECT_EQ(pet->peek_edge(), "none");
  EXPECT_EQ(named("zuno-peek-edge").back().payload, "none");
}

TEST_F(Peek, OneDragAtATime) {
  pet->native_drag_running = true;
  EXPECT_FALSE(pet::run_native_drag(*pet, {true, {1800, 1000}}));
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pet->native_drag_running = false;
  });
  EXPECT_TRUE(pet::run_native_drag(*pet, {false, {}}));  // waits for the running one
  release.join();
  pet::set_dragging(*pet, true);
  pet->native_drag_running = true;
  pet::set_dragging(*pet, false);
  EXPECT_TRUE(state.pet.dragging.load());  // the running drag clears it itself
}

TEST_F(Peek, ADragStartClosesTheOpenWardrobe) {
  int dismissed = 0;
  pet->dismiss_wardrobe = [&] {
    ++dismissed;
    state.wardrobe.open = false;
  };
  // The page's own drag: set_dragging true.
  state.wardrobe.open = true;
  pet::set_dragging(*pet, true);
  EXPECT_EQ(dismissed, 1);
  pet::set_dragging(*pet, false);
  // The native drag, from its own thread.
  state.wardrobe.open = true;
  monitors.set_pointer({{1800, 1000}, true});
  std::atomic<bool> done{false};
  std::thread drag([&] {
    pet::run_native_drag(*pet, {true, {1800, 1000}});
    done = true;
  });
  ASSERT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return dismissed == 2;
  }));
  monitors.press(false);
  ASSERT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return done.load();
  }));
  drag.join();
  // Nothing to close: the hook is not called.
  pet::set_dragging(*pet, true);
  EXPECT_EQ(dismissed, 2);
}

TEST_F(Peek, ADragWithoutAButtonDoesNotRun) {
  EXPECT_FALSE(pet::run_native_drag(*pet, {true, {1800, 1000}}));
  EXPECT_FALSE(pet->native_drag_running.load());
  EXPECT_FALSE(state.pet.dragging.load());
}

TEST_F(Peek, ADragFollowsThePointerAndPeeksAtTheRightEdge) {
  monitors.set_pointer({{1800, 1000}, true});
  std::atomic<bool> done{false};
  bool result = false;
  std::thread drag([&] {
    result = pet::run_native_drag(*pet, {true, {1800, 1000}});
    done = true;
  });
  // The fake desktop runs posted work when asked: pump it while the drag moves the pointer on.
  auto pump_until = [&](const std::function<bool()>& cond) {
    return test_support::run_until([&] {
      desk.run_posted();
      return cond();
    });
  };
  monitors.move_pointer({1400, 600});
  ASSERT_TRUE(pump_until([&] { return rect().x == 1300; }));
  monitors.move_pointer({1850, 600});  // base box 150 px past the right edge
  ASSERT_TRUE(pump_until([&] { return pet->peek_preview() == "right"; }));
  monitors.press(false);
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  drag.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(pet->peek_edge(), "right");
  EXPECT_EQ(rect().x, 1920 - 400);
  EXPECT_EQ(named("zuno-native-drag").size(), 2u);
  EXPECT_FALSE(state.pet.dragging.load());
  desk.run_posted();  // the position is saved from the main thread
  EXPECT_EQ(file->current().x, 1920 - 400);
}
}  // namespace
