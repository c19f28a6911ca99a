// The one settings normaliser on each of its three roads (the settings file, a page's
// update_settings, the agent tool update_settings), driven through the real entry points on a
// temporary profile; and the settings service against a running main loop.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/mcp_tools.h"
#include "cats/cats.h"
#include "commands/bodies_settings.h"
#include "platform/fake/fake_desktop.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::settings;
namespace fs = std::filesystem;

namespace {

class SettingsRoads : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TOVUNA_PROFILE_DIR");
    TempDirTest::TearDown();
  }
  fs::path path() const { return dir() / "settings.json"; }

  // A whole record on disk: the default record with `members` put over it.
  void write_record(const Json& members) {
    Json record = write_app_settings_value(default_settings());
    for (const auto& [k, v] : members.items()) record[k] = v;
    std::ofstream(path(), std::ios::binary) << record.dump(2);
  }
};

enum class Road { file, page, page_layered, agent };

struct RoadCase {
  const char* name;
  Road road;
  const char* stored;  // members of the record on disk before
  const char* input;   // file: members written over it; page: members of the patch over it; agent: the call's arguments
  const char* expect;  // members of the resulting record, or {"error": the agent's refusal}
};

// The rows are the rules in which the three roads differ, one row per road and rule.
const RoadCase road_cases[] = {
    // "rarov" is drawn only in 3D.
    {"rarov_2d_file_starts_on_the_default_cat", Road::file, "{}", R"({"catBreed":"rarov","renderMode":"2d"})",
     R"({"catBreed":"ragdoll","renderMode":"2d"})"},
    {"rarov_3d_file_stays", Road::file, "{}", R"({"catBreed":"rarov","renderMode":" 3D"})", R"({"catBreed":"rarov","renderMode":"3d"})"},
    {"rarov_2d_page_falls_back_to_black", Road::page, "{}", R"({"catBreed":"rarov","renderMode":"2d"})",
     R"({"catBreed":"black","renderMode":"2d"})"},
    {"rarov_3d_page_stays", Road::page, "{}", R"({"catBreed":"rarov","renderMode":"3d"})", R"({"catBreed":"rarov","renderMode":"3d"})"},
    {"rarov_3d_layered_page_falls_back_to_black", Road::page_layered, "{}", R"({"catBreed":"rarov","renderMode":"3d"})",
     R"({"catBreed":"black","renderMode":"3d"})"},
    {"rarov_agent_naming_2d_gets_2d_and_black", Road::agent, R"({"catBreed":"rarov","renderMode":"3d"})", R"({"renderMode":"2d"})",
     R"({"catBreed":"black","renderMode":"2d"})"},
    {"rarov_agent_naming_the_cat_gets_3d", Road::agent, R"({"renderMode":"2d"})", R"({"catBreed":"Rarov"})",
     R"({"catBreed":"rarov","renderMode":"3d"})"},

    // The scale's range, which the agent tool once clamped on its own.
    {"scale_file", Road::file, "{}", R"({"scale":5})", R"({"scale":1.5})"},
    {"scale_page", Road::page, "{}", R"({"scale":0.0})", R"({"scale":0.2})"},
    {"scale_agent_high", Road::agent, "{}", R"({"scale":5})", R"({"scale":1.5})"},
    {"scale_agent_low", Road::agent, "{}", R"({"scale":0})", R"({"scale":0.2})"},

    // The keyboard orientation: the file keeps it as written.
    {"orientation_file_kept", Road::file, "{}", R"({"keyboardOrientation":" Viewer"})", R"({"keyboardOrientation":" Viewer"})"},
    {"orientation_page", Road::page, "{}", R"({"keyboardOrientation":" Viewer"})", R"({"keyboardOrientation":"cat"})"},
    {"orientation_agent", Road::agent, "{}", R"({"keyboardOrientation":" viewer "})", R"({"keyboardOrientation":"viewer"})"},
    // ... and the agent brings into form only what the call set.
    {"agent_leaves_fields_it_was_not_given", Road::agent, R"({"keyboardOrientation":"Viewer"})", R"({"scale":1})",
     R"({"keyboardOrientation":"Viewer","scale":1.0})"},

    // Ports of 0 and the hide-pet flags without their switch.
    {"ports_file_kept", Road::file, "{}", R"({"mcpPort":0,"obsPort":0})", R"({"mcpPort":0,"obsPort":0})"},
    {"ports_page_defaulted", Road::page, "{}", R"({"mcpPort":0,"obsPort":0})", R"({"mcpPort":27520,"obsPort":27421})"},
    {"ports_agent_refused", Road::agent, "{}", R"({"obsPort":0})",
     R"({"error":"Security/network settings (obsPort) cannot be modified via MCP. Please change them directly in Pimbrel's menu or tray."})"},
    {"hide_flags_file_kept", Road::file, "{}", R"({"obsHidePet":true,"liveHidePet":true})", R"({"obsHidePet":true,"liveHidePet":true})"},
    {"hide_flags_page_need_their_switch", Road::page, "{}", R"({"obsHidePet":true,"liveHidePet":true})",
     R"({"obsHidePet":false,"liveHidePet":false})"},
    {"live_hide_agent_needs_live_capture", Road::agent, "{}", R"({"liveHidePet":true})", R"({"liveHidePet":false})"},
    {"live_off_agent_clears_its_hide_flag", Road::agent, R"({"liveCaptureEnabled":true,"liveHidePet":true})",
     R"({"liveCaptureEnabled":false})", R"({"liveCaptureEnabled":false,"liveHidePet":false})"},

    // A cat id that names no cat.
    {"unknown_cat_file_kept", Road::file, "{}", R"({"catBreed":"nobody-here"})", R"({"catBreed":"nobody-here"})"},
    {"unknown_cat_page_black", Road::page, "{}", R"({"catBreed":" Nobody Here"})", R"({"catBreed":"black"})"},
    {"unknown_cat_agent_refused", Road::agent, "{}", R"({"catBreed":" Nobody Here"})", R"({"error":"Unknown catBreed 'nobody-here'."})"},
    {"known_cat_page_slugged", Road::page, "{}", R"({"catBreed":" Calico "})", R"({"catBreed":"calico"})"},

    // The same per-field rule on every road.
    {"fps_file", Road::file, "{}", R"({"fpsCap":45})", R"({"fpsCap":0})"},
    {"fps_page", Road::page, "{}", R"({"fpsCap":45})", R"({"fpsCap":0})"},
    {"fps_agent", Road::agent, R"({"fpsCap":60})", R"({"fpsCap":45})", R"({"fpsCap":0})"},
    {"fps_agent_past_the_width_is_no_cap", Road::agent, R"({"fpsCap":60})", R"({"fpsCap":65596})", R"({"fpsCap":0})"},
};

class SettingsRoadTable : public SettingsRoads, public testing::WithParamInterface<RoadCase> {};

TEST_P(SettingsRoadTable, EachRoadGetsItsOutcome) {
  const RoadCase& c = GetParam();
  write_record(Json::parse(c.stored));
  const Json input = Json::parse(c.input);
  const Json expect = Json::parse(c.expect);
  Json result;
  switch (c.road) {
    case Road::file: {
      Json record = Json::parse(test_support::read(path()));
      for (const auto& [k, v] : input.items()) record[k] = v;
      std::ofstream(path(), std::ios::binary) << record.dump(2);
      LoadedSettings loaded = read_settings_file(path());
      ASSERT_EQ(loaded.state, FileState::loaded);
      result = write_app_settings_value(loaded.settings);
      break;
    }
    case Road::page:
    case Road::page_layered: {
      SettingsFile file(path());
      file.load();
      SettingsAppliers appliers;
      appliers.cat_id_exists = [](std::string_view id) { return cats::cat_id_exists(id); };
      SettingsService service(file, std::move(appliers), nullptr, nullptr, c.road == Road::page_layered);
      Json patch = write_app_settings_value(file.current());
      for (const auto& [k, v] : input.items()) patch[k] = v;
      commands::Context ctx;
      ctx.settings = &service;
      auto reply = commands::update_settings(commands::Call("update_settings", "main", Json{{"patch", patch}}), ctx);
      ASSERT_TRUE(reply.has_value()) << reply.error();
      result = reply->value;
      EXPECT_EQ(write_app_settings_value(read_settings_file(path()).settings), result) << "the reply is what was saved";
      break;
    }
    case Road::agent: {
      Json r = agent::call_mcp_tool("update_settings", input, {});
      std::string text = r["content"][0]["text"];
      if (r["isError"].get<bool>()) {
        result = Json{{"error", text}};
      } else {
        result = Json::parse(text);
        EXPECT_EQ(write_app_settings_value(read_settings_file(path()).settings), result) << "the reply is what was saved";
      }
      break;
    }
  }
  for (const auto& [k, v] : expect.items()) EXPECT_EQ(result[k], v) << k;
}

INSTANTIATE_TEST_SUITE_P(Rules, SettingsRoadTable, testing::ValuesIn(road_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The switch_cat tool takes the agent's road too: naming "rarov" while the pet is in 2D brings
// the render mode to 3D; "pelunar" leaves it.
TEST_F(SettingsRoads, SwitchingToTheThreeDOnlyCatFollowsTheAgentRoad) {
  write_record(Json{{"renderMode", "2d"}});
  Json r = agent::call_mcp_tool("switch_cat", Json{{"id", "Rarov"}}, {});
  ASSERT_FALSE(r["isError"].get<bool>()) << r.dump();
  AppSettings s = read_settings_file(path()).settings;
  EXPECT_EQ(s.cat_breed, "rarov");
  EXPECT_EQ(s.render_mode, "3d");
  write_record(Json{{"renderMode", "2d"}});
  ASSERT_FALSE(agent::call_mcp_tool("switch_cat", Json{{"id", "pelunar"}}, {})["isError"].get<bool>());
  EXPECT_EQ(read_settings_file(path()).settings.render_mode, "2d");
}

// Regression: every save read and parsed settings.json twice (once for the change, once more
// to learn whether it was damaged). Counted with inotify: the opens of the file itself and the
// renames onto it (each open is followed by its close, so the kernel cannot fold two opens
// into one event).
TEST_F(SettingsRoads, ASaveReadsTheFileOnceAndWritesItOnce) {
  write_record(Json::object());
  SettingsFile file(path());
  file.load();
  SettingsService service(file, {}, nullptr);
  struct Count {
    int opens = 0, writes = 0;
  };
  auto count_during = [&](const std::function<void()>& work) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, dir().c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO), 0);
    work();
    Count n;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      for (char* p = buf; p < buf + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && std::string_view(e->name) == "settings.json") {
          if (e->mask & IN_OPEN) ++n.opens;
          if (e->mask & IN_MOVED_TO) ++n.writes;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    ::close(fd);
    return n;
  };
  Count store = count_during([&] { ASSERT_TRUE(file.update([](AppSettings& s) { s.sound_muted = true; }).has_value()); });
  EXPECT_EQ(store.opens, 1);
  EXPECT_EQ(store.writes, 1);
  AppSettings patch = file.current();
  patch.scale = 0.7;
  Count page = count_during([&] { ASSERT_TRUE(service.update(patch).has_value()); });
  EXPECT_EQ(page.opens, 1);
  EXPECT_EQ(page.writes, 1);
  EXPECT_EQ(read_settings_file(path()).settings.scale, 0.7);
}

// Regression: update() held the service's lock while it waited for the main thread, so a
// reload arriving meanwhile (the watcher, an agent's call) waited for the main loop too; a main
// loop that waited for that reload never came back. Here the main loop is a real one (the fake
// desktop's), busy in the update's width check until the reload is done.
TEST_F(SettingsRoads, ReloadIsNotHeldUpBehindAnUpdateWaitingForTheMainThread) {
  write_record(Json::object());
  fake::Desktop desk;  // this thread is its main thread
  SettingsFile file(path());
  file.load();
  std::atomic<bool> update_on_main{false}, reload_done{false};
  bool reload_finished_while_main_waited = false;
  std::vector<Json> broadcasts;
  std::mutex broadcasts_mutex;
  SettingsAppliers appliers;
  appliers.ensure_pet_window_width = [&] {
    EXPECT_TRUE(desk.is_main_thread());
    update_on_main = true;
    reload_finished_while_main_waited = test_support::run_until([&] { return reload_done.load(); }, std::chrono::seconds(3));
  };
  SettingsService service(
      file, std::move(appliers),
      [&](std::string_view event, const Json& payload) {
        std::lock_guard lock(broadcasts_mutex);
        if (event == "zuno-settings") broadcasts.push_back(payload);
      },
      &desk);

  AppSettings patch = file.current();
  patch.zam_bo_handover = false;  // the width check runs on the main thread, waited for
  patch.scale = 0.6;
  std::jthread page([&] {
    EXPECT_TRUE(service.update(patch).has_value());
    desk.quit(0);
  });
  std::jthread watcher([&] {
    ASSERT_TRUE(test_support::run_until([&] { return update_on_main.load(); }));
    AppSettings outside = read_settings_file(path()).settings;
    outside.sound_muted = true;
    ASSERT_TRUE(save_settings_to(path(), outside).has_value());
    service.reload_from_disk();
    reload_done = true;
  });
  EXPECT_EQ(desk.run(), 0);
  page.join();
  watcher.join();

  EXPECT_TRUE(reload_finished_while_main_waited) << "the reload waited for the update's main-thread step";
  // The page's whole record was saved after the reload: file, memory and the last broadcast agree.
  AppSettings now = service.current();
  EXPECT_EQ(now.scale, 0.6);
  EXPECT_EQ(read_settings_file(path()).settings, now);
  std::lock_guard lock(broadcasts_mutex);
  ASSERT_EQ(broadcasts.size(), 2u);
  EXPECT_EQ(broadcasts.back(), write_app_settings_value(now));
}
}  // namespace
