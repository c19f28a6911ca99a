// The toolbox plugins' documents: through the catalogue's bodies as the panel calls them, on a
// temporary folder.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/worker_pool.h"
#include "test_support.h"
#include "update/plugin_kv.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
class PluginKvTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store = std::make_unique<plugin_kv::Store>(dir() / "hot-update" / "plugin-data");
    ctx.plugin_kv = store.get();
    dispatcher = std::make_unique<commands::Dispatcher>(commands::catalogue(), ctx, pool);
  }
  // Both commands are sync: the reply is there when dispatch returns.
  Result<Json> call(const std::string& name, Json args) {
    Result<Json> out = std::unexpected(std::string("no reply"));
    EXPECT_TRUE(dispatcher->dispatch(name, "menu", std::move(args), [&](Result<commands::Reply> r) {
      if (r) out = r->value;
      else out = std::unexpected(r.error());
    }));
    return out;
  }
  fs::path file(const char* id) const { return dir() / "hot-update" / "plugin-data" / (std::string(id) + ".json"); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir() / "hot-update" / "plugin-data")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<plugin_kv::Store> store;
  commands::Context ctx;
  core::WorkerPool pool{2};
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(PluginKvTest, NullBeforeTheFirstSetThenTheValueBackAndNoTemporaryLeft) {
  auto before = call("plugin_kv_get", {{"pluginId", "focus-timer"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(before->is_null());
  Json value = {{"mode", "focus"}, {"endsAt", 1766150000000}, {"list", {1, 2.5, "三"}}};
  auto set = call("plugin_kv_set", {{"pluginId", " focus-timer "}, {"value", value}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->is_null());
  auto after = call("plugin_kv_get", {{"pluginId", "focus-timer"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, value);
  EXPECT_EQ(names(), std::vector<std::string>{"focus-timer.json"});
  // null is a value like any other: stored as the text null, read back as null.
  ASSERT_TRUE(call("plugin_kv_set", {{"pluginId", "focus-timer"}, {"value", nullptr}}));
  EXPECT_EQ(test_support::read(file("focus-timer")), "null");
  EXPECT_TRUE(call("plugin_kv_get", {{"pluginId", "focus-timer"}})->is_null());
}

TEST_F(PluginKvTest, TheCapIsExactlyOneHundredTwentyEightKibibytesAndARefusalKeepsTheFile) {
  // A JSON string of n characters is n + 2 bytes of compact text.
  const Json at_cap = std::string(plugin_kv::max_bytes - 2, 'x');
  ASSERT_TRUE(call("plugin_kv_set", {{"pluginId", "lunch-wheel"}, {"value", at_cap}}));
  EXPECT_EQ(fs::file_size(file("lunch-wheel")), plugin_kv::max_bytes);
  const std::string kept = test_support::read(file("lunch-wheel"));
  auto over = call("plugin_kv_set", {{"pluginId", "lunch-wheel"}, {"value", std::string(plugin_kv::max_bytes - 1, 'y')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "插件本地数据超过 128 KiB 安全上限");
  EXPECT_EQ(test_support::read(file("lunch-wheel")), kept);
  EXPECT_EQ(*call("plugin_kv_get", {{"pluginId", "lunch-wheel"}}), at_cap);
}

TEST_F(PluginKvTest, DamagedFileIsReportedThenKeptAsideNotOverwritten) {
  fs::create_directories(file("travel-frog").parent_path());
  { std::ofstream(file("travel-frog")) << "{\"postcards\": [1, 2"; }
  auto read = call("plugin_kv_get", {{"pluginId", "travel-frog"}});
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("解析插件存档失败: ")) << read.error();
  ASSERT_TRUE(call("plugin_kv_set", {{"pluginId", "travel-frog"}, {"value", {{"totalTrips", 1}}}}));
  auto all = names();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[1].starts_with("travel-frog.json.corrupt-")) << all[1];
  EXPECT_EQ(test_support::read(file("travel-frog").parent_path() / all[1]), "{\"postcards\": [1, 2");
  EXPECT_EQ(*call("plugin_kv_get", {{"pluginId", "travel-frog"}}), (Json{{"totalTrips", 1}}));
}

TEST_F(PluginKvTest, AnOversizedFileIsRefusedBeforeItIsParsed) {
  fs::create_directories(file("room-layout-sim").parent_path());
  { std::ofstream(file("room-layout-sim")) << '"' << std::string(plugin_kv::max_bytes, 'z') << '"'; }
  auto read = call("plugin_kv_get", {{"pluginId", "room-layout-sim"}});
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("读取插件存档失败: ")) << read.error();
}

TEST_F(PluginKvTest, PluginIdTexts) {
  struct Case { const char* id; const char* error; };
  const Case cases[] = {
      {"a", "插件 ID 长度须在 2~40 字符之间"},
      {"   ", "插件 ID 长度须在 2~40 字符之间"},
      {"abcdefghijabcdefghijabcdefghijabcdefghij1", "插件 ID 长度须在 2~40 字符之间"},
      {"Focus-timer", "非法插件 ID: Focus-timer"},
      {" -x", "非法插件 ID:  -x"},
      {"../etc", "非法插件 ID: ../etc"},
      {"focus.timer", "插件 ID 仅允许小写字母、数字、- 和 _: focus.timer"},
      {"a/b", "插件 ID 仅允许小写字母、数字、- 和 _: a/b"},
  };
  for (const auto& c : cases) {
    auto got = call("plugin_kv_set", {{"pluginId", c.id}, {"value", 1}});
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error(), c.error) << c.id;
    EXPECT_EQ(call("plugin_kv_get", {{"pluginId", c.id}}).error(), c.error) << c.id;
  }
  EXPECT_FALSE(fs::exists(dir() / "hot-update" / "plugin-data"));
  EXPECT_EQ(*plugin_kv::validate_plugin_id("\t9lives_x-2 "), "9lives_x-2");
}

TEST_F(PluginKvTest, TwoThreadsSavingTheSamePluginEndWithOneWholeValue) {
  auto writer = [this](char fill) {
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(store->set("warm-card-studio", Json{{"fill", std::string(20000, fill)}, {"i", i}}));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  auto got = store->get("warm-card-studio");
  ASSERT_TRUE(got) << got.error();
  const std::string fill = (*got)["fill"];
  EXPECT_EQ(fill.size(), 20000u);
  EXPECT_TRUE(fill == std::string(20000, 'a') || fill == std::string(20000, 'b'));
  EXPECT_EQ((*got)["i"], 59);
  EXPECT_EQ(names(), std::vector<std::string>{"warm-card-studio.json"});
}
}  // namespace
