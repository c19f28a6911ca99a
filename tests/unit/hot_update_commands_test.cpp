// The hot-update commands through the dispatcher on the fake desktop: status, apply (which reloads
// the "main" and "menu" pages and refreshes the tray), confirm, reset, the content pack and the
// plugin registry's commands with their event; and the tray's update item applying a staged interface.
#include <gtest/gtest.h>

#include <future>

#include "commands/bridge.h"
#include "commands/capability.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "pet/window_configs.h"
#include "platform/fake/fake_desktop.h"
#include "test_support.h"
#include "update/hot_update.h"
#include "update/hot_update_check.h"
#include "update/package_verify.h"
#include "signed_bundle.h"
#include "update_test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
class HotUpdateCommands : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    signer.install();
    manager = std::make_unique<hot_update::HotUpdateManager>(dir() / "hot-update", false);
    ctx.host = &desk;
    ctx.hot_update = manager.get();
    ctx.refresh_tray_labels = [this] { ++tray_refreshes; };
    dispatcher = std::make_unique<commands::Dispatcher>(commands::catalogue(), ctx, pool);
    bridge = std::make_unique<commands::Bridge>(desk, *dispatcher, &commands::allowed_outside_capability);
    bridge->add_native_listener([this](std::string_view event, const Json& payload) {
      std::lock_guard lock(heard_mutex);
      if (event == hot_update::event_plugins) heard.push_back(payload);
    });
    ctx.bridge = bridge.get();
    for (const char* label : {"main", "menu"}) {
      platform::WindowConfig c = pet::window_config("main");
      c.label = label;
      ASSERT_TRUE(desk.open_window(c));
    }
  }
  // Waits for the reply, so background commands answer here too.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    std::promise<Result<Json>> reply;
    EXPECT_TRUE(dispatcher->dispatch(name, "main", std::move(args), [&](Result<commands::Reply> r) {
      if (r) reply.set_value(r->value);
      else reply.set_value(std::unexpected(r.error()));
    }));
    return reply.get_future().get();
  }
  std::size_t heard_count() {
    std::lock_guard lock(heard_mutex);
    return heard.size();
  }
  void stage(const std::string& v) {
    auto [m, archive] = update_test::signed_bundle(signer, v, {{"index.html", "<p>" + v + "</p>"}, {"menu.html", "m"}});
    ASSERT_TRUE(manager->stage_bundle(m, archive));
  }
  std::vector<std::string> reloads(const char* label) {
    desk.run_posted();
    return desk.window(label).scripts;
  }
  update_test::Signer signer;
  fake::Desktop desk;
  std::unique_ptr<hot_update::HotUpdateManager> manager;
  commands::Context ctx;
  core::WorkerPool pool{2};
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<commands::Bridge> bridge;
  std::mutex heard_mutex;
  std::vector<Json> heard;
  int tray_refreshes = 0;
};
}  // namespace

TEST_F(HotUpdateCommands, ApplyConfirmResetReloadThePagesAndRefreshTheTray) {
  auto status = call("hot_update_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["nativeVersion"], "0.6.3");
  EXPECT_EQ(call("hot_update_apply_now").error(), "当前没有待生效的热更新包");
  EXPECT_TRUE(reloads("main").empty());
  EXPECT_EQ(call("hot_update_confirm_healthy"), status) << "nothing pending: the same status";

  stage("0.6.3-hot.2");
  auto applied = call("hot_update_apply_now");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["activeWebVersion"], "0.6.3-hot.2");
  EXPECT_EQ((*applied)["pendingVerification"], true);
  EXPECT_TRUE((*applied)["stagedWebVersion"].is_null());
  EXPECT_EQ(reloads("main"), std::vector<std::string>{"window.location.reload()"});
  EXPECT_EQ(reloads("menu"), std::vector<std::string>{"window.location.reload()"});
  EXPECT_EQ(tray_refreshes, 1);

  auto confirmed = call("hot_update_confirm_healthy");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["pendingVerification"], false);
  EXPECT_EQ(reloads("main").size(), 1u) << "a confirm reloads nothing";

  auto reset = call("hot_update_reset_builtin");
  ASSERT_TRUE(reset);
  EXPECT_TRUE((*reset)["activeWebVersion"].is_null());
  EXPECT_FALSE(manager->served_folder());
  EXPECT_EQ(reloads("menu").size(), 2u);
  EXPECT_EQ(tray_refreshes, 2);
}

TEST_F(HotUpdateCommands, ContentPackWithoutAnyDownload) {
  EXPECT_TRUE(call("hot_update_get_content_pack")->is_null());
  std::vector<std::string> warnings;
  ASSERT_TRUE(manager->take_content_pack(OrderedJson{{"packVersion", "1"}, {"pluginData", OrderedJson::object()}}, warnings));
  EXPECT_EQ((*call("hot_update_get_content_pack"))["packVersion"], "1");
  EXPECT_EQ((*call("hot_update_status"))["contentPackVersion"], "1");
}

TEST_F(HotUpdateCommands, ApplyWhileTheSlotWasDeletedChangesNothing) {
  stage("0.6.3-hot.2");
  fs::remove_all(hot_update::hot_update_slot_dir(dir() / "hot-update", "0.6.3-hot.2"));
  EXPECT_EQ(call("hot_update_apply_now").error(), "热更新槽位文件缺失，请重新检查更新");
  EXPECT_TRUE(reloads("main").empty());
  EXPECT_EQ(tray_refreshes, 0);
}

TEST_F(HotUpdateCommands, PluginCommandsAnswerTheSnapshotAndAnnounceEachChange) {
  auto listed = call("plugin_list_state");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (Json{{"isStorePackaged", false}, {"otaPluginsAllowed", true}, {"enabled", Json::array()},
                           {"installedOta", Json::object()}, {"faulted", Json::object()},
                           {"remoteCatalog", Json::array()}, {"catalogVersion", nullptr}}));
  EXPECT_EQ(heard_count(), 0u) << "a listing sends nothing";

  struct Step { const char* command; Json args; };
  const Step steps[] = {
      {"plugin_enable", {{"pluginId", " focus-timer "}}},
      {"plugin_enable", {{"pluginId", "lunch-wheel"}}},
      {"plugin_report_fault", {{"pluginId", "focus-timer"}, {"reason", "  "}}},
      {"plugin_clear_fault", {{"pluginId", "lunch-wheel"}}},
      {"plugin_disable", {{"pluginId", "lunch-wheel"}, {"purgeFiles", true}}},
  };
  for (const auto& step : steps) {
    auto reply = call(step.command, step.args);
    ASSERT_TRUE(reply) << step.command << ": " << reply.error();
    std::lock_guard lock(heard_mutex);
    EXPECT_EQ(heard.back(), *reply) << step.command << ": the event carries the reply";
  }
  EXPECT_EQ(heard_count(), 5u);
  auto state = call("plugin_list_state");
  EXPECT_EQ((*state)["enabled"], Json{"focus-timer"});
  EXPECT_EQ((*state)["faulted"], (Json{{"focus-timer", hot_update::blank_fault_reason}}));

  // Failures answer the error and send nothing.
  EXPECT_EQ(call("plugin_enable", {{"pluginId", "A1"}}).error(), "非法插件 ID: A1");
  EXPECT_EQ(call("plugin_report_fault", {{"pluginId", "x"}, {"reason", "r"}}).error(), "插件 ID 长度须在 2~40 字符之间");
  EXPECT_FALSE(call("plugin_disable", {{"pluginId", "focus-timer"}}));
  EXPECT_EQ(heard_count(), 5u);
}
