#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "pet/window_configs.h"
#include "commands/bridge.h"
#include "test_support.h"

using namespace pimbrel;

class BridgeTest : public testing::Test {
protected:
  void SetUp() override {
    desk.set_listener(&bridge);
    ASSERT_TRUE(desk.open_window(pet::window_config("main")).has_value());
    platform::WindowConfig skill;
    skill.label = "skill-host";
    ASSERT_TRUE(desk.open_window(skill).has_value());
  }
  Json last_to(std::string_view label) {
    auto sent = desk.sent();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->label == label) return Json::parse(it->text);
    return Json();
  }
  fake::Desktop desk;
  commands::Context ctx;
  core::WorkerPool pool{2};
  commands::Dispatcher dispatcher{commands::catalogue(), ctx, pool};
  commands::Bridge bridge{desk, dispatcher, &commands::allowed_outside_capability};
};

TEST_F(BridgeTest, InvokeRepliesByIdAndUnknownNamesAreNotFound) {
  desk.page_posts("main", R"({"kind":"invoke","id":7,"cmd":"get_app_version","args":{}})");
  EXPECT_EQ(last_to("main"), Json::parse(R"({"kind":"reply","id":7,"ok":true,"value":"0.6.3"})"));
  desk.page_posts("main", R"({"kind":"invoke","id":8,"cmd":"Get_app_version","args":{}})");
  EXPECT_EQ(last_to("main"), Json::parse(R"({"kind":"reply","id":8,"ok":false,"error":"command Get_app_version not found"})"));
}

TEST_F(BridgeTest, ResolvedLocaleFollowsTheSystemLocale) {
  const char* kept = std::getenv("LC_ALL");
  std::string before = kept ? kept : "";
  for (auto [value, tag] : {std::pair{"zh_HK.UTF-8", "zh-TW"}, {"de_AT.UTF-8", "de-DE"}, {"fr_FR.UTF-8", "en-US"}}) {
    setenv("LC_ALL", value, 1);
    desk.page_posts("main", R"({"kind":"invoke","id":3,"cmd":"get_resolved_locale","args":{}})");
    EXPECT_EQ(last_to("main")["value"], tag) << value;
  }
  if (kept) setenv("LC_ALL", before.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(BridgeTest, WindowsOutsideTheCapabilityGetNoCommandsOrWindowCalls) {
  desk.page_posts("skill-host", R"({"kind":"invoke","id":1,"cmd":"get_app_version","args":{}})");
  EXPECT_EQ(last_to("skill-host")["error"], "command get_app_version not allowed for window skill-host");
  desk.page_posts("skill-host", R"({"kind":"window","id":2,"op":"hide","args":{}})");
  EXPECT_FALSE(last_to("skill-host")["ok"].get<bool>());
  EXPECT_TRUE(desk.window("skill-host").visible);
}

TEST_F(BridgeTest, WindowOpsFollowTheGrants) {
  desk.page_posts("main", R"({"kind":"window","id":1,"op":"hide","args":{}})");
  EXPECT_FALSE(desk.window("main").visible);
  desk.page_posts("main", R"({"kind":"window","id":2,"op":"setIgnoreCursorEvents","args":{"ignore":true}})");
  ASSERT_TRUE(desk.window("main").input_region.has_value());
  EXPECT_TRUE(desk.window("main").input_region->empty());
  desk.window("main").scale = 2.0;
  desk.page_posts("main", R"({"kind":"window","id":3,"op":"setSize","args":{"width":100,"height":50}})");
  EXPECT_EQ(desk.window("main").rect.w, 200);
  // Retitling and focusing are not granted.
  desk.page_posts("main", R"({"kind":"window","id":4,"op":"setFocus","args":{}})");
  EXPECT_EQ(last_to("main")["error"], "window.setFocus not allowed for window main");
}

TEST_F(BridgeTest, EventsReachOnlyListenersAndNotAfterReload) {
  desk.clear_sent();
  bridge.emit("", "zuno-test", {{"n", 1}});
  EXPECT_TRUE(desk.sent().empty());
  desk.page_posts("main", R"({"kind":"listen","event":"zuno-test"})");
  std::jthread from_worker([&] { bridge.emit("", "zuno-test", {{"n", 2}}); });
  from_worker.join();
  auto msg = last_to("main");
  EXPECT_EQ(msg["kind"], "event");
  EXPECT_EQ(msg["payload"]["n"], 2);
  bridge.on_page_loaded("main");
  desk.clear_sent();
  bridge.emit("main", "zuno-test", {{"n", 3}});
  EXPECT_TRUE(desk.sent().empty());
}

TEST_F(BridgeTest, PagesEmitToOthersButOutsidersCannot) {
  desk.page_posts("skill-host", R"({"kind":"listen","event":"tovuna-ui-theme-changed"})");
  desk.page_posts("main", R"({"kind":"emit","event":"tovuna-ui-theme-changed","payload":{"pref":"dark"},"target":null})");
  EXPECT_EQ(last_to("skill-host")["payload"]["pref"], "dark");
  desk.page_posts("main", R"({"kind":"listen","event":"x"})");
  desk.clear_sent();
  desk.page_posts("skill-host", R"({"kind":"emit","event":"x","payload":1})");
  EXPECT_TRUE(desk.sent().empty());
}

// A page that could send the guards' events could turn the overlay's privacy flag off while a
// password is typed, or hide the pet at will.
TEST_F(BridgeTest, PageCannotEmitGuardEventsButNativeCodeCan) {
  std::vector<std::string> heard;
  bridge.add_native_listener([&](std::string_view event, const Json&) { heard.emplace_back(event); });
  desk.page_posts("skill-host", R"({"kind":"listen","event":"zuno-privacy"})");
  desk.page_posts("skill-host", R"({"kind":"listen","event":"zuno-game-active"})");
  desk.clear_sent();
  log::set_quiet(true);
  for (const char* name : {"zuno-privacy", "zuno-game-active", "zuno-tablet-active", "zuno-display-sleep",
                           "tovuna-presentation-guard", "tovuna-presentation-returned", "tovuna-hot-update-ready",
                           "tovuna-content-pack-updated", "tovuna-plugins-updated"}) {
    desk.page_posts("main", fmt::format(R"({{"kind":"emit","event":"{}","payload":false,"target":null}})", name));
    EXPECT_TRUE(commands::is_native_only_event(name)) << name;
  }
  log::set_quiet(false);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(desk.sent().empty());
  EXPECT_FALSE(commands::is_native_only_event("zuno-gamepad"));
  EXPECT_FALSE(commands::is_native_only_event("zuno-privacy-x"));
  bridge.emit("", "zuno-privacy", Json(true));
  EXPECT_EQ(heard, std::vector<std::string>{"zuno-privacy"});
  EXPECT_EQ(last_to("skill-host")["payload"], true);
}

TEST_F(BridgeTest, UnreadableMessagesAreDropped) {
  log::set_quiet(true);
  desk.clear_sent();
  desk.page_posts("main", "{not json");
  desk.page_posts("main", R"({"kind":"invoke","id":1,"id":2,"cmd":"get_app_version"})");
  log::set_quiet(false);
  EXPECT_TRUE(desk.sent().empty());
}

TEST(AppConfig, BrowserArgsAreExactlyTheFixedString) {
  EXPECT_EQ(pet::webview_browser_args.size(), 895u);
  platform::WindowConfig w;
  w.browser_args = "--other";
  EXPECT_EQ(pet::with_browser_args(w).browser_args, pet::webview_browser_args);
  auto main = pet::window_config("main");
  EXPECT_EQ(main.browser_args, pet::webview_browser_args);
  EXPECT_EQ(main.size_log, (platform::Size{420, 440}));
  EXPECT_TRUE(main.transparent && main.always_on_top && main.skip_taskbar);
  EXPECT_FALSE(main.decorations || main.resizable || main.shadow || main.focused);
}
