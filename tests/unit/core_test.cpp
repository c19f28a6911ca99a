#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/path_guard.h"
#include "core/text.h"
#include "core/threads.h"
#include "test_support.h"

using namespace pimbrel;

TEST(Json, CompactRepliesSortKeysAndKeepUtf8) {
  Json v = {{"b", 1}, {"a", "猫"}, {"C", nullptr}};
  EXPECT_EQ(json::compact(v), R"({"C":null,"a":"猫","b":1})");
}

TEST(Json, RecordsKeepFieldOrderAndPrettyUsesTwoSpaces) {
  OrderedJson v;
  v["z"] = 1;
  v["a"] = true;
  EXPECT_EQ(json::compact(v), R"({"z":1,"a":true})");
  EXPECT_EQ(json::pretty(v), "{\n  \"z\": 1,\n  \"a\": true\n}");
}

TEST(Json, FloatsAreShortestWithAFraction) {
  struct Case { double value; const char* text; };
  const Case cases[] = {{1.0, "1.0"}, {0.1, "0.1"}, {1.25, "1.25"}, {-3.0, "-3.0"}, {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(json::compact(Json(c.value)), c.text) << c.value;
}

TEST(Json, StrictReaderRefusesDuplicatesDepthAndTrailingText) {
  struct Case { const char* name; std::string text; bool ok; const char* error_part; };
  const Case cases[] = {
      {"plain", R"({"a":1,"b":[1,2]})", true, ""},
      {"duplicate_top", R"({"a":1,"a":2})", false, "duplicate key \"a\""},
      {"duplicate_nested", R"({"x":{"k":1,"k":1}})", false, "duplicate key \"k\""},
      {"same_key_in_siblings", R"([{"k":1},{"k":2}])", true, ""},
      {"trailing_text", R"({"a":1} x)", false, "syntax error"},
      {"bom_skipped", "\xEF\xBB\xBF{\"a\":1}", true, ""},
      {"empty", "", false, "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_strict(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok && !r.has_value()) { EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error(); }
  }
}

TEST(Json, NestingIsCapped) {
  std::string ok(128, '['), deep(129, '[');
  ok += std::string(128, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(json::parse_strict(ok).has_value());
  auto r = json::parse_strict(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "nesting deeper than 128 levels");
}

TEST(Text, TrimFoldAndSlug) {
  EXPECT_EQ(text::trim("\u3000 a b\u00a0\t"), "a b");
  EXPECT_EQ(text::fold("  ÄBc "), "Äbc");  // only ASCII letters change
  struct Case { const char* in; const char* out; };
  const Case slugs[] = {
      {"Black", "black"},          {"  My Cat!  ", "my-cat"},  {"猫", "custom-cat"},
      {"---", "custom-cat"},       {"a_b-c", "a_b-c"},         {"é-x", "x"},
      {"", "custom-cat"},          {"a  b", "a--b"},
      {"abcdefghijklmnopqrstuvwxyz0123456789xyz", "abcdefghijklmnopqrstuvwxyz0123456789"},
      {"abcdefghijklmnopqrstuvwxyz012345678 z", "abcdefghijklmnopqrstuvwxyz012345678-"},
  };
  for (const auto& c : slugs) EXPECT_EQ(text::cat_id_slug(c.in), c.out) << c.in;
}

// Text handed on as a C string to a page: whatever the bytes, the result is whole valid UTF-8.
TEST(Text, ValidUtf8ReplacesWhatCannotBeRead) {
  using namespace std::string_literals;
  struct Case { std::string in; std::string out; bool nul_too; };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"{\"k\":\"ü\u2028</script>😀\"}", "{\"k\":\"ü\u2028</script>😀\"}", true},  // valid text is kept as it is
      {"a\xFF" "b", "a" + r + "b", false},                                // a byte that starts nothing
      {"a\xC3", "a" + r, false},                                         // cut short at the end
      {"\xE2\x82x", r + r + "x", false},                                // cut short before a letter
      {"\xC0\xAF", r + r, false},                                       // overlong "/"
      {"\xED\xA0\x80", r + r + r, false},                               // a lone surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},                      // past U+10FFFF
      {"a\0b"s, "a\0b"s, false},                                        // NUL is valid UTF-8
      {"a\0b"s, "a" + r + "b", true},                                    // ...but ends a C string
  };
  for (const auto& c : cases) {
    std::string got = text::valid_utf8(c.in, c.nul_too);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(text::is_valid_utf8(got));
  }
}

TEST(PathGuard, CleansOrRefuses) {
  struct Case { const char* in; bool ok; const char* out; };
  const Case cases[] = {
      {"assets//img/./a.png", true, "assets/img/a.png"},
      {"././a", true, "a"},
      {"./", true, ""},
      {".", true, ""},
      {"/etc/passwd", false, "安全拦截：非法热更新路径 /etc/passwd"},
      {"a\\b", false, "安全拦截：非法热更新路径 a\\b"},
      {"C:x", false, "安全拦截：禁止盘符路径 C:x"},
      {"a/../b", false, "安全拦截：路径穿越 a/../b"},
      {"..", false, "安全拦截：路径穿越 .."},
  };
  for (const auto& c : cases) {
    auto r = path_guard::check_safe_relative_path(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *r : r.error(), c.out) << c.in;
  }
  std::string nul("a\0b", 3);
  EXPECT_FALSE(path_guard::check_safe_relative_path(nul).has_value());
}

class AtomicWrite : public test_support::TempDirTest {};

TEST_F(AtomicWrite, ReplacesWholeAndKeepsBackup) {
  auto target = dir() / "store.json";
  ASSERT_TRUE(files::atomic_write(target, "old").has_value());
  ASSERT_TRUE(files::atomic_write(target, "new", {.keep_backup = true}).has_value());
  EXPECT_EQ(test_support::read(target), "new");
  EXPECT_EQ(test_support::read(dir() / "store.json.bak"), "old");
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);
}

TEST_F(AtomicWrite, FailedRenameLeavesOldFileWholeAndReportsFailure) {
  auto target = dir() / "store.json";
  ASSERT_TRUE(files::atomic_write(target, "old").has_value());
  files::set_rename_for_tests([](const char*, const char*) { errno = EIO; return -1; });
  auto r = files::atomic_write(target, "new");
  files::set_rename_for_tests(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(test_support::read(target), "old");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// A write over the file a store read: it replaces exactly that file; when another writer put
// its own there meanwhile (or made one where there was none, or removed it), that file stays
// and the write says so. No temporary file is left in any case.
TEST_F(AtomicWrite, AWriteOverAFileReplacesOnlyTheFileThatWasRead) {
  auto target = dir() / "store.json";
  auto other = [&](std::string_view text) {  // another writer's save: a new file renamed in
    std::ofstream(dir() / "other.tmp", std::ios::binary) << text;
    std::filesystem::rename(dir() / "other.tmp", target);
  };
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file when read
    const char* meanwhile;  // nullptr: nobody else wrote; "": removed
    bool placed;
  };
  const Case cases[] = {
      {"unchanged_file_is_replaced", "read", nullptr, true},
      {"no_file_and_still_none", nullptr, nullptr, true},
      {"another_save_in_its_place_stays", "read", "theirs", false},
      {"a_file_made_meanwhile_stays", nullptr, "theirs", false},
      {"a_file_removed_meanwhile_stays_removed", "read", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    if (c.before) other(c.before);
    std::optional<files::Stamp> read = files::stamp_of(target);
    if (c.meanwhile && *c.meanwhile) other(c.meanwhile);
    if (c.meanwhile && !*c.meanwhile) std::filesystem::remove(target);
    auto r = files::atomic_write(target, "ours", {.over = read});
    EXPECT_EQ(r.has_value(), c.placed) << (r ? "" : r.error());
    if (!c.placed) EXPECT_TRUE(r.error().ends_with(files::changed_meanwhile)) << r.error();
    std::string now = std::filesystem::exists(target) ? test_support::read(target) : "";
    EXPECT_EQ(now, c.placed ? "ours" : c.meanwhile);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.is_regular_file();
    EXPECT_EQ(entries, now.empty() ? 0 : 1);
  }
}

// The elevated pet writes into the user's profile: what it makes there is the user's, what it
// replaces keeps its owner, and a folder of root's keeps root's files.
TEST_F(AtomicWrite, AsRootNewFilesAndFoldersTakeTheOwnerOfTheFolderTheyGoInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  namespace fs = std::filesystem;
  auto owner = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? std::pair{st.st_uid, st.st_gid} : std::pair{~0u, ~0u};
  };
  const std::pair<uid_t, gid_t> user{65534, 65534}, other{1234, 1234}, root{0, 0};
  fs::path profile = dir() / "profile";
  fs::create_directory(profile);
  ASSERT_EQ(::chown(profile.c_str(), user.first, user.second), 0);
  ASSERT_TRUE(files::atomic_write(profile / "cats" / "thumbs" / "a.png", "png").has_value());
  ASSERT_TRUE(files::atomic_write(profile / "settings.json", "{}").has_value());
  std::ofstream(profile / "kept.json") << "old";
  ASSERT_EQ(::chown((profile / "kept.json").c_str(), other.first, other.second), 0);
  ASSERT_TRUE(files::atomic_write(profile / "kept.json", "new", {.keep_backup = true}).has_value());
  fs::path system = dir() / "system";
  ASSERT_TRUE(files::atomic_write(system / "record.xml", "x").has_value());
  std::vector<std::pair<std::string, std::pair<uid_t, gid_t>>> got, want = {
      {"cats", user}, {"cats/thumbs", user}, {"cats/thumbs/a.png", user}, {"settings.json", user},
      {"kept.json", other}, {"kept.json.bak", other}, {"../system/record.xml", root}};
  for (const auto& [name, _] : want) got.emplace_back(name, owner(profile / name));
  EXPECT_EQ(got, want);
  EXPECT_EQ(test_support::read(profile / "kept.json"), "new");
}

TEST_F(AtomicWrite, CappedReadAndKeepAside) {
  auto target = dir() / "cats.json";
  EXPECT_FALSE(files::read_capped(target, 10)->has_value());
  ASSERT_TRUE(files::atomic_write(target, "0123456789A").has_value());
  EXPECT_FALSE(files::read_capped(target, 10).has_value());
  log::set_quiet(true);
  auto aside = files::keep_aside(target, "cats");
  log::set_quiet(false);
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(aside->filename().string().starts_with("cats.json.corrupt-"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Threads, NamesFitTheKernelsFifteenBytes) {
  for (const char* name : {"tovuna-social-watcher", "tovuna-hot-update", "zuno-webview-trim", "zuno-autostart-sync",
                           "pimbrel-win7-ulw", "some-very-long-thread-name-1"}) {
    auto os = threads::os_name(name);
    EXPECT_LE(os.size(), 15u) << name;
    EXPECT_EQ(os, threads::os_name(name));
  }
  EXPECT_NE(threads::os_name("some-long-reader-1"), threads::os_name("some-long-reader-2"));
  EXPECT_EQ(threads::os_name("short"), "short");
}

// The guards' ticking threads: the first tick waits a period unless asked at once, a stop during
// a wait ends the thread without waiting out the period, and no tick follows a stop.
TEST(Threads, TicksKeepTheirPeriodAndAStopEndsTheWaitAtOnce) {
  using namespace std::chrono;
  for (bool at_once : {false, true}) {
    std::atomic<int> ticks{0};
    auto started = steady_clock::now();
    std::atomic<long long> first_ms{-1};
    std::jthread t([&](std::stop_token st) {
      threads::run_ticks(st, "pimbrel-tick-test", milliseconds(400), at_once, [&] {
        if (ticks++ == 0) first_ms = duration_cast<milliseconds>(steady_clock::now() - started).count();
      });
    });
    ASSERT_TRUE(test_support::run_until([&] { return ticks.load() >= 3; }, seconds(5)));
    if (at_once) EXPECT_LT(first_ms.load(), 300) << "the first tick waited a period";
    else EXPECT_GE(first_ms.load(), 390) << "the first tick did not wait a period";
    auto asked = steady_clock::now();
    t.request_stop();
    t.join();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - asked).count(), 300) << "the stop waited the period out";
    int after = ticks.load();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(ticks.load(), after);
  }
}

// Runs `wait` on a thread of its own, checks that the thread sleeps through 600 ms of nothing,
// then calls `wake` with the thread and answers how many ms the thread took to end after that.
namespace {
long long sleeps_until_woken(const std::function<void(std::stop_token)>& wait,
                             const std::function<void(std::jthread&)>& wake) {
  using namespace std::chrono;
  auto now_ms = [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); };
  std::atomic<long> tid{0};
  std::atomic<long long> ended_ms{-1};
  std::jthread t([&](std::stop_token st) {
    tid = static_cast<long>(::gettid());
    wait(st);
    ended_ms = now_ms();
  });
  EXPECT_TRUE(test_support::run_until([&] { return tid.load() != 0; }));
  std::this_thread::sleep_for(milliseconds(50));
  auto runs_before = test_support::thread_runs(tid.load());
  std::this_thread::sleep_for(milliseconds(600));
  auto runs_after = test_support::thread_runs(tid.load());
  EXPECT_TRUE(runs_before && runs_after);
  if (runs_before && runs_after) EXPECT_LE(*runs_after - *runs_before, 1) << "the waiting thread woke while nothing happened";
  auto asked = now_ms();
  wake(t);
  t.join();
  return ended_ms.load() - asked;
}
}  // namespace

// The slow loops' wait between ticks blocks: it lasts its period when nothing happens, and a
// stop or the quit ends it at once (a quit used to be seen only when the sleep ran out). It does
// not wake in between.
TEST(Threads, TheWaitBetweenTicksEndsAtOnceOnStopOrQuitAndOtherwiseSleeps) {
  using namespace std::chrono;
  auto started = steady_clock::now();
  EXPECT_TRUE(threads::QuitFlag{}.wait({}, milliseconds(120)));
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - started).count(), 115);

  for (bool by_quit : {false, true}) {
    threads::QuitFlag quit;
    std::atomic<bool> full{true};
    long long took = sleeps_until_woken([&](std::stop_token st) { full = quit.wait(st, seconds(20)); },
                                        [&](std::jthread& t) { if (by_quit) quit.set(); else t.request_stop(); });
    EXPECT_FALSE(full.load()) << (by_quit ? "quit" : "stop");
    EXPECT_LT(took, 200) << (by_quit ? "the quit" : "the stop") << " waited the period out";
  }
  // Once quitting, a wait does not start.
  threads::QuitFlag quit;
  quit.set();
  started = steady_clock::now();
  EXPECT_FALSE(quit.wait({}, seconds(5)));
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - started).count(), 100);
}

// A thread resting on an event count sleeps through a quiet stretch, and wakes at once for an
// event, a stop or the quit; an event that came before the wait began (the count it passes is
// older) ends the wait before it sleeps.
TEST(Threads, AWaitOnAnEventCountSleepsUntilTheEventAStopOrTheQuit) {
  using namespace std::chrono;
  enum class By { event, stop, quit };
  for (By by : {By::event, By::stop, By::quit}) {
    threads::QuitFlag quit;
    threads::Wakeup events;
    std::atomic<int> moved{-1};
    long long took = sleeps_until_woken(
        [&](std::stop_token st) { moved = events.wait(st, seconds(20), events.count(), &quit) ? 1 : 0; },
        [&](std::jthread& t) {
          EXPECT_EQ(moved.load(), -1);
          if (by == By::event) events.notify();
          else if (by == By::stop) t.request_stop();
          else quit.set();
        });
    EXPECT_EQ(moved.load(), by == By::event ? 1 : 0);
    EXPECT_LT(took, 200) << int(by) << ": the wake waited the period out";
  }
  threads::Wakeup events;
  std::uint64_t seen = events.count();
  events.notify();
  auto started = steady_clock::now();
  EXPECT_TRUE(events.wait({}, seconds(5), seen, nullptr));
  EXPECT_FALSE(events.wait({}, milliseconds(60), events.count(), nullptr));
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - started).count(), 1000);
}

// A kill during a save left "<store>.tmp-<pid>-<n>" behind for good. At start the program's own
// stale siblings go: only those whose writer is gone; a live writer's and other names stay.
class StaleTempFiles : public test_support::TempDirTest {};
TEST_F(StaleTempFiles, OnlyTheProgramsOwnWhoseWriterIsGoneAreRemoved) {
  namespace fs = std::filesystem;
  struct Name {
    const char* name;
    std::optional<int> writer;
  };
  for (auto [name, writer] : {Name{"settings.json.tmp-123-0", 123}, Name{"cats.json.tmp-9-17", 9},
                              Name{"settings.json.tmp--0", std::nullopt}, Name{".tmp-5-1", std::nullopt},
                              Name{"settings.json.tmp-12x-0", std::nullopt}, Name{"settings.json.tmp-12-", std::nullopt},
                              Name{"notes.tmp-old", std::nullopt}, Name{"settings.json", std::nullopt}})
    EXPECT_EQ(files::stale_temp_writer(name), writer) << name;

  // A writer that has ended: a child that exited and was reaped.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::string dead = fmt::format(".tmp-{}-0", gone), live = fmt::format(".tmp-{}-1", ::getpid());
  fs::create_directories(dir() / "wardrobe");
  fs::create_directories(dir() / "a" / "b");
  const fs::path removed[] = {dir() / ("settings.json" + dead), dir() / "wardrobe" / ("wardrobe.json" + dead)};
  const fs::path kept[] = {dir() / ("settings.json" + live), dir() / "settings.json", dir() / "notes.tmp-old",
                           dir() / "a" / "b" / ("deep.json" + dead)};
  for (const auto& p : removed) std::ofstream(p) << "{";
  for (const auto& p : kept) std::ofstream(p) << "{";
  EXPECT_EQ(files::remove_stale_temp_files(dir()), 2u);
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}
