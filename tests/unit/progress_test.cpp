// The game progress stores: the fishing and knitting merges as tables of cases, the files and
// their backups (damaged copies kept aside, a failed save), the commands on their strands, and the
// one-time import from the web engine's SQLite local storage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/worker_pool.h"
#include "pet/progress.h"
#include "pet/progress_migration.h"
#include "test_support.h"

using namespace pimbrel;
using pimbrel::Json;
namespace fs = std::filesystem;

namespace {
Json parse(std::string_view text) { return Json::parse(text); }

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// ---- merges ---------------------------------------------------------------------------------

struct MergeCase {
  const char* name;
  const char* stored;    // "" for absent
  const char* snapshot;  // "" for absent
  const char* expect;    // the fields that must hold these values in the result
};

Json merged(progress::Merge merge, const MergeCase& c) {
  Json s = *c.stored ? parse(c.stored) : Json();
  Json n = *c.snapshot ? parse(c.snapshot) : Json();
  return merge(*c.stored ? &s : nullptr, *c.snapshot ? &n : nullptr);
}

void expect_fields(const Json& got, const MergeCase& c) {
  const Json expect = parse(c.expect);
  for (const auto& [key, value] : expect.items()) {
    if (value.is_null()) {
      EXPECT_FALSE(got.contains(key)) << c.name << ": " << key << " should be absent in " << got.dump();
    } else {
      ASSERT_TRUE(got.contains(key)) << c.name << ": " << key << " missing in " << got.dump();
      EXPECT_EQ(got[key], value) << c.name << ": " << key << " in " << got.dump();
    }
  }
}

const MergeCase fishing_cases[] = {
    {"F0_fresh_defaults_keep_progress_but_add_keys",
     R"({"caughtCount":5,"dexCounts":{"salmon":5},"treatBag":{"chicken":7},"ruleMode":"focus","note":"kept"})",
     R"({"caughtCount":0,"treatBag":{"chicken":2,"salmon":2,"lobster":2},"ruleMode":"casual","luckyCastsLeft":0,"note":"new"})",
     R"({"caughtCount":5,"treatBag":{"chicken":7,"salmon":2,"lobster":2},"ruleMode":"focus","luckyCastsLeft":0,"note":"kept",
         "dexCounts":{"drumstick":0,"salmon":5,"lobster":0,"crown":0}})"},
    {"F1_snapshot_with_progress_replaces_keys", R"({"caughtCount":1,"note":"old","x":1})",
     R"({"caughtCount":2,"note":"new"})", R"({"note":"new","x":1,"caughtCount":2})"},
    {"F2_dex_takes_the_larger_count_per_kind_and_keeps_other_kinds", R"({"dexCounts":{"salmon":4,"eel":3}})",
     R"({"dexCounts":{"salmon":2,"drumstick":6}})", R"({"dexCounts":{"drumstick":6,"salmon":4,"lobster":0,"crown":0,"eel":3}})"},
    {"F3_stored_5_over_3", R"({"caughtCount":5,"perfectCount":1,"typingTotalKeys":900})",
     R"({"caughtCount":3,"perfectCount":2,"typingTotalKeys":10})", R"({"caughtCount":5,"perfectCount":2,"typingTotalKeys":900})"},
    {"F3_count_string_12_is_0_and_7_9_is_7", "", R"({"caughtCount":"12","perfectCount":7.9,"typingTotalKeys":-4})",
     R"({"caughtCount":0,"perfectCount":7,"typingTotalKeys":0})"},
    {"F4_crown_count_1_gives_both_unlocks", R"({"caughtCount":5})", R"({"caughtCount":6,"dexCounts":{"crown":1}})",
     R"({"crownUnlocked":true,"goldRodUnlocked":true,"useGoldRod":true,"wearCrown":false})"},
    {"F5_gold_rod_alone_stays", R"({"goldRodUnlocked":true,"caughtCount":1})", R"({"caughtCount":1})",
     R"({"crownUnlocked":false,"goldRodUnlocked":true})"},
    {"F6_locked_crown_is_not_worn", "", R"({"wearCrown":true,"caughtCount":1})", R"({"wearCrown":false})"},
    {"F6_snapshot_takes_the_crown_off", R"({"crownUnlocked":true,"wearCrown":true})",
     R"({"crownUnlocked":true,"wearCrown":false,"caughtCount":1})", R"({"wearCrown":false})"},
    {"F6_snapshot_without_the_crown_keeps_the_stored_choice", R"({"crownUnlocked":true,"wearCrown":true,"caughtCount":1})",
     R"({"crownUnlocked":false,"wearCrown":false,"caughtCount":2})", R"({"crownUnlocked":true,"wearCrown":true})"},
    {"F7_stored_choice_off_is_kept", R"({"crownUnlocked":true,"useGoldRod":false,"caughtCount":3})",
     R"({"caughtCount":4})", R"({"useGoldRod":false})"},
    {"F7_snapshot_with_the_rod_decides", R"({"crownUnlocked":true,"useGoldRod":true})",
     R"({"goldRodUnlocked":true,"useGoldRod":false,"caughtCount":1})", R"({"useGoldRod":false})"},
    {"F8_anti_slack_is_focus", "", R"({"ruleMode":"anti_slack"})", R"({"ruleMode":"focus","typingCountEnabled":true})"},
    {"F8_spaced_capital_Focus_is_casual", "", R"({"ruleMode":" Focus "})", R"({"ruleMode":"casual","typingCountEnabled":false})"},
    {"F8_trimmed_focus_and_anti_dash_slack", "", R"({"ruleMode":"  anti-slack\n"})", R"({"ruleMode":"focus"})"},
    {"F8_non_string_falls_to_the_other_side", R"({"ruleMode":"focus"})", R"({"ruleMode":3})", R"({"ruleMode":"focus"})"},
    {"F9_bag_salmon_minus_3_tuna_2_7", "", R"({"treatBag":{"salmon":-3,"tuna":2.7}})",
     R"({"treatBag":{"chicken":2,"salmon":0,"lobster":2,"tuna":2}})"},
    {"F9_bag_is_taken_from_the_newer_side_not_maximised", R"({"treatBag":{"chicken":9},"caughtCount":2})",
     R"({"treatBag":{"chicken":1},"caughtCount":2})", R"({"treatBag":{"chicken":1,"salmon":2,"lobster":2}})"},
    {"F10_nothing_at_all_gives_the_defaults", "", "",
     R"({"active":false,"ruleMode":"casual","typingCountEnabled":false,"caughtCount":0,"perfectCount":0,"typingTotalKeys":0,
         "treatBag":{"chicken":2,"salmon":2,"lobster":2},"crownUnlocked":false,"wearCrown":false,"goldRodUnlocked":false,
         "useGoldRod":false,"dexCounts":{"drumstick":0,"salmon":0,"lobster":0,"crown":0}})"},
    {"F10_active_is_always_stored_false", "", R"({"active":true})", R"({"active":false})"},
};

const MergeCase knitting_cases[] = {
    {"K1_blank_snapshot_keeps_stored_progress", R"({"totalSeconds":100,"sessionsCount":2,"wearSantaHat":false,"enabled":false})",
     R"({"totalSeconds":0,"sessionsCount":0,"enabled":true,"extra":1})",
     R"({"totalSeconds":100,"sessionsCount":2,"enabled":false,"extra":1})"},
    {"K1_object_without_the_four_keys_is_not_blank", R"({"totalSeconds":100,"enabled":true})", R"({"enabled":false})",
     R"({"enabled":false,"totalSeconds":100})"},
    {"K2_knitting_600000_s", "", R"({"totalSeconds":600000})", R"({"totalSeconds":534600,"santaHatUnlocked":true})"},
    {"K2_larger_time_of_either_side", R"({"totalSeconds":70.5})", R"({"totalSeconds":20})", R"({"totalSeconds":70.5})"},
    {"K4_progress_seconds_unlock", "", R"({"progressSeconds":5400})", R"({"santaHatUnlocked":true,"progressSeconds":5400})"},
    {"K5_locked_hat_is_not_worn", "", R"({"totalSeconds":30,"wearSantaHat":true})", R"({"wearSantaHat":false})"},
    {"K5_snapshot_that_says_locked_keeps_the_stored_choice", R"({"santaHatUnlocked":true,"wearSantaHat":true,"totalSeconds":6000})",
     R"({"santaHatUnlocked":false,"wearSantaHat":false,"totalSeconds":10})", R"({"wearSantaHat":true})"},
    {"K6_enabled_defaults_true", "", R"({"totalSeconds":5})", R"({"enabled":true})"},
    {"K7_bubble_dismissed_only_when_unlocked", "", R"({"totalSeconds":5,"santaHatBubbleDismissed":true})",
     R"({"santaHatBubbleDismissed":false})"},
    {"K8_sessions_take_the_larger", R"({"sessionsCount":7})", R"({"sessionsCount":3.9})", R"({"sessionsCount":7})"},
    {"K9_progress_seconds_only_when_present", R"({"totalSeconds":6000})", R"({"totalSeconds":10})",
     R"({"totalSeconds":6000,"progressSeconds":null})"},
    {"K9_progress_seconds_capped_when_a_side_has_it", R"({"totalSeconds":600000})", R"({"progressSeconds":1})",
     R"({"totalSeconds":534600,"progressSeconds":5400})"},
};

TEST(ProgressMerge, FishingTable) {
  for (const auto& c : fishing_cases) expect_fields(merged(&progress::sanitize_fishing_progress, c), c);
}

TEST(ProgressMerge, KnittingTable) {
  for (const auto& c : knitting_cases) expect_fields(merged(&progress::sanitize_knitting_progress, c), c);
}

TEST(ProgressMerge, CountsAndFieldTests) {
  const std::pair<const char*, std::uint64_t> counts[] = {{"12", 12},   {"-3", 0}, {"7.9", 7},  {"\"12\"", 0}, {"true", 0},
                                                          {"null", 0},  {"0.5", 0}, {"1e30", UINT64_MAX}, {"-0.5", 0}};
  for (const auto& [text, want] : counts) {
    Json v = parse(text);
    EXPECT_EQ(progress::progress_count(&v), want) << text;
  }
  EXPECT_TRUE(progress::has_fishing_fields(parse(R"({"treatBag":{}})")));
  EXPECT_FALSE(progress::has_fishing_fields(parse(R"({"ruleMode":"focus"})")));
  EXPECT_FALSE(progress::has_fishing_fields(parse("[1]")));
  EXPECT_TRUE(progress::has_knitting_fields(parse(R"({"sessionsCount":0})")));
  EXPECT_FALSE(progress::has_knitting_fields(parse(R"({"enabled":true})")));
}

// ---- files ----------------------------------------------------------------------------------

class ProgressFiles : public test_support::TempDirTest {
protected:
  fs::path file() const { return dir() / "fishing.json"; }
  fs::path backup() const { return dir() / "fishing.json.bak"; }
  std::vector<std::string> corrupt_copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Json on_disk(const fs::path& p) const { return Json::parse(test_support::read(p)); }
  void TearDown() override {
    files::set_rename_for_tests(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(ProgressFiles, CorruptFileWithValidBackupMergesOverTheBackupAndKeepsTheDamagedCopy) {
  write_text(file(), "{not json");
  write_text(backup(), R"({"caughtCount":4})");
  progress::Store store(dir(), progress::fishing, nullptr);
  auto synced = store.sync(parse(R"({"caughtCount":1})"));
  ASSERT_TRUE(synced && synced->saved);
  EXPECT_EQ(synced->value["caughtCount"], 4);
  EXPECT_EQ(on_disk(file())["caughtCount"], 4);
  EXPECT_EQ(on_disk(backup()), parse(R"({"caughtCount":4})")) << "the valid backup is left as it was";
  auto aside = corrupt_copies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("fishing.json.corrupt-"));
  EXPECT_EQ(test_support::read(dir() / aside[0]), "{not json");
}

TEST_F(ProgressFiles, BothValidCopiesTheOldFileOverTheBackupFirst) {
  write_text(file(), R"({"caughtCount":2})");
  write_text(backup(), R"({"caughtCount":1})");
  progress::Store store(dir(), progress::fishing, nullptr);
  ASSERT_TRUE(store.sync(parse(R"({"caughtCount":3})"))->saved);
  EXPECT_EQ(on_disk(file())["caughtCount"], 3);
  EXPECT_EQ(on_disk(backup()), parse(R"({"caughtCount":2})"));
  EXPECT_TRUE(corrupt_copies().empty());
  // Pretty JSON, two-space indent, keys ascending.
  std::string text = test_support::read(file());
  EXPECT_NE(text.find("\n  \"active\": false,\n  \"caughtCount\": 3,"), std::string::npos) << text;
}

TEST_F(ProgressFiles, BothInvalidBothGetTheNewTextAndBothAreKeptAside) {
  write_text(file(), "");
  write_text(backup(), R"({"ruleMode":"focus"})");  // parses, but holds no progress field
  progress::Store store(dir(), progress::fishing, nullptr);
  ASSERT_TRUE(store.sync(parse(R"({"caughtCount":3})"))->saved);
  EXPECT_EQ(test_support::read(file()), test_support::read(backup()));
  EXPECT_EQ(on_disk(backup())["caughtCount"], 3);
  auto aside = corrupt_copies();
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_TRUE(aside[0].starts_with("fishing.json.bak.corrupt-"));
  EXPECT_TRUE(aside[1].starts_with("fishing.json.corrupt-"));
}

TEST_F(ProgressFiles, OversizedFileAndSnapshotAreRefused) {
  write_text(file(), R"({"caughtCount":9,"pad":")" + std::string(progress::max_file_bytes, 'x') + "\"}");
  progress::Store store(dir(), progress::fishing, nullptr);
  EXPECT_FALSE(store.get()) << "a file above the cap does not read";
  Json big = parse(R"({"caughtCount":1})");
  big["pad"] = std::string(progress::max_snapshot_bytes, 'y');
  auto refused = store.sync(big);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("256 KiB"), std::string::npos) << refused.error();
  EXPECT_GT(fs::file_size(file()), progress::max_file_bytes) << "a refused snapshot writes nothing";
}

TEST_F(ProgressFiles, FailedRenameKeepsTheOldFileRepliesTheErrorAndCachesTheMergedValue) {
  write_text(file(), R"({"caughtCount":2,"treatBag":{"chicken":5}})");
  progress::Store store(dir(), progress::fishing, nullptr);
  ASSERT_TRUE(store.load());
  files::set_rename_for_tests([](const char*, const char*) { errno = EIO; return -1; });
  auto synced = store.sync(parse(R"({"caughtCount":3,"treatBag":{"chicken":4}})"));
  files::set_rename_for_tests(nullptr);
  ASSERT_TRUE(synced);
  ASSERT_FALSE(synced->saved);
  EXPECT_EQ(synced->value["caughtCount"], 3) << "the merged value, not the raw snapshot";
  EXPECT_EQ(synced->value["treatBag"]["salmon"], 2);
  EXPECT_EQ(on_disk(file()), parse(R"({"caughtCount":2,"treatBag":{"chicken":5}})")) << "the old file is whole";
  EXPECT_EQ((*store.get())["caughtCount"], 3);
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The page's snapshots and an outside save of the file at the same moment (another process
// renaming a whole new file in, as editors and copy tools do): what it saved is merged in, never
// written over with the copy read before it, and the page's own progress holds too.
TEST_F(ProgressFiles, AnOutsideSaveDuringThePagesSyncsIsMergedIn) {
  constexpr int trials = 12;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    for (const auto& e : fs::directory_iterator(dir())) fs::remove_all(e.path());
    progress::Store store(dir(), progress::fishing, nullptr);
    ASSERT_TRUE(store.sync(parse(R"({"caughtCount":0})"))->saved);
    const std::string edited = R"({"caughtCount":0,"dexCounts":{"eel":7}})";
    test_support::OutsideSave editor(file(), edited, 500 + 700 * trial);  // somewhere inside the page's syncs
    editor.go();
    for (int n = 1; n <= 20; ++n) ASSERT_TRUE(store.sync(Json{{"caughtCount", n}})->saved);
    ASSERT_TRUE(editor.saved());
    Json now = store.sync(Json{{"caughtCount", 20}})->value;
    EXPECT_EQ(now["dexCounts"]["eel"], 7) << "the outside save was written over";
    EXPECT_EQ(now["caughtCount"], 20);
    EXPECT_EQ(on_disk(file()), now);
  }
}

TEST_F(ProgressFiles, ImportRunsOnceAndOnlyWithoutFileOrBackup) {
  std::atomic<int> calls{0};
  auto importer = [&](std::string_view key, progress::FieldTest, progress::Merge) -> std::optional<Json> {
    ++calls;
    EXPECT_EQ(key, "pimbrel_knitting_v1");
    return parse(R"({"totalSeconds":60,"sessionsCount":1})");
  };
  {
    progress::Store store(dir(), progress::knitting, importer);
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["totalSeconds"], 60);
    EXPECT_EQ(on_disk(dir() / "knitting.json")["sessionsCount"], 1) << "the imported value is stored";
    EXPECT_EQ(store.sync(parse(R"({"sessionsCount":2})"))->value["totalSeconds"], 60);
  }
  EXPECT_EQ(calls.load(), 1);
  // A backup alone: no import.
  fs::remove(dir() / "knitting.json");
  write_text(dir() / "knitting.json.bak", R"({"sessionsCount":5})");
  progress::Store again(dir(), progress::knitting, importer);
  EXPECT_EQ((*again.load())["sessionsCount"], 5);
  EXPECT_EQ(calls.load(), 1);
}

// ---- commands on their strands --------------------------------------------------------------

class ProgressCommands : public test_support::TempDirTest {
protected:
  Json call(const std::string& name, Json args) {
    std::promise<Result<commands::Reply>> done;
    auto f = done.get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, "main", std::move(args), [&](Result<commands::Reply> r) { done.set_value(std::move(r)); }));
    auto r = f.get();
    return r ? r->value : Json(r.error());
  }
  void SetUp() override {
    TempDirTest::SetUp();
    stores.emplace(dir(), nullptr);
    context.progress = &*stores;
  }
  core::WorkerPool pool{8};
  commands::Context context;
  commands::Dispatcher dispatcher{commands::catalogue(), context, pool};
  std::optional<progress::Stores> stores;
};

TEST_F(ProgressCommands, SnapshotsLandInArrivalOrderAndGetAnswersTheCache) {
  EXPECT_TRUE(call("get_fishing_state", Json::object()).is_null());
  // Many snapshots dispatched back to back, each taking the bag down by one: the last one sent
  // must be the one stored, whatever the workers' timing.
  std::atomic<int> replies{0};
  std::vector<int> order;
  std::mutex order_mutex;
  for (int left = 40; left >= 0; --left) {
    Json snap = {{"caughtCount", 40 - left}, {"treatBag", {{"chicken", left}}}};
    dispatcher.dispatch("sync_fishing_state", "main", {{"snapshot", snap}}, [&](Result<commands::Reply> r) {
      std::lock_guard lock(order_mutex);
      if (r) order.push_back(static_cast<int>(r->value["treatBag"]["chicken"]));
      ++replies;
    });
  }
  ASSERT_TRUE(test_support::run_until([&] { return replies.load() == 41; }, std::chrono::seconds(20)));
  std::vector<int> want;
  for (int left = 40; left >= 0; --left) want.push_back(left);
  EXPECT_EQ(order, want);
  Json now = call("get_fishing_state", Json::object());
  EXPECT_EQ(now["treatBag"]["chicken"], 0);
  EXPECT_EQ(now["caughtCount"], 40);
  EXPECT_EQ(Json::parse(test_support::read(dir() / "fishing.json"))["treatBag"]["chicken"], 0);
  EXPECT_EQ(call("sync_knitting_state", Json::object()),
            Json("invalid args `sync_knitting_state` for command `sync_knitting_state`: command sync_knitting_state missing "
                 "required key snapshot"));
}

// The 2.5D choice goes to its file as it is made: on, then off (the last one sent is the one kept),
// read back by a fresh store as after a restart; what is no choice is refused and changes nothing,
// and a damaged file is kept aside at the first save.
TEST_F(ProgressCommands, TheZaruduChoiceIsSavedAtOnceAndReadBackAfterARestart) {
  EXPECT_TRUE(call("get_zarudu_config", Json::object()).is_null());
  const Json on = {{"enabled", true}, {"skinId", "calico"}, {"kbTheme", "retroCream"}};
  const Json off = {{"enabled", false}, {"skinId", "calico"}, {"kbTheme", "retroCream"}};
  EXPECT_EQ(call("save_zarudu_config", {{"config", on}}), on);
  Json more = off;
  more["extra"] = 1;
  EXPECT_EQ(call("save_zarudu_config", {{"config", more}}), off);
  EXPECT_EQ(progress::ChoiceStore(dir()).get(), std::optional<Json>(off));
  const std::string invalid(messages::zarudu_choice_invalid);
  for (const Json& bad : {Json(nullptr), Json("on"), Json{{"enabled", 1}, {"skinId", "calico"}, {"kbTheme", "retroCream"}},
                          Json{{"enabled", true}, {"skinId", ""}, {"kbTheme", "retroCream"}},
                          Json{{"enabled", true}, {"skinId", std::string(257, 'x')}, {"kbTheme", "retroCream"}},
                          Json{{"enabled", true}, {"skinId", "calico"}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(call("save_zarudu_config", {{"config", bad}}), Json(invalid));
  }
  EXPECT_EQ(call("get_zarudu_config", Json::object()), off);
  write_text(dir() / "zarudu25d.json", "{not json");
  write_text(dir() / "zarudu25d.json.bak", "[]");
  EXPECT_TRUE(call("get_zarudu_config", Json::object()).is_null());
  EXPECT_EQ(call("save_zarudu_config", {{"config", on}}), on);
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(dir())) aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(aside, 2u);
  EXPECT_EQ(progress::ChoiceStore(dir()).get(), std::optional<Json>(on));
}

// ---- import from the engine's local storage -------------------------------------------------

class ProgressImport : public test_support::TempDirTest {
protected:
  fs::path data() const { return dir() / "webview"; }
  fs::path single_file() const { return data() / "localstorage" / "pimbrel_app_0.localstorage"; }
  // A database in the engine's layout made with the sqlite3 tool; value_sql is an SQL expression.
  void make_db(const fs::path& file, const std::string& key, const std::string& value_sql, const char* journal = "DELETE") {
    fs::create_directories(file.parent_path());
    std::string sql = std::string("PRAGMA journal_mode=") + journal +
                      "; CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON "
                      "CONFLICT FAIL); INSERT INTO ItemTable VALUES('" + key + "', " + value_sql + ");";
    std::string cmd = "sqlite3 '" + file.string() + "' \"" + sql + "\" >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static std::string utf16_hex(std::string_view ascii) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char c : ascii) {
      out += hex[c >> 4];
      out += hex[c & 15];
      out += "00";
    }
    return out + "'";
  }
  static std::string quoted(std::string_view text) {
    std::string out = "CAST('";
    for (char c : text) {
      if (c == '\'') out += "''";
      else if (c == '"') out += "\\\"";
      else out += c;
    }
    return out + "' AS BLOB)";
  }
  void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  }
  std::optional<Json> import_fishing() {
    auto roots = progress::webview_storage_roots({"", dir(), std::nullopt});
    return progress::migrate_progress_from_webview_storage(roots, "pimbrel_fishing_v1", &progress::has_fishing_fields,
                                                           &progress::sanitize_fishing_progress);
  }
  // Every file below the folder with its bytes and modification time, and the folders' times.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot_tree() {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(data()))
      out[e.path().string()] = {e.is_regular_file() ? test_support::read(e.path()) : "", fs::last_write_time(e.path())};
    return out;
  }
};

TEST_F(ProgressImport, UTF16BlobAndUTF8TextBothImport) {
  make_db(single_file(), "pimbrel_fishing_v1", utf16_hex(R"({"caughtCount":4,"ruleMode":"focus"})"));
  auto got = import_fishing();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["caughtCount"], 4);
  EXPECT_EQ((*got)["ruleMode"], "focus");

  fs::remove_all(data());
  make_db(data() / "storage" / "salt" / "origin" / "LocalStorage" / "localstorage.sqlite3", "pimbrel_fishing_v1",
          quoted(R"({"caughtCount":6,"dexCounts":{"salmon":2}})"));
  got = import_fishing();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["caughtCount"], 6);
  EXPECT_EQ((*got)["dexCounts"]["salmon"], 2);
}

TEST_F(ProgressImport, NewerFileWinsRuleModeWhileCountersKeepTheirMaximum) {
  fs::path older = data() / "storage" / "a" / "b" / "LocalStorage" / "localstorage.sqlite3";
  make_db(older, "pimbrel_fishing_v1", quoted(R"({"caughtCount":9,"ruleMode":"casual","dexCounts":{"lobster":3}})"));
  make_db(single_file(), "pimbrel_fishing_v1", utf16_hex(R"({"caughtCount":2,"ruleMode":"focus","dexCounts":{"salmon":1}})"));
  set_mtime(older, 120);
  set_mtime(single_file(), 10);
  auto got = import_fishing();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["ruleMode"], "focus");
  EXPECT_EQ((*got)["caughtCount"], 9);
  EXPECT_EQ((*got)["dexCounts"]["lobster"], 3);
  EXPECT_EQ((*got)["dexCounts"]["salmon"], 1);
}

TEST_F(ProgressImport, NonObjectFieldlessAndOversizedValuesAreDropped) {
  const std::pair<const char*, std::string> dropped[] = {
      {"non_object", quoted("[1,2,3]")},
      {"fieldless_object", quoted(R"({"ruleMode":"focus"})")},
      {"200_KiB_value", "CAST('{\"caughtCount\":1,\"pad\":\"' || replace(zeroblob(204800), X'00', 'a') || '\"}' AS BLOB)"},
      {"other_key_only", quoted(R"({"caughtCount":1})")},
  };
  for (const auto& [name, value] : dropped) {
    fs::remove_all(data());
    make_db(single_file(), std::string(name) == "other_key_only" ? "pimbrel_knitting_v1" : "pimbrel_fishing_v1", value);
    EXPECT_FALSE(import_fishing()) << name;
  }
}

TEST_F(ProgressImport, LeavesTheFolderUntouchedAlsoForAWriteAheadLogDatabase) {
  make_db(single_file(), "pimbrel_fishing_v1", utf16_hex(R"({"caughtCount":3})"), "WAL");
  ASSERT_FALSE(fs::exists(single_file().string() + "-wal")) << "the tool checkpoints and removes its log on exit";
  auto before = snapshot_tree();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(import_fishing());
  EXPECT_EQ(snapshot_tree(), before);
}

TEST_F(ProgressImport, WriterLockedDatabaseGivesNothingWithoutALongWait) {
  make_db(single_file(), "pimbrel_fishing_v1", quoted(R"({"caughtCount":3})"));
  // A writer holds the exclusive lock mid-transaction (its journal is beside the file).
  std::string hold = "(echo \"BEGIN EXCLUSIVE; UPDATE ItemTable SET value = X'00'; \"; sleep 2) | sqlite3 '" +
                     single_file().string() + "' &";
  ASSERT_EQ(std::system(hold.c_str()), 0);
  ASSERT_TRUE(test_support::run_until([&] { return fs::exists(single_file().string() + "-journal"); }, std::chrono::seconds(3)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(import_fishing());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The writer goes away (its transaction rolled back): the value reads again.
  ASSERT_TRUE(test_support::run_until([&] { return !fs::exists(single_file().string() + "-journal"); }, std::chrono::seconds(6)));
  EXPECT_TRUE(import_fishing());
}

TEST_F(ProgressImport, EngineWrittenFileImports) {
  // Written by the program's own web engine: the page set the key, then the program quit.
  // Its newest rows are still in the write-ahead log beside the file.
  fs::path fixture = fs::path(PIMBREL_TESTS_DIR) / "unit" / "fixtures" / "engine_localstorage";
  fs::create_directories(single_file().parent_path());
  for (std::string_view part : {"", "-wal"}) {
    fs::path from = fixture / ("pimbrel_app_0.localstorage" + std::string(part));
    ASSERT_TRUE(fs::exists(from)) << from;
    fs::copy_file(from, single_file().string() + std::string(part));
  }
  auto got = import_fishing();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["caughtCount"], 7);
  EXPECT_EQ((*got)["dexCounts"]["lobster"], 2);
  EXPECT_EQ((*got)["treatBag"]["salmon"], 5);
}

TEST_F(ProgressImport, RootsAreDeduplicatedByCanonicalPath) {
  fs::create_directories(data());
  fs::create_directories(dir() / "base" / "Pimbrel" / "EBWebView-Win7");
  fs::create_symlink(data(), dir() / "alias");
  auto roots = progress::webview_storage_roots({(dir() / "alias").string(), dir(), dir() / "base"});
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], fs::canonical(data()));
  EXPECT_EQ(roots[1], fs::canonical(dir() / "base" / "Pimbrel" / "EBWebView-Win7"));
}
}  // namespace
