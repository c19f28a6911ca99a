// Skills without the network: code and id rules, the entry checks, the strict record readers, and
// the installed store through the catalogue's bodies (index written by hand the way an install
// leaves it): enabling, uninstalling, the host's package load and the running skill's storage;
// the skill window on the test desktop, the cat snapshots and the source pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/bridge.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_url_opener.h"
#include "test_support.h"
#include "update/package_verify.h"
#include "update/skill_window.h"
#include "update/skills.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
template <class T>
std::string err(const Result<T>& r) {
  return r ? std::string() : r.error();
}

TEST(SkillCodes, NormalisesPastedTextOrRefusesIt) {
  const std::string bad = "无效的技能码，请粘贴以 ZQT- 开头的技能码（例如 ZQT-DAILY-STATS）";
  struct Row { const char* pasted; const char* code; };
  const Row rows[] = {
      {"  「zqt-daily-stats」 ", "ZQT-DAILY-STATS"},
      {"安装 zqt-daily-stats 试试", "ZQT-DAILY-STATS"},
      {"【ZQT-A_B】", "ZQT-A_B"},
      {"\"`ZQT-XYZ`\"", "ZQT-XYZ"},
      {"ZQT-ABC", "ZQT-ABC"},                   // 7 bytes: the shortest
      {"ZQT-AB", nullptr},                      // 6
      {"ZQT-123456789012345678901234567890123456", "ZQT-123456789012345678901234567890123456"},  // 40
      {"ZQT-1234567890123456789012345678901234567", nullptr},                                  // 41
      {"DAILY-STATS", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    auto code = skills::normalize_skill_code(row.pasted);
    if (row.code) EXPECT_EQ(code.value_or("refused"), row.code) << row.pasted;
    else EXPECT_EQ(err(code), bad) << row.pasted;
  }
}

TEST(SkillCodes, IdsAreFoldedAndCut) {
  EXPECT_EQ(skills::sanitize_skill_id("  Daily Stats "), "dailystats");
  EXPECT_EQ(skills::sanitize_skill_id("dailystats"), "dailystats");
  EXPECT_EQ(skills::sanitize_skill_id("../etc/Pass_wd-1"), "etcpass_wd-1");
  EXPECT_EQ(skills::sanitize_skill_id("统计"), "");
  EXPECT_EQ(skills::sanitize_skill_id(std::string(70, 'A')), std::string(64, 'a'));
}

TEST(SkillEntries, CheckedInTheirOrder) {
  auto good = [] {
    skills::RegistryEntry e;
    e.id = "d";
    e.code = "ZQT-D";
    e.version = "1";
    e.min_client_version = "0.6.3";
    e.pack_file = "packs/d.json";
    e.pack_sha256 = std::string(64, 'A');
    return e;
  };
  struct Row { const char* what; std::function<void(skills::RegistryEntry&)> change; const char* message; };
  const Row rows[] = {
      {"as is", [](auto&) {}, nullptr},
      {"api", [](auto& e) { e.api_version = 2; e.min_client_version = "0.7.0"; },
       "该技能需要新版技能引擎（API v2），请先更新 Pimbrel 至 v0.7.0 及以上版本"},
      {"absent minimum", [](auto& e) { e.min_client_version = skills::RegistryEntry{}.min_client_version; },
       "该技能需要 Pimbrel v5.2.3 及以上版本（当前 v0.6.3），请先检查更新"},
      {"newer client", [](auto& e) { e.min_client_version = "0.6.4-beta"; },
       "该技能需要 Pimbrel v0.6.4-beta 及以上版本（当前 v0.6.3），请先检查更新"},
      {"linux listed", [](auto& e) { e.platforms = {"windows", "LINUX"}; }, nullptr},
      {"no linux", [](auto& e) { e.platforms = {"windows"}; }, "该技能暂不支持当前操作系统 (linux)"},
      {"permission", [](auto& e) { e.permissions = {"pet.snapshot", "Pet.Meta", "network"}; },
       "技能声明了不受支持的权限: Pet.Meta"},
      {"dots", [](auto& e) { e.pack_file = "a/../b"; }, "技能包路径不合法"},
      {"absolute", [](auto& e) { e.pack_file = " /b"; }, "技能包路径不合法"},
      {"backslash", [](auto& e) { e.pack_file = "a\\b"; }, "技能包路径不合法"},
      {"blank", [](auto& e) { e.pack_file = "  "; }, "技能包路径不合法"},
      {"short digest", [](auto& e) { e.pack_sha256 = std::string(63, 'a'); }, "技能清单缺少有效的 SHA-256 校验值"},
      {"not hex", [](auto& e) { e.pack_sha256 = std::string(63, 'a') + "g"; }, "技能清单缺少有效的 SHA-256 校验值"},
  };
  for (const auto& row : rows) {
    auto e = good();
    row.change(e);
    auto r = skills::check_skill_entry(e);
    if (row.message) EXPECT_EQ(err(r), row.message) << row.what;
    else EXPECT_TRUE(r) << row.what << ": " << r.error();
  }
}

TEST(SkillRecords, AWrongTypeFailsTheWholeDocumentAndDefaultsFillTheRest) {
  auto doc = skills::parse_registry(R"({"schemaVersion":1,"skills":[{"id":"a","code":"ZQT-A","version":"1",
      "packFile":"p","packSha256":"x","window":{"height":600}}],"extra":true})");
  ASSERT_TRUE(doc) << doc.error();
  const auto& e = doc->skills[0];
  EXPECT_EQ(e.min_client_version, "5.2.3");
  EXPECT_EQ(e.api_version, 1u);
  EXPECT_TRUE(e.offline_only);
  EXPECT_EQ(e.window.height, 600);
  EXPECT_EQ(e.window.width, 500);
  EXPECT_EQ(err(skills::parse_registry(R"({"skills":[]})")), "registry: missing field `schemaVersion`");
  for (const char* bad : {R"({"schemaVersion":1,"skills":[{"id":"a","code":"Z","version":"1","packFile":"p","packSha256":"x","name":null}]})",
                          R"({"schemaVersion":1,"skills":[{"id":"a","code":"Z","version":"1","packFile":"p","packSha256":"x","window":null}]})",
                          R"({"schemaVersion":1,"skills":[{"id":"a","code":"Z","version":"1","packFile":"p","packSha256":"x","packBytes":-1}]})",
                          R"({"schemaVersion":1,"skills":[{"code":"Z","version":"1","packFile":"p","packSha256":"x"}]})",
                          R"({"schemaVersion":1} x)"})
    EXPECT_FALSE(skills::parse_registry(bad)) << bad;
}

// An installed skill as an install leaves it: its package file and its record in the index.
class SkillStore : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log::set_quiet(true);
    store = std::make_unique<skills::Store>(dir() / "skills", std::vector<skills::Source>{},
                                            [this](bool on) { tracking.push_back(on); });
    ctx.skills = store.get();
    ctx.host = &desk;
    ctx.shell_open = &opener;
    dispatcher = std::make_unique<commands::Dispatcher>(commands::catalogue(), ctx, pool);
    bridge = std::make_unique<commands::Bridge>(desk, *dispatcher, &commands::allowed_outside_capability);
    ctx.bridge = bridge.get();
    desk.set_listener(bridge.get());
  }
  void TearDown() override {
    log::set_quiet(false);
    TempDirTest::TearDown();
  }
  void install(const std::string& id, std::vector<std::string> granted, std::vector<std::string> manifest, bool enabled = true,
               const std::function<void(skills::InstalledSkill&)>& more = {}) {
    std::string pack = json::compact(Json{{"schemaVersion", 1}, {"id", id}, {"code", "ZQT-" + id}, {"version", "1"},
                                          {"apiVersion", 1}, {"minClientVersion", "0.6.0"},
                                          {"manifest", {{"permissions", manifest}}}, {"bundleHtml", "<p>x</p>"}});
    fs::create_directories(dir() / "skills" / "packs");
    std::ofstream(store->pack_path(id), std::ios::binary) << pack;
    skills::InstalledSkill s;
    s.id = id;
    s.code = "ZQT-" + id;
    s.version = "1";
    s.enabled = enabled;
    s.permissions = std::move(granted);
    s.pack_sha256 = package_verify::sha256_hex(pack);
    s.installed_source = "a";
    if (more) more(s);
    Json index = fs::exists(store->index_path()) ? Json::parse(test_support::read(store->index_path()))
                                                 : Json{{"schemaVersion", 1}, {"skills", Json::array()}};
    index["skills"].push_back(Json(skills::to_json(s)));
    std::ofstream(store->index_path(), std::ios::binary) << index.dump(2);
  }
  Result<Json> call(const std::string& window, const std::string& name, Json args = Json::object()) {
    Result<Json> out = std::unexpected(std::string("no reply"));
    EXPECT_TRUE(dispatcher->dispatch(name, window, std::move(args), [&](Result<commands::Reply> r) {
      out = r ? Result<Json>(r->value) : Result<Json>(std::unexpected(r.error()));
    }));
    return out;
  }
  // A background call whose body waits for the main thread: posted work runs here meanwhile.
  Result<Json> call_waiting(const std::string& window, const std::string& name, Json args = Json::object(),
                            const std::function<void()>& meanwhile = {}) {
    std::atomic<bool> done{false};
    Result<Json> out = std::unexpected(std::string("no reply"));
    EXPECT_TRUE(dispatcher->dispatch(name, window, std::move(args), [&](Result<commands::Reply> r) {
      out = r ? Result<Json>(r->value) : Result<Json>(std::unexpected(r.error()));
      done = true;
    }));
    for (int i = 0; i < 1000 && !done; ++i) {
      desk.run_posted();
      if (meanwhile) meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  std::vector<Json> sent_events(std::string_view label, std::string_view event) {
    std::vector<Json> out;
    for (const auto& m : desk.sent()) {
      Json j = Json::parse(m.text);
      if (m.label == label && j.value("kind", "") == "event" && j.value("event", "") == event) out.push_back(j["payload"]);
    }
    return out;
  }
  fake::Desktop desk;
  fake::ShellOpen opener;
  std::unique_ptr<commands::Bridge> bridge;
  std::unique_ptr<skills::Store> store;
  std::vector<bool> tracking;
  commands::Context ctx;
  core::WorkerPool pool{1};
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(SkillStore, TrackingFollowsEveryChangeOfTheIndex) {
  install("stats", {"activity.daily_stats"}, {"activity.daily_stats"});
  install("notes", {"storage.local"}, {"storage.local"});
  store->apply_tracking();
  EXPECT_EQ(call("menu", "skills_set_enabled", {{"id", "STATS"}, {"enabled", false}}).value_or(Json())[0]["enabled"], false);
  EXPECT_EQ(call("menu", "skills_set_enabled", {{"id", " Stats"}, {"enabled", true}}).value_or(Json()).size(), 2u);
  EXPECT_EQ(err(call("menu", "skills_set_enabled", {{"id", "gone"}, {"enabled", true}})), "未找到指定技能");
  auto left = call("menu", "skills_uninstall", {{"id", "stats"}});
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->size(), 1u);
  EXPECT_FALSE(fs::exists(store->pack_path("stats")));
  // Uninstalling what is not installed is no error and keeps the rest.
  EXPECT_EQ(call("menu", "skills_uninstall", {{"id", "never"}}).value_or(Json()).size(), 1u);
  EXPECT_EQ(tracking, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(call("menu", "skills_list").value_or(Json())[0]["id"], "notes");
}

TEST_F(SkillStore, ADamagedIndexReadsEmptyAndIsKeptAsideBeforeTheNextSave) {
  install("notes", {"storage.local"}, {"storage.local"});
  std::string good = test_support::read(store->index_path());
  std::ofstream(store->index_path(), std::ios::binary) << good.substr(0, good.size() / 2);
  EXPECT_EQ(call("menu", "skills_list").value_or(Json(1)), Json::array());
  ASSERT_TRUE(call("menu", "skills_uninstall", {{"id", "x"}}));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir() / "skills"))
    if (e.path().filename().string().starts_with("installed.json.corrupt-")) ++kept;
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(Json::parse(test_support::read(store->index_path())), (Json{{"schemaVersion", 0}, {"skills", Json::array()}}));
}

TEST_F(SkillStore, OnlyTheRunningSkillReachesItsStorageWithThePermissionBothSidesGrant) {
  install("notes", {"storage.local", "image.export"}, {"storage.local"});
  install("other", {"image.export"}, {"image.export", "storage.local"});  // the manifest alone is not enough
  install("off", {"storage.local"}, {"storage.local"}, false);
  const Json set{{"id", "notes"}, {"key", " mood "}, {"value", {{"b", 1}, {"a", 2}}}};
  // Nothing runs yet; and no other window than the skill host may call.
  EXPECT_EQ(err(call("skill-host", "skills_storage_set", set)), "技能未在技能窗口中运行");
  EXPECT_EQ(err(call("menu", "skills_load_package", {{"id", "notes"}})),
            "command skills_load_package not allowed for window menu");
  EXPECT_EQ(err(call("skill-host", "skills_load_package", {{"id", "off"}})), "技能已停用");
  EXPECT_EQ(err(call("skill-host", "skills_load_package", {{"id", "nope"}})), "技能未安装");

  auto pack = call("skill-host", "skills_load_package", {{"id", "NOTES"}});
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ((*pack)["bundleHtml"], "<p>x</p>");
  EXPECT_EQ(store->running()->permissions, std::vector<std::string>{"storage.local"});
  ASSERT_TRUE(call("skill-host", "skills_storage_set", set));
  EXPECT_EQ(test_support::read(store->storage_path("notes")), R"({"mood":{"a":2,"b":1}})");
  EXPECT_EQ(call("skill-host", "skills_storage_get", {{"id", "Notes"}, {"key", "mood"}}).value_or(Json())["a"], 2);
  // Another skill's id, a bad key, an oversized object.
  EXPECT_EQ(err(call("skill-host", "skills_storage_get", {{"id", "other"}, {"key", "mood"}})), "技能未在技能窗口中运行");
  EXPECT_EQ(err(call("skill-host", "skills_storage_set", {{"id", "notes"}, {"key", "   "}, {"value", 1}})), "无效的存储键名");
  EXPECT_EQ(err(call("skill-host", "skills_storage_set", {{"id", "notes"}, {"key", std::string(65, 'k')}, {"value", 1}})), "无效的存储键名");
  EXPECT_TRUE(call("skill-host", "skills_storage_set", {{"id", "notes"}, {"key", std::string(64, 'k')}, {"value", nullptr}}));
  EXPECT_EQ(err(call("skill-host", "skills_storage_set", {{"id", "notes"}, {"key", "big"}, {"value", std::string(65536, 'x')}})),
            "技能本地存储超出 64 KB 上限");
  EXPECT_EQ(call("skill-host", "skills_storage_get", {{"id", "notes"}, {"key", "big"}}).value_or(Json(1)), Json());
  EXPECT_EQ(call("skill-host", "skills_storage_get", {{"id", "notes"}, {"key", "mood"}}).value_or(Json())["b"], 1);

  // A skill whose record lacks the permission cannot use storage even when its manifest asks.
  ASSERT_TRUE(call("skill-host", "skills_load_package", {{"id", "other"}}));
  EXPECT_EQ(err(call("skill-host", "skills_storage_get", {{"id", "other"}, {"key", "mood"}})), "技能未声明权限: storage.local");

  // A damaged storage file reads as empty and is kept aside before it is replaced.
  ASSERT_TRUE(call("skill-host", "skills_load_package", {{"id", "notes"}}));
  std::ofstream(store->storage_path("notes"), std::ios::binary) << "[1,2]";
  EXPECT_EQ(call("skill-host", "skills_storage_get", {{"id", "notes"}, {"key", "mood"}}).value_or(Json(1)), Json());
  ASSERT_TRUE(call("skill-host", "skills_storage_set", {{"id", "notes"}, {"key", "k"}, {"value", true}}));
  EXPECT_EQ(test_support::read(store->storage_path("notes")), R"({"k":true})");

  // Uninstalling ends the run and removes the storage.
  ASSERT_TRUE(call("menu", "skills_uninstall", {{"id", "notes"}}));
  EXPECT_FALSE(fs::exists(store->storage_path("notes")));
  EXPECT_FALSE(store->running());
}

TEST_F(SkillStore, AChangedPackageByteIsRefused) {
  install("notes", {"storage.local"}, {"storage.local"});
  std::string bytes = test_support::read(store->pack_path("notes"));
  bytes[bytes.size() - 3] ^= 1;
  std::ofstream(store->pack_path("notes"), std::ios::binary) << bytes;
  EXPECT_EQ(err(call("skill-host", "skills_load_package", {{"id", "notes"}})), "本地技能包已被修改或损坏，请重新安装");
  EXPECT_FALSE(store->running());
}

TEST(SkillWindow, SizeAndTitleFollowTheRecordWithinBounds) {
  struct Row { skills::WindowSpec spec; skills::TextMap name; platform::Size size, min; const char* title; };
  const Row rows[] = {
      {{}, {{"zh-CN", "每日统计"}, {"en-US", "Daily"}}, {500, 790}, {420, 580}, "Pimbrel · 每日统计"},
      {{300, 1200, true, 900, 100}, {{"en-US", "Daily"}}, {380, 960}, {380, 420}, "Pimbrel · Daily"},
      {{2000, 100, false, 10, 9000}, {}, {960, 480}, {360, 480}, "Pimbrel · Pimbrel Skill"},
  };
  for (const auto& row : rows) {
    skills::InstalledSkill s;
    s.window = row.spec;
    s.name = row.name;
    auto shape = skill_window::shape_of(s);
    EXPECT_EQ(shape.size_log, row.size) << row.title;
    EXPECT_EQ(shape.min_size_log, row.min) << row.title;
    EXPECT_EQ(shape.resizable, row.spec.resizable);
    EXPECT_EQ(shape.title, row.title);
  }
}

TEST(SkillWindow, SourcePagesOnlyUnderTheAllowedFolders) {
  const std::string_view prefixes = "https://code.example/tovuna/skills/|https://mirror.example:8443/skills/|https://bad.example/x";
  struct Row { const char* url; bool allowed; };
  const Row rows[] = {
      {"https://code.example/tovuna/skills/daily", true},
      {"  https://code.example/tovuna/skills/daily/tree/main  ", true},
      {"https://CODE.example/tovuna/skills/a?b=c", true},
      {"https://mirror.example:8443/skills/a", true},
      {"https://code.example/tovuna/skills", false},           // the folder itself, unslashed
      {"https://code.example/tovuna/skills-evil/a", false},
      {"https://code.example.evil/tovuna/skills/a", false},
      {"https://user@code.example/tovuna/skills/a", false},
      {"https://code.example:444/tovuna/skills/a", false},
      {"https://mirror.example/skills/a", false},
      {"https://code.example/tovuna/skills/../../evil", false},
      {"https://code.example/tovuna/skills/%2E%2e/evil", false},
      {"https://code.example/tovuna/skills/a\\..\\b", false},
      {"http://code.example/tovuna/skills/a", false},
      {"https://code.example/tovuna/skills/a b", false},
      {"https://bad.example/x/y", false},                     // a prefix that is no folder allows nothing
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(skill_window::source_url_allowed(row.url, prefixes), row.allowed) << row.url;
}

TEST_F(SkillStore, TheWindowOpensOnAnEnabledSkillAndIsRetargetedWhileOpen) {
  install("daily", {"storage.local"}, {"storage.local"}, true, [](auto& s) {
    s.name = {{"zh-CN", "每日"}};
    s.window = {300, 1200, false, 900, 100};
  });
  install("notes", {"storage.local"}, {"storage.local"}, true, [](auto& s) { s.name = {{"en-US", "Notes"}}; });
  install("off", {"storage.local"}, {"storage.local"}, false);
  EXPECT_EQ(err(call_waiting("main", "skills_open_window", {{"id", "nope"}})), "技能未安装");
  EXPECT_EQ(err(call_waiting("main", "skills_open_window", {{"id", "off"}})), "技能已停用");
  EXPECT_FALSE(desk.has_window("skill-host"));

  ASSERT_TRUE(call_waiting("main", "skills_open_window", {{"id", "DAILY"}}));
  const auto& opened = desk.window("skill-host").config;
  EXPECT_EQ(opened.page, "skill-host.html?skill=daily");
  EXPECT_EQ(opened.title, "Pimbrel · 每日");
  EXPECT_EQ(opened.size_log, (platform::Size{380, 960}));
  EXPECT_EQ(opened.min_size_log, (platform::Size{380, 420}));
  EXPECT_FALSE(opened.resizable);
  EXPECT_TRUE(opened.centred && opened.decorations && !opened.transparent && opened.visible);
  EXPECT_TRUE(opened.sealed_frames);
  EXPECT_FALSE(opened.browser_args.empty());
  EXPECT_EQ(desk.window("skill-host").focus_requests, 1);
  desk.page_posts("skill-host", R"({"kind":"listen","event":"zuno-skill-select"})");
  EXPECT_TRUE(sent_events("skill-host", "zuno-skill-select").empty());  // the page reads the id from its address

  // Opening another skill keeps the window: new title, bounds and size, shown, focused, told.
  ASSERT_TRUE(desk.set_visible("skill-host", false));
  ASSERT_TRUE(call_waiting("main", "skills_open_window", {{"id", "notes"}}));
  const auto& again = desk.window("skill-host");
  EXPECT_EQ(again.config.title, "Pimbrel · Notes");
  EXPECT_EQ(again.config.min_size_log, (platform::Size{420, 580}));
  EXPECT_EQ(again.rect.w, 500);
  EXPECT_EQ(again.rect.h, 790);
  EXPECT_TRUE(again.visible);
  EXPECT_EQ(again.focus_requests, 2);
  EXPECT_EQ(sent_events("skill-host", "zuno-skill-select"), std::vector<Json>{Json("notes")});
  // The skill window cannot open skills itself, but may ask for a snapshot and its source page.
  EXPECT_FALSE(commands::allowed_outside_capability("skill-host", "skills_open_window"));
  EXPECT_FALSE(commands::allowed_outside_capability("skill-host", "skill_deliver_cat_snapshot"));
  EXPECT_TRUE(commands::allowed_outside_capability("skill-host", "skill_request_cat_snapshot"));
  EXPECT_TRUE(commands::allowed_outside_capability("skill-host", "skills_open_source_url"));
}

TEST_F(SkillStore, ASnapshotIsAskedOfThePetPageAndOnlyItsOwnTimelyAnswerCounts) {
  install("cam", {"pet.snapshot"}, {"pet.snapshot"});
  install("nocam", {"storage.local"}, {"storage.local", "pet.snapshot"});
  ASSERT_TRUE(desk.open_window(platform::WindowConfig{.label = "main"}));
  ASSERT_TRUE(desk.open_window(platform::WindowConfig{.label = "skill-host"}));
  // The pet page draws; a skill without the permission (on either side) asks in vain.
  ASSERT_TRUE(call("skill-host", "skills_load_package", {{"id", "nocam"}}));
  EXPECT_EQ(err(call_waiting("skill-host", "skill_request_cat_snapshot")), "技能未声明权限: pet.snapshot");
  ASSERT_TRUE(call("skill-host", "skills_load_package", {{"id", "cam"}}));
  EXPECT_EQ(err(call_waiting("skill-host", "skill_request_cat_snapshot")), "无法向主宠物窗口请求抓拍: 宠物窗口未就绪");
  desk.page_posts("main", R"({"kind":"listen","event":"zuno-capture-cat-snapshot"})");

  // The pet page answers what it was asked; a foreign answer first, then its own twice.
  const std::size_t before = skill_window::snapshot_waiters().pending();
  auto answer = [&](bool late) {
    return [this, late] {
      auto asked = sent_events("main", "zuno-capture-cat-snapshot");
      if (asked.empty()) return;
      const std::uint64_t id = asked.back()["reqId"].get<std::uint64_t>();
      if (late) return;
      Json reply{{"reqId", id}, {"dataUrl", "data:image/png;base64,iVBORw0KGgo="}, {"mode", "2d"}, {"breed", "black"}};
      EXPECT_EQ(err(call("skill-host", "skill_deliver_cat_snapshot", reply)),
                "command skill_deliver_cat_snapshot not allowed for window skill-host");
      EXPECT_EQ(call("main", "skill_deliver_cat_snapshot", Json{{"reqId", id + 1000}, {"dataUrl", "x"}, {"mode", "3d"}, {"breed", "w"}}).value_or(Json(1)), Json());
      EXPECT_EQ(call("main", "skill_deliver_cat_snapshot", reply).value_or(Json(1)), Json());
      reply["mode"] = "twice";
      EXPECT_EQ(call("main", "skill_deliver_cat_snapshot", reply).value_or(Json(1)), Json());
    };
  };
  auto got = call_waiting("skill-host", "skill_request_cat_snapshot", {{"width", 100}, {"height", 5000}}, answer(false));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"dataUrl", "data:image/png;base64,iVBORw0KGgo="}, {"mode", "2d"}, {"breed", "black"}}));
  auto asked = sent_events("main", "zuno-capture-cat-snapshot");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["pose"], "exhausted");
  EXPECT_EQ(asked[0]["width"], 320);
  EXPECT_EQ(asked[0]["height"], 1080);

  // Nobody answers: the request times out after 4 s and leaves nothing waiting.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(err(call_waiting("skill-host", "skill_request_cat_snapshot", {{"pose", ""}}, answer(true))), "抓拍猫咪图像超时");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3900));
  asked = sent_events("main", "zuno-capture-cat-snapshot");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["pose"], "");
  EXPECT_EQ(asked[1]["width"], 960);
  EXPECT_EQ(asked[1]["height"], 640);
  EXPECT_GT(asked[1]["reqId"].get<std::uint64_t>(), asked[0]["reqId"].get<std::uint64_t>());
  // The late answer finds nobody; a page cannot send the request itself.
  EXPECT_EQ(call("main", "skill_deliver_cat_snapshot", Json{{"reqId", asked[1]["reqId"]}, {"dataUrl", ""}, {"mode", "2d"}, {"breed", "b"}}).value_or(Json(1)), Json());
  EXPECT_EQ(skill_window::snapshot_waiters().pending(), before);
  desk.clear_sent();
  desk.page_posts("skill-host", R"({"kind":"emit","event":"zuno-capture-cat-snapshot","payload":{"reqId":1},"target":"main"})");
  desk.page_posts("main", R"({"kind":"emit","event":"zuno-capture-cat-snapshot","payload":{"reqId":1},"target":"main"})");
  EXPECT_TRUE(sent_events("main", "zuno-capture-cat-snapshot").empty());
}

TEST_F(SkillStore, OnlyOfficialSourcePagesOpenAndThePlazaAlways) {
  const std::string prefix(skill_window::source_prefixes().substr(0, skill_window::source_prefixes().find('|')));
  install("good", {}, {}, true, [&](auto& s) { s.source_url = "  " + prefix + "daily  "; });
  install("evil", {}, {}, true, [&](auto& s) { s.source_url = prefix.substr(0, prefix.size() - 1) + "-evil/daily"; });
  EXPECT_TRUE(call("menu", "skills_open_source_url", {{"id", "GOOD"}}));
  EXPECT_EQ(err(call("menu", "skills_open_source_url", {{"id", "evil"}})), "仅允许打开官方开源技能仓库源码链接");
  EXPECT_EQ(err(call("menu", "skills_open_source_url", {{"id", "none"}})), "技能未安装");
  EXPECT_TRUE(call("menu", "skills_open_plaza_url"));
  opener.refuse = true;
  EXPECT_EQ(call("menu", "skills_open_plaza_url").value_or(Json(1)), Json());  // a failed open is not reported
  EXPECT_EQ(opener.opened, (std::vector<std::string>{prefix + "daily", std::string(skill_window::plaza_url())}));
}
}  // namespace
