// Where and how large the pet window opens. It opens at the size the keyboard layout and the scale
// give in every case, so nothing resizes it between its map and the page's first frame: with a
// saved position it used to open at the table's 420 x 440 and stay that large (the whole view is
// recomposited each frame), and the start's resize after the map raced the page's first sizing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/windowed.h"
#include "pet/windows_display.h"
#include "pet_test_support.h"

using namespace pimbrel;
using platform::Point;
using platform::Size;

namespace {
class StartPlacement : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true), fake::monitor("B", {1920, 0, 2560, 1440}, 2.0)});
  }
};

struct Case {
  const char* name;
  Json saved;  // the fields of the settings record the start reads, in its file form
  Point position;
  Size size_log;
  bool recovered;
};
}  // namespace

TEST_F(StartPlacement, TheWindowOpensAtTheLayoutsSizeWhereverItIsPlaced) {
  // The fake's work areas leave a 40 px panel at the bottom; the cat's box at 0.44 is 185 x 194.
  const Case cases[] = {
      {"a saved position on screen is kept", {{"x", 700}, {"y", 380}, {"scale", 0.44}}, {700, 380}, {185, 194}, false},
      {"the 108 layout at scale 1", {{"x", 10}, {"y", 20}, {"scale", 1.0}, {"keyboardLayout", "108"}}, {10, 20}, {540, 456}, false},
      {"no saved position: the first display's bottom-right", {{"scale", 0.44}}, {1920 - 28 - 185, 1080 - 40 - 16 - 194}, {185, 194}, false},
      {"a chosen display wins over the saved position",
       {{"x", 700}, {"y", 380}, {"scale", 0.44}, {"windowsDisplayId", "B"}},
       {1920 + 2560 - 56 - 370, 1440 - 40 - 32 - 388},
       {185, 194},
       false},
      {"an off-screen save is recovered at the bottom-right", {{"x", 5000}, {"y", 5000}, {"scale", 0.44}},
       {1920 - 28 - 185, 1080 - 40 - 16 - 194}, {185, 194}, true},
  };
  for (const auto& c : cases) {
    change_settings([&](settings::AppSettings& s) {
      s = settings::default_settings();
      s.scale = c.saved.value("scale", 0.44);
      s.keyboard_layout = c.saved.value("keyboardLayout", std::string("65"));
      if (c.saved.contains("windowsDisplayId")) s.windows_display_id = c.saved["windowsDisplayId"].get<std::string>();
      if (c.saved.contains("x")) s.x = c.saved["x"].get<int>();
      if (c.saved.contains("y")) s.y = c.saved["y"].get<int>();
    });
    windowed::PetStart got = windowed::start_placement(*pet);
    EXPECT_EQ(got.position.x, c.position.x) << c.name;
    EXPECT_EQ(got.position.y, c.position.y) << c.name;
    EXPECT_EQ(got.size_log.w, c.size_log.w) << c.name;
    EXPECT_EQ(got.size_log.h, c.size_log.h) << c.name;
    EXPECT_EQ(got.recovered, c.recovered) << c.name;
  }
}

// A capture that hides the pet hides it from the first frame: the window opened by the start is
// taken out of sight by the set-up step, before the loop runs (it used to stay on screen and be
// captured until the user touched the streaming settings again).
TEST_F(StartPlacement, StreamingThatHidesThePetKeepsItOutOfSightFromTheStart) {
  struct Row {
    const char* name;
    bool obs, obs_hide, live, live_hide;
    bool shown;
  };
  const Row rows[] = {
      {"overlay on and hiding", true, true, false, false, false},
      {"live capture on and hiding", false, false, true, true, false},
      {"hiding asked but the overlay off", false, true, false, false, true},
      {"overlay on without hiding", true, false, false, false, true},
  };
  for (const Row& r : rows) {
    if (desk.has_window("main")) ASSERT_TRUE(desk.close_window("main"));
    open_pet({100, 100, 420, 440});
    change_settings([&](settings::AppSettings& s) {
      s = settings::default_settings();
      s.obs_enabled = r.obs;
      s.obs_hide_pet = r.obs_hide;
      s.live_capture_enabled = r.live;
      s.live_hide_pet = r.live_hide;
    });
    events.clear();
    auto threads = windowed::setup_app(desk, state, file->current(), std::nullopt, false, {}, pet.get());
    ASSERT_TRUE(threads) << r.name;
    EXPECT_EQ(desk.window("main").visible, r.shown) << r.name;
    // The threads it started may wait for the main thread (this one) while they stop.
    std::atomic<bool> stopped{false};
    std::thread ender([&] {
      setup::Threads ending = std::move(*threads);
      ending = {};
      stopped = true;
    });
    while (!stopped) {
      desk.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ender.join();
    pet->display_watch_flag = false;
    auto told = named("zuno-pet-visibility");
    if (r.shown) {
      EXPECT_TRUE(told.empty()) << r.name;
    } else {
      ASSERT_EQ(told.size(), 1u) << r.name;
      EXPECT_EQ(told[0].payload, Json(false)) << r.name;
    }
  }
}
