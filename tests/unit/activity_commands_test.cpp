#include <gtest/gtest.h>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "input/activity_stats.h"
#include "input/input_state.h"
#include "platform/fake/fake_desktop.h"
#include "pet/window_configs.h"
#include "commands/bridge.h"
#include "test_support.h"

using namespace pimbrel;

namespace {
// The commands as the pages reach them: through the page bridge of the fake desktop, with a store
// on a temporary folder.
class ActivityCommandsTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    activity_stats::StoreClocks clocks;
    clocks.local = [] { return activity_stats::LocalTime{2024, 3, 10, 17, 45}; };
    store = std::make_unique<activity_stats::Store>(dir() / "activity_stats.json", pool, clocks);
    ctx.activity = store.get();
    ctx.input = &input;
    ctx.bridge = &bridge;
    desk.set_listener(&bridge);
    ASSERT_TRUE(desk.open_window(pet::window_config("main")).has_value());
    platform::WindowConfig skill;
    skill.label = "skill-host";
    ASSERT_TRUE(desk.open_window(skill).has_value());
    store->set_tracking(true);
  }
  Json invoke(std::string_view label, std::string_view cmd, const Json& args = Json::object()) {
    desk.clear_sent();
    Json msg{{"kind", "invoke"}, {"id", ++id}, {"cmd", cmd}, {"args", args}};
    desk.page_posts(label, json::compact(msg));
    for (const auto& s : desk.sent()) {
      Json m = Json::parse(s.text);
      if (s.label == label && m["kind"] == "reply" && m["id"] == id) return m;
    }
    return Json();
  }
  std::vector<Json> ticks() const {
    std::vector<Json> v;
    for (const auto& s : desk.sent()) {
      Json m = Json::parse(s.text);
      if (m["kind"] == "event" && m["event"] == "zuno-activity-tick") v.push_back(m["payload"]);
    }
    return v;
  }
  fake::Desktop desk;
  commands::Context ctx;
  core::WorkerPool pool{2};
  commands::Dispatcher dispatcher{commands::catalogue(), ctx, pool};
  commands::Bridge bridge{desk, dispatcher, &commands::allowed_outside_capability};
  std::unique_ptr<activity_stats::Store> store;
  input::SharedState input;
  int id = 0;
};
}  // namespace

TEST_F(ActivityCommandsTest, OnlyTheSkillHostWithThePermissionMayRead) {
  EXPECT_EQ(invoke("skill-host", "activity_get_day")["ok"], true);
  Json from_main = invoke("main", "activity_get_day");
  EXPECT_EQ(from_main["ok"], false);
  EXPECT_NE(from_main["error"].get<std::string>().find("activity.daily_stats"), std::string::npos);
  Json from_other = invoke("menu", "activity_get_history");
  EXPECT_EQ(from_other["ok"], false);
  store->set_tracking(false);  // no enabled skill holds the permission any more
  EXPECT_EQ(invoke("skill-host", "activity_clock_out")["ok"], false);
  EXPECT_FALSE(std::filesystem::exists(dir() / "activity_stats.json"));
}

TEST_F(ActivityCommandsTest, GetDayTakesAValidDateOrElseToday) {
  Json r = invoke("skill-host", "activity_get_day", {{"date", "2024-02-31"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["value"]["date"], "2024-02-31");
  EXPECT_EQ(r["value"]["trackingEnabled"], true);
  EXPECT_EQ(r["value"]["hourlyKeys"].size(), 24u);
  EXPECT_EQ(invoke("skill-host", "activity_get_day", {{"date", "24-02-01"}})["value"]["date"], "2024-03-10");
  EXPECT_EQ(invoke("skill-host", "activity_get_day", {{"date", nullptr}})["value"]["date"], "2024-03-10");
  EXPECT_EQ(invoke("skill-host", "activity_get_day", {{"date", 5}})["ok"], false);  // a wrong type is an argument error
}

TEST_F(ActivityCommandsTest, ClockOutRepliesTheSnapshotAndTicksTheSkillHost) {
  desk.page_posts("skill-host", R"({"kind":"listen","event":"zuno-activity-tick"})");
  Json r = invoke("skill-host", "activity_clock_out");
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["value"]["clockOutAt"], "17:45");
  auto t = ticks();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], r["value"]);
  r = invoke("skill-host", "activity_clear_clock_out");
  EXPECT_EQ(r["value"]["clockOutAt"], nullptr);
  EXPECT_EQ(ticks().size(), 1u);  // each change ticks, not limited to once a second
  Json history = invoke("skill-host", "activity_get_history", {{"limit", 5}});
  EXPECT_EQ(history["value"], Json::array());  // the day has nothing left in it
}

TEST_F(ActivityCommandsTest, HistoryLimitMustBeAnUnsignedNumber) {
  EXPECT_EQ(invoke("skill-host", "activity_get_history", {{"limit", -1}})["ok"], false);
  EXPECT_EQ(invoke("skill-host", "activity_get_history", {{"limit", "3"}})["ok"], false);
  EXPECT_EQ(invoke("skill-host", "activity_get_history", {{"limit", nullptr}})["ok"], true);
}

TEST_F(ActivityCommandsTest, WorkdayConfigReadsObjectsOrArraysAndRefusesBadTimes) {
  Json r = invoke("skill-host", "activity_set_workday_config", {{"config", {{"clockOutTime", " 9:30 "}, {"junk", 1}}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["value"], (Json{{"enabled", false}, {"clockOutTime", "09:30"}, {"autoOpen", false}}));
  r = invoke("skill-host", "activity_set_workday_config", {{"config", Json::array({true, "18:15", true})}});
  EXPECT_EQ(r["value"], (Json{{"enabled", true}, {"clockOutTime", "18:15"}, {"autoOpen", true}}));
  EXPECT_EQ(invoke("skill-host", "activity_get_workday_config")["value"], r["value"]);

  r = invoke("skill-host", "activity_set_workday_config", {{"config", {{"clockOutTime", "9.30"}}}});
  EXPECT_EQ(r["error"], activity_stats::bad_clock_out_time);
  r = invoke("skill-host", "activity_set_workday_config", {{"config", {{"enabled", "yes"}}}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("invalid args"), std::string::npos);
  r = invoke("skill-host", "activity_set_workday_config");
  EXPECT_NE(r["error"].get<std::string>().find("missing required key config"), std::string::npos);
}

TEST_F(ActivityCommandsTest, PauseHotkeyStatusIsTheCellsText) {
  auto& cell = input.pause_hotkey_status;
  for (auto [value, text] : {std::pair{0u, "disabled"}, {1u, "active"}, {2u, "conflict"}}) {
    cell.store(value);
    EXPECT_EQ(invoke("main", "get_pause_hotkey_status")["value"], text);
  }
}

// The guard getters answer from the flags the guards write; a game means GPU saving too.
TEST_F(ActivityCommandsTest, GuardGettersAnswerFromTheFlags) {
  auto& s = input;
  struct Row {
    bool game, eco, tablet, hidden, pad;
  };
  for (Row r : {Row{false, false, false, false, false}, Row{true, false, false, true, true},
                Row{false, true, true, false, false}, Row{true, true, true, true, true}}) {
    s.game_active.store(r.game);
    s.gpu_eco.store(r.eco);
    s.tablet_active.store(r.tablet);
    s.presentation_hidden.store(r.hidden);
    s.gamepad_active.store(r.pad);
    EXPECT_EQ(invoke("main", "get_game_active")["value"], r.game);
    EXPECT_EQ(invoke("main", "get_gamepad_active")["value"], r.pad);
    EXPECT_EQ(invoke("main", "get_gpu_eco_active")["value"], r.game || r.eco);
    EXPECT_EQ(invoke("main", "get_tablet_active")["value"], r.tablet);
    auto status = invoke("main", "get_presentation_guard_status")["value"];
    EXPECT_EQ(status["hiddenByGuard"], r.hidden);
    EXPECT_EQ(status["autoHideEnabled"], true);
  }
}
