// What the panels do to the pet: previews are clamped and sent, emotions map through one table,
// treat feeding respects 3D-only cats and the pause, the tail keys are normalised and saved.
#include <gtest/gtest.h>

#include "input/pause_guard.h"
#include "pet/menus.h"
#include "pet/pet_actions.h"
#include "pet_test_support.h"

namespace {
using namespace pimbrel;

TEST(Emotions, NamesMapThroughTheTable) {
  EXPECT_EQ(pet::emotion_for("  HEARTS "), "chin");
  EXPECT_EQ(pet::emotion_for("nap"), "sleep");
  EXPECT_EQ(pet::emotion_for("Reset"), "wake");
  EXPECT_EQ(pet::emotion_for("wave"), std::nullopt);
}

class PanelActions : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("a", {0, 0, 1920, 1080}, 1.0, true)});
    open_pet({1400, 600, 400, 400});
    menus = std::make_unique<pet::Menus>(*pet, pet::Menus::Hooks{});
    guard = std::make_unique<pause_guard::PauseGuard>(
        pause_guard::Hooks{.set_pet_visible = [this](bool v) { (void)desk.set_visible("main", v); }}, &state.activities.pause_guard);
    actions = std::make_unique<pet::PetActions>(*pet, *menus, pet::PetActions::Hooks{guard.get(), nullptr, nullptr});
  }
  Json last(std::string_view name) {
    auto all = named(name);
    return all.empty() ? Json("none") : all.back().payload;
  }
  std::unique_ptr<pet::Menus> menus;
  std::unique_ptr<pause_guard::PauseGuard> guard;
  std::unique_ptr<pet::PetActions> actions;
};

TEST_F(PanelActions, PreviewsAreNormalisedBeforeTheyAreSent) {
  struct Row {
    double in, scale, opacity, volume;
  };
  for (auto r : {Row{0.1, 0.2, 0.2, 0.1}, Row{3, 1.5, 1, 1}, Row{55, 1.5, 0.55, 0.55}, Row{5, 1.5, 1, 1},
                 Row{-1, 0.2, 0.2, 0}, Row{150, 1.5, 1, 1}}) {
    actions->preview_scale(r.in);
    actions->preview_opacity(r.in);
    actions->preview_sound_volume(r.in, true);
    EXPECT_DOUBLE_EQ(last("zuno-scale-preview").get<double>(), r.scale) << r.in;
    EXPECT_DOUBLE_EQ(last("zuno-opacity-preview").get<double>(), r.opacity) << r.in;
    EXPECT_DOUBLE_EQ(last("zuno-volume-preview")["volume"].get<double>(), r.volume) << r.in;
  }
  EXPECT_DOUBLE_EQ(file->current().scale, settings::default_settings().scale);
}

TEST_F(PanelActions, TreatFeedIsRefusedForAThreeDOnlyCat) {
  change_settings([](settings::AppSettings& s) { s.cat_breed = "rarov"; });
  state.activities.treat_active.store(true);
  actions->start_treat_feed("salmon");
  EXPECT_FALSE(state.activities.treat_active.load());
  EXPECT_TRUE(named("zuno-treat-feed").empty());
  EXPECT_EQ(file->current().treat_flavor, "tuna");
}

TEST_F(PanelActions, TreatFeedWhilePausedStartsWithoutShowingThePet) {
  guard->set(true);
  actions->start_treat_feed("caviar");
  EXPECT_FALSE(desk.window("main").visible);
  EXPECT_TRUE(state.activities.treat_active.load());
  EXPECT_EQ(last("zuno-treat-feed"), (Json{{"action", "start"}, {"flavor", "tuna"}}));
  actions->start_treat_feed("salmon");
  EXPECT_EQ(file->current().treat_flavor, "salmon");
}

TEST_F(PanelActions, TreatCountSaturates) {
  change_settings([](settings::AppSettings& s) { s.treat_fed_count = 4294967295u; });
  auto s = actions->record_treat_fed(std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->treat_fed_count, 4294967295u);
}

TEST_F(PanelActions, ShowingFromTheMenuEndsThePauseAndClearsStreamingHides) {
  change_settings([](settings::AppSettings& s) {
    s.obs_hide_pet = true;
    s.live_hide_pet = true;
  });
  guard->set(true);
  auto status = actions->set_pet_visible_from_menu(true);
  EXPECT_TRUE(status.visible);
  EXPECT_FALSE(status.paused_guard);
  EXPECT_FALSE(file->current().obs_hide_pet);
  EXPECT_FALSE(file->current().live_hide_pet);
  change_settings([](settings::AppSettings& s) { s.obs_hide_pet = true; });
  status = actions->set_pet_visible_from_menu(false);
  EXPECT_FALSE(status.visible);
  EXPECT_TRUE(file->current().obs_hide_pet);
}

TEST_F(PanelActions, TailKeysAreNormalisedAndStoredAsCustom) {
  auto s = actions->save_tail_picker_selection({"Enter", "enter", "", "f1"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tail_key_mode, "custom");
  EXPECT_EQ(s->tail_key_ids, (std::vector<std::string>{"enter", "f1"}));
  EXPECT_EQ(file->current().tail_key_ids, s->tail_key_ids);
}

TEST_F(PanelActions, FishingCommandsMoveTheFlagAndPassTheObjectOn) {
  actions->fishing_command(Json{{"action", "start"}, {"x", 1}});
  EXPECT_TRUE(state.activities.fishing_active.load());
  actions->fishing_command(Json{{"action", 7}});
  EXPECT_TRUE(state.activities.fishing_active.load());
  actions->fishing_command(Json{{"action", "stop"}});
  EXPECT_FALSE(state.activities.fishing_active.load());
  EXPECT_EQ(named("zuno-fishing-cmd").size(), 3u);
  EXPECT_EQ(named("zuno-fishing-cmd")[1].payload, (Json{{"action", 7}}));
}

TEST_F(PanelActions, ExcludeMainReachesOnlyTheLiveWindow) {
  actions->broadcast_pet_interaction(Json{{"kind", "pet"}}, true);
  EXPECT_TRUE(named("zuno-pet-interaction").empty());
  platform::WindowConfig live;
  live.label = "live";
  ASSERT_TRUE(desk.open_window(live));
  actions->broadcast_pet_interaction(Json{{"kind", "pet"}}, true);
  ASSERT_EQ(named("zuno-pet-interaction").size(), 1u);
  EXPECT_EQ(named("zuno-pet-interaction")[0].label, "live");
  actions->trigger_pet_emotion(" HEARTS ");
  EXPECT_EQ(last("zuno-pet-interaction"), (Json{{"emotion", "chin"}, {"kind", "emotion"}, {"source", "menu"}}));
}
}  // namespace
