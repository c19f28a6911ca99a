// Display choice and placement, bubble headroom and the hand-over stage on the fake desktop.
#include <gtest/gtest.h>

#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/visibility.h"
#include "pet/windows_display.h"
#include "pet_test_support.h"
#include "platform/fake/fake_guards.h"

namespace {
using namespace pimbrel;
using pet::DisplayInfo;
using platform::Point;
using platform::Rect;
using platform::Size;

struct SizeCase { const char* name; const char* layout; double scale; Size expected; };
const SizeCase size_cases[] = {
    {"layout_108_full", "108", 1.0, {540, 456}},
    {"scale_above_range_is_1_5", "108", 3.0, {810, 684}},
    {"scale_below_range_is_0_2_and_min_100", "65", 0.1, {100, 100}},
    {"macbook_counts_as_65", "macbook", 1.0, {420, 440}},
    {"layout_98_half", "98", 0.5, {240, 225}},
};
class PetWindowSize : public testing::TestWithParam<SizeCase> {};
TEST_P(PetWindowSize, FollowsLayoutAndClampedScale) {
  EXPECT_EQ(pet::pet_window_size(GetParam().layout, GetParam().scale), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, PetWindowSize, testing::ValuesIn(size_cases), [](const auto& p) { return std::string(p.param.name); });

struct AnchorCase { const char* name; DisplayInfo display; Size logical; Rect expected; };
const AnchorCase anchor_cases[] = {
    {"scale_1_25", {"a", "", {0, 0, 1920, 1040}, 1.25, true}, {420, 440}, {1360, 470, 525, 550}},
    {"second_display_right_of_first", {"b", "", {1920, 0, 1280, 984}, 1.0, false}, {420, 440}, {2752, 528, 420, 440}},
    {"narrow_area_sits_at_its_left_top", {"c", "", {-800, 0, 300, 200}, 1.0, false}, {420, 440}, {-800, 0, 420, 440}},
};
class BottomRight : public testing::TestWithParam<AnchorCase> {};
TEST_P(BottomRight, AnchorsWithMarginsInsideTheWorkArea) {
  EXPECT_EQ(pet::bottom_right_rect(GetParam().display, GetParam().logical), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, BottomRight, testing::ValuesIn(anchor_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(DefaultPetPosition, FallsBackToThePrimaryScreenWithAFloorOf20) {
  EXPECT_EQ(pet::default_pet_position({1920, 1080}, {525, 550}), (Point{1367, 462}));
  EXPECT_EQ(pet::default_pet_position({1920, 1080}, {1900, 1100}), (Point{20, 20}));
}

struct PrimaryCase { const char* name; std::vector<platform::MonitorInfo> monitors; Point expected; };
const PrimaryCase primary_cases[] = {
    {"primary_at_origin", {fake::monitor("P", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("R", {1920, 0, 1280, 1024})}, {1367, 462}},
    // X11 lets the primary monitor sit right of or above another one.
    {"primary_right_of_another", {fake::monitor("L", {0, 0, 640, 800}), fake::monitor("P", {640, 0, 1920, 1080}, 1.0, true)}, {2007, 462}},
    {"primary_above_and_left_of_0", {fake::monitor("P", {-1920, -1080, 1920, 1080}, 1.0, true)}, {-553, -618}},
    {"no_primary_takes_the_first", {fake::monitor("A", {100, 50, 1920, 1080}), fake::monitor("B", {0, 0, 800, 600})}, {1467, 512}},
    {"no_monitors_floor_only", {}, {20, 20}},
};
class DefaultPetPositionOn : public testing::TestWithParam<PrimaryCase> {};
TEST_P(DefaultPetPositionOn, LandsOnThePrimaryDisplayWhereverItIs) {
  EXPECT_EQ(pet::default_pet_position_on(GetParam().monitors, {525, 550}), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, DefaultPetPositionOn, testing::ValuesIn(primary_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(ListDisplays, PrimaryFirstThenByPositionAndWorkAreaOrMonitor) {
  auto right = fake::monitor("R", {1920, 0, 1280, 1024});
  auto left = fake::monitor("L", {-1280, 0, 1280, 1024});
  auto main = fake::monitor("P", {0, 0, 1920, 1080}, 1.0, true);
  main.work_area = {};
  auto d = pet::list_displays({right, left, main});
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].id, "P");
  EXPECT_EQ(d[0].area, (Rect{0, 0, 1920, 1080}));  // no work area: the monitor stands in
  EXPECT_EQ(d[1].id, "L");
  EXPECT_EQ(d[2].area, (Rect{1920, 0, 1280, 984}));
  EXPECT_EQ(pet::find_display(d, std::string("nope"))->id, "P");
}

TEST(SavedPosition, RangeIsStrictlyBetweenMinus10000And30000) {
  EXPECT_FALSE(pet::position_in_range({-10000, 5}));
  EXPECT_FALSE(pet::position_in_range({100, 30000}));
  EXPECT_TRUE(pet::position_in_range({-9999, 29999}));
}

// ---- on two monitors -------------------------------------------------------------------------

class TwoMonitors : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("B", {1920, 0, 2560, 1440}, 2.0)});
    open_pet({100, 100, 185, 194});
  }
};

// The display watch on a desktop that tells of its changes: quiet periods ask the main thread
// nothing; a notice has the next periods read the monitors again; a layout change no notice
// told of is still found by the read every tenth period.
TEST_F(TwoMonitors, DisplayWatchReadsTheMonitorsOnlyAfterANoticeOrEveryTenthPeriod) {
  using namespace std::chrono_literals;
  fake::Foreground foreground;
  foreground.notices = true;
  pet->foreground = &foreground;
  constexpr auto period = 20ms;
  std::atomic<bool> ended{false};
  std::jthread watch([this, &ended](std::stop_token stop) {
    pet::display_watch_loop(stop, *pet, period);
    ended = true;
  });
  auto pump_for = [&](std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      desk.run_posted();
      std::this_thread::sleep_for(1ms);
    }
  };
  auto pump_until = [&](const std::function<bool()>& cond) {
    return test_support::run_until([&] {
      desk.run_posted();
      return cond();
    });
  };
  ASSERT_TRUE(pump_until([&] { return monitors.list_calls() >= 1; }));
  pump_for(3 * period);  // the first period reads once more
  int before = monitors.list_calls();
  pump_for(6 * period);  // fewer than ten periods, nothing told
  EXPECT_LE(monitors.list_calls() - before, 1) << "quiet periods asked the main thread for the monitors";

  // A notice: read on the next period; the displays changed, so the window is placed anew.
  before = monitors.list_calls();
  monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("B", {1920, 0, 1280, 1024}, 1.0)});
  foreground.bump();
  EXPECT_TRUE(pump_until([&] { return monitors.list_calls() > before; }));

  // A change without a notice: found at the latest ten periods on.
  pump_for(3 * period);
  before = monitors.list_calls();
  monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true)});
  EXPECT_TRUE(pump_until([&] { return monitors.list_calls() > before; }));
  watch.request_stop();
  pump_until([&] { return ended.load(); });
  watch.join();
  pet->foreground = nullptr;
}

TEST_F(TwoMonitors, ChoosingADisplayAnchorsThereAndStoresIt) {
  pet::move_pet_to_display(*pet, std::string("B"));
  // 185 x 194 logical at scale 2 on B's work area (1920, 0, 2560, 1400), margins 56 x 32.
  EXPECT_EQ(rect(), (Rect{1920 + 2560 - 56 - 370, 1400 - 32 - 388, 370, 388}));
  auto s = file->current();
  EXPECT_EQ(s.windows_display_id, std::optional<std::string>("B"));
  EXPECT_EQ(s.x, rect().x);
  EXPECT_EQ(broadcasts, 1);
  auto state = pet::display_selector_state(*pet);
  EXPECT_EQ(state["selectedId"], "B");
  EXPECT_EQ(state["displays"][1]["index"], 2);
}

TEST_F(TwoMonitors, ADropWithinOnePixelStaysAnchoredTwoPixelsFreesIt) {
  pet::move_pet_to_display(*pet, std::string("A"));
  Rect anchored = rect();
  pet::apply_window_moved(*pet, {anchored.x + 1, anchored.y});
  EXPECT_EQ(file->current().windows_display_id, std::optional<std::string>("A"));
  int before = broadcasts;
  pet::apply_window_moved(*pet, {anchored.x + 3, anchored.y});
  EXPECT_FALSE(file->current().windows_display_id);
  EXPECT_EQ(file->current().x, anchored.x + 3);
  EXPECT_EQ(broadcasts, before + 1);
}

TEST_F(TwoMonitors, DroppingOnTheStoredPositionWritesNothing) {
  change_settings([](settings::AppSettings& s) { s.x = 300; s.y = 200; });
  auto stamp = std::filesystem::last_write_time(dir() / "settings.json");
  std::filesystem::last_write_time(dir() / "settings.json", stamp - std::chrono::seconds(10));
  stamp = std::filesystem::last_write_time(dir() / "settings.json");
  pet::apply_window_moved(*pet, {300, 200});
  EXPECT_EQ(std::filesystem::last_write_time(dir() / "settings.json"), stamp);
}

TEST_F(TwoMonitors, UnpluggingTheChosenMonitorReanchorsOnTheFirstAndBack) {
  pet::move_pet_to_display(*pet, std::string("B"));
  Rect on_b = rect();
  monitors.unplug(1);
  pet::reapply_display_choice(*pet, pet::list_displays(monitors.list()));
  EXPECT_EQ(rect(), (Rect{1920 - 28 - 185, 1040 - 16 - 194, 185, 194}));
  EXPECT_EQ(file->current().windows_display_id, std::optional<std::string>("B"));
  monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("B", {1920, 0, 2560, 1440}, 2.0)});
  pet::reapply_display_choice(*pet, pet::list_displays(monitors.list()));
  EXPECT_EQ(rect(), on_b);
}

TEST_F(TwoMonitors, FreePlacementIsNotMovedByAMonitorChange) {
  pet::move_pet_to_display(*pet, std::nullopt);
  monitors.unplug(0);
  pet::reapply_display_choice(*pet, pet::list_displays(monitors.list()));
  EXPECT_EQ(rect(), (Rect{100, 100, 185, 194}));
}

TEST_F(TwoMonitors, ResetClearsThePeekAndAnchorsOnTheFirstDisplay) {
  pet->set_peek_edge("left");
  pet::reset_pet_position(*pet);
  EXPECT_EQ(pet->peek_edge(), "none");
  EXPECT_EQ(rect(), (Rect{1920 - 28 - 185, 1040 - 16 - 194, 185, 194}));
  EXPECT_EQ(file->current().x, rect().x);
  ASSERT_EQ(named("zuno-peek-edge").size(), 1u);
  EXPECT_EQ(named("zuno-peek-edge")[0].payload, "none");
}

// ---- bubble headroom -------------------------------------------------------------------------

struct SplitCase { const char* name; int total, room_left, room_right; pet::SideRoom expected; };
const SplitCase split_cases[] = {
    {"odd_pixel_goes_right", 101, 80, 80, {50, 51}},
    {"short_left_hands_over", 101, 20, 80, {20, 80}},
    {"short_right_hands_over", 60, 100, 10, {50, 10}},
    {"no_room_at_all", 50, 0, 0, {0, 0}},
};
class SplitSideRoom : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitSideRoom, SharesTheWidth) {
  const auto& c = GetParam();
  EXPECT_EQ(pet::split_side_room(c.total, c.room_left, c.room_right), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, SplitSideRoom, testing::ValuesIn(split_cases), [](const auto& p) { return std::string(p.param.name); });

TEST(EffectiveInsets, InsetsThatNoLongerFitCountAsNone) {
  EXPECT_EQ(pet::effective_headroom_insets({0, 20, 20}, 60, 200), (pet::Insets{}));
  EXPECT_EQ(pet::effective_headroom_insets({-5, 10, 0}, 300, 300), (pet::Insets{0, 10, 0}));
}

class Headroom : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.5, true)});
    open_pet({500, 90, 300, 300}, 1.5);
  }
};

TEST_F(Headroom, TopIsClippedToTheWorkAreaAndTheCatStaysPut) {
  auto r = pet::apply_bubble_headroom(*pet, 100, 0, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->top, 60);  // 90 physical px of room at scale 1.5, not 150
  EXPECT_EQ(rect(), (Rect{500, 0, 300, 390}));
  EXPECT_EQ(pet->headroom.applied(), (pet::Insets{90, 0, 0}));
  // The same request again changes nothing.
  auto again = pet::apply_bubble_headroom(*pet, 100, 0, std::nullopt);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(rect(), (Rect{500, 0, 300, 390}));
}

TEST_F(Headroom, RequestsAreCappedAndNonFiniteIsZero) {
  auto big = pet::apply_bubble_headroom(*pet, 500, 500, std::nullopt);
  ASSERT_TRUE(big);
  EXPECT_DOUBLE_EQ(big->top, 60);
  EXPECT_DOUBLE_EQ(big->left + big->right, 220);
  pet::drop_bubble_headroom(*pet);
  EXPECT_EQ(rect(), (Rect{500, 90, 300, 300}));
  auto nan = pet::apply_bubble_headroom(*pet, std::nan(""), -5, std::nullopt);
  EXPECT_DOUBLE_EQ(nan->top, 0);
  EXPECT_DOUBLE_EQ(nan->left + nan->right, 0);
}

TEST_F(Headroom, AnOldEpochIsAnsweredStaleAndChangesNothing) {
  pet::reset_bubble_headroom(*pet);
  std::uint64_t epoch = pet->headroom.read().epoch;
  auto r = pet::apply_bubble_headroom(*pet, 50, 0, epoch - 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stale);
  EXPECT_EQ(r->epoch, epoch);
  EXPECT_EQ(rect(), (Rect{500, 90, 300, 300}));
  auto fresh = pet::apply_bubble_headroom(*pet, 50, 0, epoch);
  EXPECT_FALSE(fresh->stale);
  EXPECT_EQ(rect().y, 15);
}

TEST_F(Headroom, APlacementShrinksTheGrowthBackAndTellsThePageANewEpoch) {
  ASSERT_TRUE(pet::apply_bubble_headroom(*pet, 40, 40, std::nullopt));
  std::uint64_t before = pet->headroom.read().epoch;
  ASSERT_TRUE(pet::apply_window_rect(*pet, {200, 300, 300, 300}));
  EXPECT_EQ(rect(), (Rect{200, 300, 300, 300}));
  EXPECT_EQ(pet->headroom.applied(), (pet::Insets{}));
  auto resets = named("zuno-bubble-headroom-reset");
  ASSERT_FALSE(resets.empty());
  EXPECT_GT(resets.back().payload.get<std::uint64_t>(), before);
  EXPECT_EQ(resets.back().payload.get<std::uint64_t>(), pet->headroom.read().epoch);
}

TEST_F(Headroom, SyncKeepsTheRoomAtTheWindowsNewPlace) {
  ASSERT_TRUE(pet::apply_bubble_headroom(*pet, 200, 0, std::nullopt));  // 90 px: clipped
  // The cat moved down (as a drag would): the room can now grow to 200 logical.
  ASSERT_TRUE(desk.set_position("main", {500, 400}));
  pet::sync_bubble_headroom(*pet);
  // The stored log asked for what it had (60 logical); re-applied at the new place it gets it.
  auto syncs = named("zuno-bubble-headroom-sync");
  EXPECT_TRUE(syncs.empty());  // nothing changed in what the page holds
  EXPECT_EQ(pet->headroom.applied().top, 90);
}

TEST(UpdateBanner, HeightIsClampedAndClosedIs54) {
  EXPECT_EQ(pet::update_banner_height(true, 10.0), 54u);
  EXPECT_EQ(pet::update_banner_height(true, 300.0), 240u);
  EXPECT_EQ(pet::update_banner_height(false, 120.0), 54u);
  EXPECT_EQ(pet::update_banner_height(true, std::nullopt), 54u);
}

// ---- hand-over stage -------------------------------------------------------------------------

class Stage : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.25, true)});
    change_settings([](settings::AppSettings& s) { s.keyboard_layout = "65"; s.scale = 1.0; });
    open_pet({100, 100, 525, 550}, 1.25);
  }
};

TEST_F(Stage, WidensToTheRightAndARepeatGetsTheSameBounds) {
  auto b = pet::apply_stage_request(*pet, 5);
  ASSERT_TRUE(b) << b.error();
  EXPECT_DOUBLE_EQ(b->base_width, 420);
  EXPECT_DOUBLE_EQ(b->base_height, 440);
  EXPECT_DOUBLE_EQ(b->width, 890.4);
  EXPECT_EQ(rect(), (Rect{100, 100, 1113, 550}));
  auto again = pet::apply_stage_request(*pet, 5);
  EXPECT_EQ(*again, *b);
  EXPECT_EQ(pet->stage.width_without_stage(1.25, 1113), 525);
}

TEST_F(Stage, IdsOnlyGrow) {
  ASSERT_TRUE(pet::apply_stage_request(*pet, 5));
  ASSERT_TRUE(pet::finish_handover_stage_now(*pet, 5, false));
  EXPECT_EQ(rect().w, 525);
  EXPECT_EQ(pet::apply_stage_request(*pet, 5).error(), "Stage request has ended");
  EXPECT_TRUE(pet::apply_stage_request(*pet, 6));
  ASSERT_TRUE(pet::finish_handover_stage_now(*pet, 9, false));  // an end before its begin
  EXPECT_EQ(pet::apply_stage_request(*pet, 9).error(), "Stage request has ended");
  EXPECT_TRUE(named("zuno-handover-stage-cancelled").empty());
}

TEST_F(Stage, ANewerStageReplacesTheRunningOneWithoutAnEvent) {
  ASSERT_TRUE(pet::apply_stage_request(*pet, 2));
  ASSERT_TRUE(pet::apply_stage_request(*pet, 3));
  EXPECT_EQ(pet->stage.read().active_id, 3u);
  EXPECT_EQ(rect().w, 1113);
  EXPECT_TRUE(named("zuno-handover-stage-cancelled").empty());
}

TEST_F(Stage, RoomIsLimitedByTheWorkAreasRightEdgeAndNoneMeansNoStage) {
  ASSERT_TRUE(desk.set_position("main", {1920 - 525 - 200, 100}));
  EXPECT_DOUBLE_EQ(pet::apply_stage_request(*pet, 1)->width, (525 + 200) / 1.25);
  ASSERT_TRUE(pet::finish_handover_stage_now(*pet, 1, false));
  ASSERT_TRUE(desk.set_position("main", {1920 - 525, 100}));
  auto b = pet::apply_stage_request(*pet, 2);
  EXPECT_DOUBLE_EQ(b->width, b->base_width);
  EXPECT_FALSE(pet->stage.active());
}

TEST_F(Stage, AWindowLeftWiderIsNarrowedToItsBaseFirst) {
  ASSERT_TRUE(desk.set_size("main", {565, 550}));
  auto b = pet::apply_stage_request(*pet, 1);
  EXPECT_DOUBLE_EQ(b->base_width, 420);
  EXPECT_EQ(rect().w, 525 + 588);
}

TEST_F(Stage, RefusalsEndThePreviousStageAndResetTheHeadroom) {
  ASSERT_TRUE(pet::apply_stage_request(*pet, 1));
  change_settings([](settings::AppSettings& s) { s.zam_bo_handover = false; });
  std::uint64_t epoch = pet->headroom.read().epoch;
  EXPECT_EQ(pet::apply_stage_request(*pet, 2).error(), "Handover animation is disabled");
  EXPECT_FALSE(pet->stage.active());
  EXPECT_EQ(rect().w, 525);
  EXPECT_GT(pet->headroom.read().epoch, epoch);
  state.pet.dragging = true;
  EXPECT_EQ(pet::apply_stage_request(*pet, 3).error(), "Pet is being dragged");
}

TEST_F(Stage, AnyPlacementChangeCancelsTheStageAndTellsThePage) {
  ASSERT_TRUE(pet::apply_stage_request(*pet, 4));
  pet::move_pet_to_display(*pet, std::string("A"));
  EXPECT_FALSE(pet->stage.active());
  auto cancelled = named("zuno-handover-stage-cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].payload["stageId"], 4);
  EXPECT_EQ(cancelled[0].label, "main");
}

TEST_F(Stage, DuringAStageOnlyTheTopGrows) {
  ASSERT_TRUE(desk.set_position("main", {100, 400}));
  ASSERT_TRUE(pet::apply_stage_request(*pet, 1));
  auto r = pet::apply_bubble_headroom(*pet, 50, 100, std::nullopt);
  EXPECT_DOUBLE_EQ(r->left + r->right, 0);
  EXPECT_NEAR(r->top, 50, 0.5);  // 63 physical px at scale 1.25
}

TEST_F(Stage, SettingsChangeNarrowsOnlyAClearlyWiderWindow) {
  ASSERT_TRUE(desk.set_size("main", {525 + 30, 550}));
  pet::ensure_pet_window_width(*pet);
  EXPECT_EQ(rect().w, 525);
  ASSERT_TRUE(desk.set_size("main", {525 + 10, 550}));
  pet::ensure_pet_window_width(*pet);
  EXPECT_EQ(rect().w, 535);
}

// ---- resize and visibility -------------------------------------------------------------------

TEST_F(TwoMonitors, ResizeKeepsTheAnchorOfAPeekEvenWithADisplayChosen) {
  change_settings([](settings::AppSettings& s) { s.windows_display_id = "A"; });
  pet->set_peek_edge("left");
  auto r = pet::resize_pet_window(*pet, "65", 1.0);
  EXPECT_TRUE(r.moved);
  EXPECT_EQ(rect(), (Rect{100, 100 + (194 - 440) / 2, 420, 440}));
  pet->set_peek_edge("none");
  auto anchored = pet::resize_pet_window(*pet, "65", 0.44);
  EXPECT_EQ(rect(), (Rect{1920 - 28 - 185, 1040 - 16 - 194, 185, 194}));
  EXPECT_EQ(anchored.at, (Point{rect().x, rect().y}));
}

TEST_F(TwoMonitors, HidingAndShowingTellsEveryWindow) {
  pet::set_pet_visible(*pet, false);
  EXPECT_FALSE(desk.window("main").visible);
  pet::set_pet_visible(*pet, true);
  EXPECT_TRUE(desk.window("main").visible);
  auto v = named("zuno-pet-visibility");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].payload, false);
  EXPECT_EQ(v[0].label, "");
}
}  // namespace
