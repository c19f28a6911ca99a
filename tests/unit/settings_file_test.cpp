#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "commands/bodies_settings.h"
#include "core/log.h"
#include "input/input_hook.h"
#include "settings/hotkeys.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "settings/settings_watcher.h"
#include "counted_dispatch.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::settings;
namespace fs = std::filesystem;

// ---- Shortcut texts ---------------------------------------------------------------------------

TEST(Hotkeys, ShortcutTextTable) {
  struct Case {
    const char* in;
    const char* canonical;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"None", ""},
      {"OFF", ""},
      {"ctrl+shift+h", "Ctrl+Shift+H"},
      {" Control + SHIFT + h ", "Ctrl+Shift+H"},
      {"shift+cmd+H", "Ctrl+Shift+H"},
      {"Alt+Shift+P", "Alt+Shift+P"},
      {"option+shift+keyp", "Alt+Shift+P"},
      {"p+alt+shift+alt", "Alt+Shift+P"},
      {"Ctrl++A", "Ctrl+A"},
      {"P", ""},
      {"f9", "F9"},
      {"scroll", "ScrollLock"},
      {"pause", "Pause"},
      {"ctrl+f05", "Ctrl+F5"},
      {"ctrl+digit7", "Ctrl+7"},
      {"F13", ""},
      {"f0", ""},
      {"Ctrl+F256", ""},
      {"Ctrl+Tab", ""},
      {"Ctrl+A+B", ""},
      {"Ctrl+Shift", ""},
      {"Alt+F+5", ""},
      {"ctrl+alt+shift+\\", "Ctrl+Alt+Shift+Backslash"},
      {"Ctrl+~", "Ctrl+Backquote"},
      {"ctrl+pgdn", "Ctrl+PageDown"},
      {"Alt+,", "Alt+Comma"},
  };
  for (const auto& c : cases) {
    std::string once = hotkeys::normalize_shortcut(c.in);
    EXPECT_EQ(once, c.canonical) << c.in;
    EXPECT_EQ(hotkeys::normalize_shortcut(once), once) << c.in;
    EXPECT_EQ(hotkeys::parse_hotkey_code(c.in), hotkeys::parse_hotkey_code(once)) << c.in;
    EXPECT_EQ(hotkeys::parse_hotkey_code(c.in) == 0, once.empty()) << c.in;
  }
}

TEST(Hotkeys, CodePacking) {
  using namespace hotkeys;
  struct Case {
    const char* text;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"Alt+Shift+P", valid_bit | alt_bit | shift_bit | 0x50},
      {"F9", valid_bit | 0x78},
      {"Ctrl+Alt+Shift+Backslash", valid_bit | ctrl_bit | alt_bit | shift_bit | 0xDC},
      {"Ctrl+F12", valid_bit | ctrl_bit | 0x7B},
      {"Shift+0", valid_bit | shift_bit | 0x30},
      {"ScrollLock", valid_bit | 0x91},
      {"Ctrl+Space", valid_bit | ctrl_bit | 0x20},
      {"off", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hotkey_code(c.text), c.code) << c.text;
}

// ---- The file ---------------------------------------------------------------------------------

class SettingsFileTest : public test_support::TempDirTest {
protected:
  fs::path path() const { return dir() / "profile" / "settings.json"; }
  void write(const std::string& text) {
    fs::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << text;
  }
  std::vector<fs::path> listing() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(path().parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndTheFirstSaveCreatesIt) {
  SettingsFile file(path());
  EXPECT_EQ(file.load(), default_settings());
  EXPECT_FALSE(fs::exists(path().parent_path()));
  auto saved = file.update([](AppSettings& s) { s.scale = 0.8; });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(test_support::read(path()), settings_to_pretty_text(*saved));
  EXPECT_EQ(read_settings_file(path()).settings.scale, 0.8);
  EXPECT_EQ(listing(), (std::vector<fs::path>{"settings.json", "settings.json.lock"}));  // no temporary left
}

TEST_F(SettingsFileTest, UnreadableFilesLoadAsDefaults) {
  const std::string good = settings_to_pretty_text(default_settings());
  const std::string cases[] = {
      "{\"alwaysOnTop\":true}",   // a required member missing
      good + "x",                 // trailing text
      good.substr(0, 40),         // cut short
      "{\"alwaysOnTop\":true,\"clickThroughLocked\":false,\"showKeyBubbles\":true,\"soundEnabled\":true,\"language\":\"\xff\"}",
  };
  for (const auto& text : cases) {
    write(text);
    auto loaded = read_settings_file(path());
    EXPECT_EQ(loaded.state, FileState::damaged) << text;
    EXPECT_EQ(loaded.settings, default_settings()) << text;
  }
}

TEST_F(SettingsFileTest, LoadNormalisesLikeTheFileRulesSay) {
  write(R"({"alwaysOnTop":false,"clickThroughLocked":false,"showKeyBubbles":true,"soundEnabled":true,)"
        R"("renderMode":"2d","catBreed":"rarov","fpsCap":45,"obsPort":0,"keyboardOrientation":"Viewer"})");
  ::setenv("TOVUNA_PROFILE_DIR", path().parent_path().c_str(), 1);
  AppSettings s = load_settings();
  ::unsetenv("TOVUNA_PROFILE_DIR");
  EXPECT_FALSE(s.always_on_top);
  EXPECT_EQ(s.cat_breed, "ragdoll");
  EXPECT_EQ(s.fps_cap, 0);
  EXPECT_EQ(s.obs_port, 0);  // the file's ports are left as written
  EXPECT_EQ(s.keyboard_orientation, "Viewer");
}

TEST_F(SettingsFileTest, DamagedFileIsKeptAsideNotOverwritten) {
  const std::string damaged = "{\"alwaysOnTop\": tru";
  write(damaged);
  EXPECT_EQ(read_settings_file(path()).state, FileState::damaged);
  EXPECT_EQ(test_support::read(path()), damaged);  // reading alone never writes
  SettingsFile file(path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(file.load(), default_settings());  // the start: defaults, and the file is moved aside at once
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[pimbrel] settings: unreadable settings.json kept as settings.json.corrupt-"), std::string::npos)
      << said;
  auto saved = file.update([](AppSettings& s) { s.sound_muted = true; });
  ASSERT_TRUE(saved.has_value());
  std::vector<fs::path> asides;
  for (const auto& name : listing())
    if (name.string().starts_with("settings.json.corrupt-")) asides.push_back(path().parent_path() / name);
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(test_support::read(asides[0]), damaged);
  EXPECT_TRUE(read_settings_file(path()).settings.sound_muted);
}

// Regression: one interrupted edit cost every setting at the next start. The running pet kept its
// record but never wrote it back, so the next start moved the damaged file aside and came up on
// the defaults. Once that same damaged file has stayed as it is, or at quit, the running record
// is written over it; a writer still between its steps is left alone.
TEST_F(SettingsFileTest, AnUnreadableFileThatStaysSoGetsTheRunningRecord) {
  constexpr auto settle = std::chrono::milliseconds(300);
  AppSettings running;
  running.scale = 0.8;
  running.cat_breed = "black";
  SettingsFile file(path(), settle);
  file.load();
  ASSERT_TRUE(file.update([&](AppSettings& s) { s = running; }).has_value());
  const std::string good = settings_to_pretty_text(running);
  auto asides = [&] {
    std::vector<std::string> texts;
    for (const auto& name : listing())
      if (name.string().starts_with("settings.json.corrupt-")) texts.push_back(test_support::read(path().parent_path() / name));
    return texts;
  };

  // Half a file: kept aside, looked at again after the settle time, then written over.
  const std::string half = good.substr(0, good.size() / 2);
  write(half);
  testing::internal::CaptureStderr();
  auto first = file.reload();
  EXPECT_TRUE(first.unreadable);
  ASSERT_TRUE(first.look_again.has_value());
  EXPECT_EQ(*first.look_again, settle);
  auto soon = file.reload();  // the cat store changed meanwhile: too early to write
  ASSERT_TRUE(soon.look_again.has_value());
  EXPECT_LE(*soon.look_again, settle);
  EXPECT_EQ(test_support::read(path()), half);
  std::this_thread::sleep_for(settle);
  auto late = file.reload();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(late.look_again.has_value());
  EXPECT_EQ(read_settings_file(path()).state, FileState::loaded);
  EXPECT_EQ(read_settings_file(path()).settings, running);
  EXPECT_EQ(asides(), std::vector<std::string>{half});
  EXPECT_NE(said.find("[pimbrel] settings: settings.json stayed unreadable: the running settings were written over it"),
            std::string::npos) << said;

  // An editor's two steps (empty, then the whole text) within the settle time: its text wins.
  AppSettings edited = running;
  edited.scale = 0.5;
  write("");
  EXPECT_TRUE(file.reload().look_again.has_value());
  write(settings_to_pretty_text(edited));
  auto second = file.reload();
  EXPECT_FALSE(second.unreadable);
  EXPECT_EQ(file.current(), edited);
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(file.reload().new_settings, edited);
  EXPECT_EQ(read_settings_file(path()).settings, edited);

  // At quit: a damaged file seen or not seen yet gets the running record; a readable one is not
  // touched.
  EXPECT_FALSE(file.save_over_unreadable());
  for (bool seen : {true, false}) {
    for (const auto& name : listing())
      if (name.string().starts_with("settings.json.corrupt-")) fs::remove(path().parent_path() / name);
    write("{\"scale\": 0.");
    if (seen) EXPECT_TRUE(file.reload().unreadable);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(file.save_over_unreadable()) << seen;
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_settings_file(path()).settings, edited) << seen;
    EXPECT_EQ(asides(), std::vector<std::string>{"{\"scale\": 0."}) << seen;
    EXPECT_NE(said.find("settings.json was unreadable at quit: the running settings were written over it"), std::string::npos) << said;
  }
}

// Regression: a valid file holding only the key a user cares about ({"scale": 0.8}) was called
// "unreadable". It is still refused (a file must hold the four required keys; the others may be
// left out), and the log says which keys it lacks.
TEST_F(SettingsFileTest, APartialFileIsToldWhichKeysItLacks) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {R"({"scale": 0.8})", "lacks the required keys alwaysOnTop, clickThroughLocked, showKeyBubbles, soundEnabled"},
      {R"({"scale": 0.8, "alwaysOnTop": true, "showKeyBubbles": true})", "lacks the required keys clickThroughLocked, soundEnabled"},
      {R"({"alwaysOnTop": true, "clickThroughLocked": false, "showKeyBubbles": true})", "lacks the required key soundEnabled ("},
      {R"({"alwaysOnTop": true, "clickThroughLocked": false, "showKeyBubbles": true, "soundEnabled": "yes"})", "is unreadable"},
      {R"({"scale": 0.8)", "is unreadable"},
  };
  SettingsFile file(path());
  file.load();
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_NE(read_settings_file(path()).why.find(c.says), std::string::npos) << c.text << ": " << read_settings_file(path()).why;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(file.reload().unreadable);
    std::string said = testing::internal::GetCapturedStderr();
    if (std::string_view(c.says) != "is unreadable")
      EXPECT_NE(said.find(std::string("[pimbrel] settings: the change of settings.json ") + c.says), std::string::npos) << said;
    EXPECT_NE(said.find("the running settings stay"), std::string::npos) << said;
  }
  // At the start, too, the line says why the defaults are used.
  write(R"({"scale": 0.8})");
  testing::internal::CaptureStderr();
  SettingsFile(path()).load();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings.json lacks the required keys alwaysOnTop"), std::string::npos) << said;
  EXPECT_NE(said.find("starting on the defaults"), std::string::npos) << said;
}

TEST_F(SettingsFileTest, ByteOrderMarkIsSkipped) {
  AppSettings s;
  s.language = "de-DE";
  write("\xEF\xBB\xBF" + settings_to_pretty_text(s));
  EXPECT_EQ(read_settings_file(path()).settings.language, "de-DE");
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFileAndIsReported) {
  SettingsFile file(path());
  ASSERT_TRUE(file.update([](AppSettings& s) { s.scale = 0.5; }).has_value());
  fs::permissions(path().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = file.update([](AppSettings& s) { s.scale = 0.9; });
  fs::permissions(path().parent_path(), fs::perms::owner_all);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("设置保存失败："));
  EXPECT_EQ(read_settings_file(path()).settings.scale, 0.5);
  EXPECT_EQ(file.current().scale, 0.5);  // memory follows the disk
}

TEST_F(SettingsFileTest, UpdatesFromManyThreadsAllSurvive) {
  SettingsFile one(path()), other(path());  // two stores on one file, as two processes would have
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      SettingsFile& f = i % 2 ? one : other;
      for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(f.update([&](AppSettings& s) { s.tail_key_ids.push_back(fmt::format("t{}n{}", i, n)); }).has_value());
    });
  threads.clear();
  EXPECT_EQ(read_settings_file(path()).settings.tail_key_ids.size(), 4u + 80u);
}

// An editor (another process, saving as editors do: a whole new file renamed over the old) saves
// while the program is saving its own changes one after another: the editor's change is never
// written over with the copy the program read before it.
TEST_F(SettingsFileTest, AnEditorsSaveDuringTheProgramsSavesIsKept) {
  constexpr int trials = 12;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    SettingsFile file(path());
    ASSERT_TRUE(file.update([](AppSettings& s) { s.sound_muted = false; s.tail_key_ids.clear(); }).has_value());
    const std::string before = test_support::read(path());
    const std::string edited = [&] {
      std::string t = before;
      auto at = t.find("\"soundMuted\": false");
      EXPECT_NE(at, std::string::npos);
      return at == std::string::npos ? t : t.replace(at, 19, "\"soundMuted\": true");
    }();
    test_support::OutsideSave editor(path(), edited, 500 + 700 * trial);  // somewhere inside the program's saves
    editor.go();
    for (int n = 0; n < 20; ++n)
      ASSERT_TRUE(file.update([&](AppSettings& s) { s.tail_key_ids = {fmt::format("n{}", n)}; }).has_value());
    ASSERT_TRUE(editor.saved());
    ASSERT_TRUE(file.update([](AppSettings& s) { s.scale = 0.8; }).has_value());
    AppSettings now = read_settings_file(path()).settings;
    EXPECT_TRUE(now.sound_muted) << "the editor's change was written over";
    EXPECT_EQ(now.tail_key_ids, std::vector<std::string>{"n19"});
  }
}

TEST_F(SettingsFileTest, WatcherRunsAGroupOnceForAnOutsideChange) {
  fs::create_directories(path().parent_path());
  fs::path cats = path().parent_path() / "cats.json";
  std::atomic<int> reloads{0}, other{0};
  ConfigWatcher watcher;
  watcher.add(path(), settings_reload_group, [&] { ++reloads; });
  watcher.add(cats, settings_reload_group, [&] { ++reloads; });
  watcher.add(dir() / "elsewhere" / "other.json", "", [&] { ++other; });
  watcher.start();
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_settings_to(path(), default_settings()).has_value());
  ASSERT_TRUE(test_support::run_until([&] { return reloads.load() == 1; }));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(2)) << "noticed after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // Both files of the group at once: one run.
  ASSERT_TRUE(save_settings_to(path(), default_settings()).has_value());
  std::ofstream(cats) << "[]";
  ASSERT_TRUE(test_support::run_until([&] { return reloads.load() >= 2; }));
  // A folder that appears later is still noticed (by the period).
  fs::create_directories(dir() / "elsewhere");
  std::ofstream(dir() / "elsewhere" / "other.json") << "{}";
  EXPECT_TRUE(test_support::run_until([&] { return other.load() == 1; }));
  watcher.stop();
  EXPECT_LE(reloads.load(), 3);
}

// With every folder watched the watcher thread sleeps until inotify tells of a change (it used
// to look every 400 ms all day); a change is still seen at once, a file added after the start is
// watched as well, a folder moved away and back is watched again, and the stop ends it.
TEST_F(SettingsFileTest, WatcherLooksAgainWhenAsked) {
  write("{}");
  ConfigWatcher watcher;
  std::atomic<int> runs{0};
  watcher.add(path(), settings_reload_group, [&] { ++runs; });
  watcher.start();
  auto begin = std::chrono::steady_clock::now();
  watcher.look_again(path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(test_support::run_until([&] { return runs.load() == 1; }, std::chrono::seconds(3)));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(runs.load(), 1) << "once per ask";
}

TEST_F(SettingsFileTest, WatcherSleepsUntilAFileChanges) {
  fs::create_directories(path().parent_path());
  std::atomic<int> reloads{0}, later{0};
  ConfigWatcher watcher;
  watcher.add(path(), settings_reload_group, [&] { ++reloads; });
  watcher.start();
  std::optional<long> tid;
  ASSERT_TRUE(test_support::run_until([&] { return (tid = test_support::thread_named("pimbrel-con~tch")).has_value(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto before = test_support::thread_runs(*tid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto after = test_support::thread_runs(*tid);
  ASSERT_TRUE(before && after);
  EXPECT_LE(*after - *before, 1) << "wake-ups in 1 s with no file changed";

  // The wake-up count above shows the thread does not poll; these bounds only say the change is
  // taken up promptly, with room for a loaded machine (a run beside a full build took 660 ms).
  constexpr auto prompt = std::chrono::milliseconds(1500);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_settings_to(path(), default_settings()).has_value());
  ASSERT_TRUE(test_support::run_until([&] { return reloads.load() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, prompt);

  fs::create_directories(dir() / "later");
  watcher.add(dir() / "later" / "other.json", "", [&] { ++later; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(dir() / "later" / "other.json") << "{}";
  begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(test_support::run_until([&] { return later.load() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, prompt);

  // The folder moved away and a new one put in its place: the path is watched again.
  fs::rename(dir() / "later", dir() / "moved");
  fs::create_directories(dir() / "later");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::ofstream(dir() / "later" / "other.json") << "{\"again\": true}";
  EXPECT_TRUE(test_support::run_until([&] { return later.load() >= 3; }, std::chrono::seconds(3)))
      << later.load() << " runs (the move is one change, the new file another)";

  begin = std::chrono::steady_clock::now();
  watcher.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150));
}

// ---- Re-applying ------------------------------------------------------------------------------

class SettingsServiceTest : public SettingsFileTest {
protected:
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, Json>> events;
  std::mutex mutex;
  bool main_exists = true, live_exists = false;
  std::optional<platform::Point> resize_to = platform::Point{10, 20};
  bool run_key_ok = true;
  std::unique_ptr<SettingsFile> file;
  std::unique_ptr<SettingsService> service;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  SettingsAppliers recording() {
    SettingsAppliers a;
    a.cat_id_exists = [](std::string_view id) { return id != "nobody"; };
    a.imported_skin_needs_3d = [](std::string_view id) { return id == "glb-skin"; };
    a.wardrobe_follow = [this](const std::string& breed, const std::string& mode, bool changed) -> std::optional<Json> {
      note(fmt::format("wardrobe_follow {} {} {}", breed, mode, changed));
      return Json{{"activeSkin", breed}};
    };
    a.list_all_cats = [this] { note("list_all_cats"); return Json::array({"black"}); };
    a.cancel_handover_stage = [this] { note("cancel_handover_stage"); };
    a.ensure_pet_window_width = [this] { note("ensure_pet_window_width"); };
    a.set_pet_visible = [this](bool v) { note(fmt::format("set_pet_visible {}", v)); };
    a.apply_always_on_top = [this](bool v) { note(fmt::format("apply_always_on_top {}", v)); };
    a.resize_pet_window = [this](const std::string& layout, double scale) {
      note(fmt::format("resize_pet_window {} {}", layout, scale));
      return resize_to;
    };
    a.refresh_tray_menu = [this] { note("refresh_tray_menu"); };
    a.sync_tray_menu_checks = [this](const AppSettings&) { note("sync_tray_menu_checks"); };
    a.reapply_display_choice = [this] { note("reapply_display_choice"); };
    a.reposition_wardrobe_window = [this] { note("reposition_wardrobe_window"); };
    a.window_exists = [this](std::string_view label) { return label == "main" ? main_exists : label == "live" ? live_exists : false; };
    a.set_expression_hotkeys = [this](bool v) { note(fmt::format("set_expression_hotkeys {}", v)); };
    a.set_mcp_switch = [this](bool v) { note(fmt::format("set_mcp_switch {}", v)); };
    a.sync_obs_server = [this](bool on, std::uint16_t port) { note(fmt::format("sync_obs_server {} {}", on, port)); };
    a.sync_live_capture_window = [this](bool on, const std::string& l) { note(fmt::format("sync_live {} {}", on, l)); };
    a.sync_profile_breed = [this](const std::string& b) { note("sync_profile_breed " + b); };
    a.set_run_key_autostart = [this](bool on) -> Result<void> {
      note(fmt::format("set_run_key_autostart {}", on));
      if (!run_key_ok) return fail("denied");
      return {};
    };
    return a;
  }
  void SetUp() override {
    SettingsFileTest::SetUp();
    file = std::make_unique<SettingsFile>(path());
    file->load();
    service = std::make_unique<SettingsService>(*file, recording(), [this](std::string_view e, const Json& p) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(e), p);
    });
  }
  AppSettings apply(AppSettings patch) {
    calls.clear();
    events.clear();
    auto r = service->update(std::move(patch));
    EXPECT_TRUE(r.has_value());
    return r.value_or(AppSettings{});
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.first);
    return names;
  }
};

TEST_F(SettingsServiceTest, UnchangedRecordStillStoresBroadcastsAndSyncsTheAlwaysSteps) {
  AppSettings stored = apply(default_settings());
  EXPECT_EQ(stored, default_settings());
  EXPECT_EQ(calls, (std::vector<std::string>{"set_mcp_switch false", "set_expression_hotkeys true",
                                             "sync_obs_server false 27521", "sync_tray_menu_checks"}));
  EXPECT_EQ(event_names(), std::vector<std::string>{"zuno-settings"});
  EXPECT_TRUE(fs::exists(path()));
}

TEST_F(SettingsServiceTest, ChangedRecordRunsTheStepsInOrder) {
  AppSettings p;
  p.cat_breed = " Calico ";
  p.render_mode = "3D";
  p.scale = 0.8;
  p.always_on_top = false;
  p.zam_bo_handover = false;
  p.autostart = true;
  p.live_capture_enabled = true;
  p.obs_enabled = true;
  p.obs_hide_pet = true;
  p.obs_port = 0;
  p.mcp_port = 0;
  p.boss_hotkey = "ctrl+alt+b";
  p.x = 999;
  p.windows_display_id = "display-2";
  AppSettings s = apply(p);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "cancel_handover_stage",
                       "ensure_pet_window_width",
                       "set_run_key_autostart true",
                       "set_mcp_switch false",
                       "set_expression_hotkeys true",
                       "sync_obs_server true 27421",
                       "set_pet_visible false",
                       "apply_always_on_top false",
                       "resize_pet_window 65 0.8",
                       "sync_profile_breed calico",
                       "wardrobe_follow calico 3d true",
                       "sync_live true 65",
                       "refresh_tray_menu",
                       "reposition_wardrobe_window",
                   }));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"zuno-wardrobe", "zuno-settings"}));
  EXPECT_EQ(s.cat_breed, "calico");
  EXPECT_EQ(s.mcp_port, 27520);  // 0 means the agent server's default everywhere
  EXPECT_EQ(s.obs_port, 27421);
  EXPECT_EQ(s.x, 10);  // the resize's position, not the patch's
  EXPECT_EQ(s.y, 20);
  EXPECT_FALSE(s.windows_display_id.has_value());  // the display choice is not this command's
  EXPECT_TRUE(s.autostart);
  EXPECT_EQ(s.boss_hotkey, "Ctrl+Alt+B");
  EXPECT_EQ(read_settings_file(path()).settings, s);
  EXPECT_EQ(events.back().second, write_app_settings_value(s));
}

TEST_F(SettingsServiceTest, RulesThatReadOtherFieldsOrTheStore) {
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> patch;
    std::function<void(const AppSettings&)> check;
  };
  const Case cases[] = {
      {"unknown_cat_is_black", [](AppSettings& p) { p.cat_breed = "nobody"; }, [](const AppSettings& s) { EXPECT_EQ(s.cat_breed, "black"); }},
      {"rarov_in_2d_is_black", [](AppSettings& p) { p.cat_breed = "rarov"; }, [](const AppSettings& s) { EXPECT_EQ(s.cat_breed, "black"); }},
      {"rarov_in_3d_stays", [](AppSettings& p) { p.cat_breed = "rarov"; p.render_mode = "3d"; },
       [](const AppSettings& s) { EXPECT_EQ(s.cat_breed, "rarov"); }},
      {"hide_flags_need_their_switch", [](AppSettings& p) { p.obs_hide_pet = true; p.live_hide_pet = true; },
       [](const AppSettings& s) { EXPECT_FALSE(s.obs_hide_pet || s.live_hide_pet); }},
      {"fps_45_is_0", [](AppSettings& p) { p.fps_cap = 45; }, [](const AppSettings& s) { EXPECT_EQ(s.fps_cap, 0); }},
      {"admin_autostart_not_here", [](AppSettings& p) { p.autostart = true; p.autostart_admin = true; },
       [](const AppSettings& s) { EXPECT_FALSE(s.autostart || s.autostart_admin); }},
      {"small_scale_change_keeps_position", [](AppSettings& p) { p.scale = 0.444; p.x = 5; },
       [](const AppSettings& s) { EXPECT_FALSE(s.x.has_value()); }},
  };
  for (const auto& c : cases) {
    AppSettings p;
    c.patch(p);
    SCOPED_TRACE(c.name);
    c.check(apply(p));
    apply(default_settings());
  }
}

TEST_F(SettingsServiceTest, FailedRunKeyWriteKeepsThePreviousValue) {
  run_key_ok = false;
  AppSettings p;
  p.autostart = true;
  EXPECT_FALSE(apply(p).autostart);
}

TEST_F(SettingsServiceTest, BreedSwitchBetween3dCatsKeepsTheHandoverStage) {
  AppSettings p;
  p.render_mode = "3d";
  p.cat_breed = "calico";
  apply(p);
  p.cat_breed = "tuxedo";
  apply(p);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancel_handover_stage"), 0);
  p.cat_breed = "pelunar";
  apply(p);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancel_handover_stage"), 1);
}

TEST_F(SettingsServiceTest, OutsideWriteIsReloadedReappliedAndBroadcast) {
  ConfigWatcher watcher;
  watcher.add(path(), settings_reload_group, [this] { service->reload_from_disk(); });
  watcher.start();
  AppSettings outside;
  outside.scale = 0.9;
  outside.windows_display_id = "display-2";
  outside.cat_breed = "tuxedo";
  ASSERT_TRUE(save_settings_to(path(), outside).has_value());
  ASSERT_TRUE(test_support::run_until([&] {
    std::lock_guard lock(mutex);
    return !events.empty();
  }));
  watcher.stop();
  EXPECT_EQ(service->current(), outside);
  std::lock_guard lock(mutex);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"zuno-cats", "zuno-wardrobe", "zuno-settings"}));
  EXPECT_EQ(events.back().second, write_app_settings_value(outside));
  for (const char* step : {"list_all_cats", "wardrobe_follow tuxedo 2d true", "reapply_display_choice", "resize_pet_window 65 0.9"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), step), calls.end()) << step;
}

// Regression: an outside write that did not read (an editor's first step, a truncated file) put
// the defaults in place of the running settings and re-applied them to the pet.
TEST_F(SettingsServiceTest, UnreadableOutsideWriteKeepsTheRunningSettings) {
  AppSettings running;
  running.scale = 0.8;
  running.always_on_top = false;
  running.obs_enabled = true;
  running.obs_hide_pet = true;
  running = apply(running);
  const std::string good = settings_to_pretty_text(running);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"emptied_first_step", ""},
      {"syntax_error", "{\"alwaysOnTop\": tru"},
      {"not_utf8", "{\"language\":\"\xff\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : listing())
      if (name.string().starts_with("settings.json.corrupt-")) fs::remove(path().parent_path() / name);
    write(c.text);
    calls.clear();
    events.clear();
    testing::internal::CaptureStderr();
    service->reload_from_disk();
    service->reload_from_disk();  // the same damaged file seen again (cats.json changed): no second copy
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(service->current(), running);
    EXPECT_EQ(calls, (std::vector<std::string>{"list_all_cats", "list_all_cats"})) << "nothing re-applied";
    EXPECT_EQ(event_names(), (std::vector<std::string>{"zuno-cats", "zuno-cats"})) << "no zuno-settings";
    EXPECT_EQ(test_support::read(path()), c.text) << "left where its writer may still be writing";
    std::vector<fs::path> asides;
    for (const auto& name : listing())
      if (name.string().starts_with("settings.json.corrupt-")) asides.push_back(path().parent_path() / name);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(test_support::read(asides[0]), c.text);
    EXPECT_NE(said.find("[pimbrel] settings: unreadable change of settings.json kept as " +
                        asides[0].filename().string()), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    // The next save replaces the damaged file without copying it a second time.
    AppSettings louder = running;
    louder.sound_volume = 0.3;
    EXPECT_EQ(apply(louder).sound_volume, 0.3);
    EXPECT_EQ(read_settings_file(path()).settings, service->current());
    std::size_t copies = 0;
    for (const auto& name : listing()) copies += name.string().starts_with("settings.json.corrupt-");
    EXPECT_EQ(copies, 1u);
    running = service->current();
  }

  // The writer's second step reads, and is applied as any outside change is.
  AppSettings edited = running;
  edited.scale = 0.6;
  write("");
  service->reload_from_disk();
  write(settings_to_pretty_text(edited));
  calls.clear();
  service->reload_from_disk();
  EXPECT_EQ(service->current(), edited);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "resize_pet_window 65 0.6"), calls.end());

  // A deleted file is no damage: the running settings become the defaults.
  fs::remove(path());
  service->reload_from_disk();
  EXPECT_EQ(service->current(), default_settings());
}

// Regression: the expression-hotkeys switch and the pause guard were never connected to the
// settings, so turning the hotkeys off did nothing and a streaming change showed a paused pet.
TEST_F(SettingsServiceTest, InputFlagsFollowTheSettingsAndThePauseGuard) {
  std::atomic<bool> expression{true}, paused{false};
  AppSettings start;
  start.expression_hotkeys = false;
  SettingsAppliers a = recording();
  connect_input_flags(a, start, expression, paused);
  EXPECT_FALSE(expression.load()) << "the start's value";
  service = std::make_unique<SettingsService>(*file, std::move(a), [this](std::string_view e, const Json& p) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(e), p);
  });

  struct Case {
    const char* name;
    bool from_file;  // an outside write reloaded, or the settings page's update
    bool pause;
    bool hotkeys;
    bool hide;  // obsEnabled and obsHidePet
    std::vector<std::string> visibility;  // set_pet_visible calls
  };
  const Case cases[] = {
      {"update_hides_while_running", false, false, false, true, {"set_pet_visible false"}},
      {"update_shows_while_running", false, false, true, false, {"set_pet_visible true"}},
      {"update_hide_while_paused", false, true, false, true, {}},
      {"update_unhide_while_paused", false, true, true, false, {}},
      {"reload_hides_while_running", true, false, false, true, {"set_pet_visible false"}},
      {"reload_unhide_while_paused", true, true, true, false, {}},
      {"reload_hide_while_paused", true, true, false, true, {}},
      {"reload_shows_while_running", true, false, true, false, {"set_pet_visible true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paused = c.pause;
    AppSettings next = service->current();
    next.expression_hotkeys = c.hotkeys;
    next.obs_enabled = c.hide;
    next.obs_hide_pet = c.hide;
    calls.clear();
    if (c.from_file) {
      ASSERT_TRUE(save_settings_to(path(), next).has_value());
      service->reload_from_disk();
    } else {
      ASSERT_TRUE(service->update(next).has_value());
    }
    EXPECT_EQ(expression.load(), c.hotkeys);
    std::vector<std::string> shown;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(shown),
                 [](const std::string& call) { return call.starts_with("set_pet_visible"); });
    EXPECT_EQ(shown, c.visibility);
  }
}

// Which appliers a change of each field runs on each road: the settings page's update and the
// reload of an outside write. An effect wired into one road and forgotten on the other shows up
// as a row whose two columns differ where they should not.
TEST_F(SettingsServiceTest, EachChangedFieldRunsItsAppliersOnBothRoads) {
  input_hook::HotkeyCodes codes;
  SettingsAppliers a = recording();
  a.hotkey_codes = &codes;
  a.take_presentation_guard_hidden = [this] { note("take_presentation_guard_hidden"); return true; };
  service = std::make_unique<SettingsService>(*file, std::move(a), [this](std::string_view e, const Json& p) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(e), p);
  });
  using Names = std::set<std::string>;
  // What runs whatever changed: the update cancels the hand-over stage for any change and moves
  // the tray's check marks unless it rebuilds the menu; the reload reads the cats and syncs and
  // rebuilds the tray every time.
  const Names update_always{"cancel_handover_stage", "set_mcp_switch", "set_expression_hotkeys", "sync_obs_server"};
  const Names reload_always{"list_all_cats",   "set_mcp_switch",        "set_expression_hotkeys",
                            "sync_obs_server", "sync_tray_menu_checks", "refresh_tray_menu"};
  struct Case {
    const char* field;
    std::function<void(AppSettings&)> base;  // the record both roads start from: the defaults and this
    std::function<void(AppSettings&)> change;
    Names update, reload;  // beyond what runs always ("pause" etc.: that shortcut's code moved)
  };
  const auto none = [](AppSettings&) {};
  const Case cases[] = {
      {"x", none, [](AppSettings& s) { s.x = 5; }, {}, {}},
      {"y", none, [](AppSettings& s) { s.y = 5; }, {}, {}},
      {"windowsDisplayId", none, [](AppSettings& s) { s.windows_display_id = "display-2"; }, {}, {"reapply_display_choice"}},
      {"scale", none, [](AppSettings& s) { s.scale = 0.8; }, {"resize_pet_window", "reposition_wardrobe_window"}, {"resize_pet_window"}},
      // Between the two roads' steps: a page's slider step resizes, a hand edit this small does not.
      {"scale by 0.007", none, [](AppSettings& s) { s.scale = 0.447; }, {"resize_pet_window", "reposition_wardrobe_window"}, {}},
      {"opacity", none, [](AppSettings& s) { s.opacity = 0.5; }, {}, {}},
      {"alwaysOnTop", none, [](AppSettings& s) { s.always_on_top = false; }, {"apply_always_on_top"}, {"apply_always_on_top"}},
      {"yieldOnFullscreen", none, [](AppSettings& s) { s.yield_on_fullscreen = true; }, {"apply_always_on_top"}, {"apply_always_on_top"}},
      {"clickThroughLocked", none, [](AppSettings& s) { s.click_through_locked = true; }, {}, {}},
      {"showKeyBubbles", none, [](AppSettings& s) { s.show_key_bubbles = false; }, {}, {}},
      {"soundEnabled", none, [](AppSettings& s) { s.sound_enabled = false; }, {}, {}},
      {"idlePurrEnabled", none, [](AppSettings& s) { s.idle_purr_enabled = true; }, {}, {}},
      {"typingSoundEnabled", none, [](AppSettings& s) { s.typing_sound_enabled = false; }, {}, {}},
      {"soundVolume", none, [](AppSettings& s) { s.sound_volume = 0.5; }, {}, {}},
      {"soundMuted", none, [](AppSettings& s) { s.sound_muted = true; }, {}, {}},
      {"expressionHotkeys", none, [](AppSettings& s) { s.expression_hotkeys = false; }, {}, {}},
      {"pauseHotkey", none, [](AppSettings& s) { s.pause_hotkey = "Ctrl+Alt+P"; }, {"pause", "refresh_tray_menu"}, {"pause"}},
      {"bossHotkey", none, [](AppSettings& s) { s.boss_hotkey = "Ctrl+Alt+B"; }, {"boss"}, {"boss"}},
      {"autoHideOnMeeting", none, [](AppSettings& s) { s.auto_hide_on_meeting = false; },
       {"take_presentation_guard_hidden", "set_pet_visible"}, {}},
      {"clipboardCompressHotkey", none, [](AppSettings& s) { s.clipboard_compress_hotkey = "Ctrl+Alt+C"; }, {"clipboard"}, {"clipboard"}},
      {"autostart", none, [](AppSettings& s) { s.autostart = true; }, {"set_run_key_autostart"}, {}},
      // The elevated start is the autostart commands' alone: the update puts it back.
      {"autostartAdmin", none, [](AppSettings& s) { s.autostart_admin = true; }, {}, {}},
      {"catBreed", none, [](AppSettings& s) { s.cat_breed = "calico"; }, {"sync_profile_breed", "wardrobe_follow"}, {"wardrobe_follow"}},
      {"zamBoHandover", none, [](AppSettings& s) { s.zam_bo_handover = false; }, {"ensure_pet_window_width"}, {}},
      {"mcpEnabled", none, [](AppSettings& s) { s.mcp_enabled = true; }, {}, {}},
      {"mcpPort", none, [](AppSettings& s) { s.mcp_port = 28001; }, {}, {}},
      {"keyboardLayout", none, [](AppSettings& s) { s.keyboard_layout = "108"; }, {"resize_pet_window", "reposition_wardrobe_window"},
       {"resize_pet_window"}},
      {"keyboardLayout with the live window on", [](AppSettings& s) { s.live_capture_enabled = true; },
       [](AppSettings& s) { s.keyboard_layout = "108"; }, {"resize_pet_window", "reposition_wardrobe_window", "sync_live"},
       {"resize_pet_window", "sync_live"}},
      {"trackpadEnabled", none, [](AppSettings& s) { s.trackpad_enabled = true; }, {}, {}},
      {"whiteKeyboard", none, [](AppSettings& s) { s.white_keyboard = false; }, {}, {}},
      {"keyboardOrientation", none, [](AppSettings& s) { s.keyboard_orientation = "viewer"; }, {}, {}},
      {"privacyPasswordGuard", none, [](AppSettings& s) { s.privacy_password_guard = false; }, {}, {}},
      {"tailKeyMode", none, [](AppSettings& s) { s.tail_key_mode = "edge"; }, {}, {}},
      {"tailKeyIds", none, [](AppSettings& s) { s.tail_key_ids = {"enter"}; }, {}, {}},
      {"obsEnabled", none, [](AppSettings& s) { s.obs_enabled = true; }, {}, {}},
      {"obsPort", none, [](AppSettings& s) { s.obs_port = 28002; }, {}, {}},
      {"obsHidePet", [](AppSettings& s) { s.obs_enabled = true; }, [](AppSettings& s) { s.obs_hide_pet = true; },
       {"set_pet_visible"}, {"set_pet_visible"}},
      {"obsEyeAnchor", none, [](AppSettings& s) { s.obs_eye_anchor = "top-left"; }, {}, {}},
      {"liveCaptureEnabled", none, [](AppSettings& s) { s.live_capture_enabled = true; }, {"sync_live"}, {"sync_live"}},
      {"liveChromaColor", none, [](AppSettings& s) { s.live_chroma_color = "green"; }, {}, {}},
      // With the live window on and not open, both roads open it whatever else changed.
      {"liveHidePet", [](AppSettings& s) { s.live_capture_enabled = true; }, [](AppSettings& s) { s.live_hide_pet = true; },
       {"set_pet_visible", "sync_live"}, {"set_pet_visible", "sync_live"}},
      {"renderMode", none, [](AppSettings& s) { s.render_mode = "3d"; }, {"wardrobe_follow", "refresh_tray_menu"}, {"wardrobe_follow"}},
      {"collarColor", none, [](AppSettings& s) { s.collar_color = "red"; }, {}, {}},
      {"catNameTags", none, [](AppSettings& s) { s.cat_name_tags["black"] = {false, "Mo", "gold"}; }, {}, {}},
      {"headphoneMode", none, [](AppSettings& s) { s.headphone_mode = "on"; }, {}, {}},
      {"tabletMode", none, [](AppSettings& s) { s.tablet_mode = "tablet"; }, {}, {}},
      {"gamepadMode", none, [](AppSettings& s) { s.gamepad_mode = "off"; }, {}, {}},
      {"eyeGazeMode", none, [](AppSettings& s) { s.eye_gaze_mode = "window"; }, {}, {}},
      {"hoverFadeMode", none, [](AppSettings& s) { s.hover_fade_mode = "ctrl"; }, {}, {}},
      {"fpsCap", none, [](AppSettings& s) { s.fps_cap = 30; }, {}, {}},
      {"language", none, [](AppSettings& s) { s.language = "en-US"; }, {"refresh_tray_menu"}, {}},
      {"treatFlavor", none, [](AppSettings& s) { s.treat_flavor = "salmon"; }, {}, {}},
      {"treatFedCount", none, [](AppSettings& s) { s.treat_fed_count = 3; }, {}, {}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) covered.insert(c.field);
  for (std::size_t pos = 1; pos <= field_count; ++pos)
    EXPECT_TRUE(covered.contains(std::string(field_key(pos)))) << field_key(pos) << " has no row";

  // Puts `base` in place through the file (the store and the shortcut codes follow it), then runs
  // one road from it to `next`; gives the appliers that ran.
  auto run = [&](const AppSettings& base, const AppSettings& next, bool reload) {
    EXPECT_TRUE(save_settings_to(path(), base).has_value());
    service->reload_from_disk();
    calls.clear();
    const std::uint32_t before[] = {codes.pause.load(), codes.boss.load(), codes.clipboard.load()};
    if (reload) {
      EXPECT_TRUE(save_settings_to(path(), next).has_value());
      service->reload_from_disk();
      EXPECT_EQ(service->current(), next);
    } else {
      EXPECT_TRUE(service->update(next).has_value());
    }
    Names ran;
    for (const std::string& call : calls) ran.insert(call.substr(0, call.find(' ')));
    const std::uint32_t after[] = {codes.pause.load(), codes.boss.load(), codes.clipboard.load()};
    for (auto [i, name] : {std::pair{0, "pause"}, {1, "boss"}, {2, "clipboard"}})
      if (before[i] != after[i]) ran.insert(name);
    return ran;
  };
  auto beyond = [](Names ran, const Names& always) {
    for (const auto& name : always) {
      EXPECT_TRUE(ran.erase(name)) << name << " did not run";
    }
    return ran;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    AppSettings base = default_settings();
    c.base(base);
    AppSettings next = base;
    c.change(next);

    Names updated = run(base, next, false);
    // The update moves the tray's check marks, or rebuilds the menu when its texts change.
    EXPECT_NE(updated.contains("sync_tray_menu_checks"), updated.contains("refresh_tray_menu"));
    updated.erase("sync_tray_menu_checks");
    EXPECT_EQ(beyond(updated, update_always), c.update) << "update";
    EXPECT_EQ(beyond(run(base, next, true), reload_always), c.reload) << "reload";
  }
}

TEST_F(SettingsServiceTest, ConcurrentUpdatesAndReloadsLeaveFileMemoryAndBroadcastAgreeing) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) {
        AppSettings p;
        p.tail_key_ids = {fmt::format("t{}n{}", i, n)};
        p.scale = 0.3 + 0.1 * i;  // every other call resizes
        ASSERT_TRUE(service->update(p).has_value());
        if (n == 2) service->reload_from_disk();
      }
    });
  threads.clear();
  AppSettings now = service->current();
  EXPECT_EQ(read_settings_file(path()).settings, now);
  std::lock_guard lock(mutex);
  std::size_t broadcasts = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "zuno-settings"; });
  EXPECT_EQ(broadcasts, 6u * 5u + 6u);  // one per update and one per reload
  EXPECT_EQ(events.back().second, write_app_settings_value(now));  // the last word is what is stored
  ASSERT_EQ(now.tail_key_ids.size(), 1u);
}

// Two pages send their patches back to back, each on its own members (the panel dragging the
// size, the wardrobe window picking tails): each page's last patch is the one that holds, in the
// file and in memory, whatever the worker pool's timing.
TEST_F(SettingsServiceTest, PatchesSentBackToBackFromTwoPagesLandInTheOrderEachSent) {
  commands::Context ctx;
  ctx.settings = service.get();
  test_support::CountedDispatch pages(ctx);
  constexpr int patches = 30;
  auto scale = [](int i) { return 0.6 + 0.02 * i; };
  auto tail = [](int i) { return Json::array({fmt::format("k{}", i)}); };
  std::jthread panel([&] {
    for (int i = 0; i < patches; ++i) pages.send("update_settings", "menu", {{"patch", {{"scale", scale(i)}}}});
  });
  std::jthread wardrobe([&] {
    for (int i = 0; i < patches; ++i) pages.send("update_settings", "wardrobe", {{"patch", {{"tailKeyIds", tail(i)}}}});
  });
  panel.join();
  wardrobe.join();
  ASSERT_TRUE(pages.replied(2 * patches));
  EXPECT_EQ(pages.failures.load(), 0);
  AppSettings now = service->current();
  EXPECT_DOUBLE_EQ(now.scale, scale(patches - 1));
  EXPECT_EQ(Json(now.tail_key_ids), tail(patches - 1));
  EXPECT_EQ(read_settings_file(path()).settings, now);
}

TEST_F(SettingsServiceTest, CommandsReadThePatchAndReplyTheRecord) {
  commands::Context ctx;
  ctx.settings = service.get();
  Json patch = write_app_settings_value(default_settings());
  patch["catBreed"] = "Siamese";
  auto ok = commands::update_settings(commands::Call("update_settings", "main", Json{{"patch", patch}}), ctx);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->value["catBreed"], "siamese");
  auto got = commands::get_settings(commands::Call("get_settings", "main", Json::object()), ctx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value, ok->value);

  auto mistyped = commands::update_settings(
      commands::Call("update_settings", "main", Json{{"patch", {{"soundEnabled", "yes"}, {"scale", 0.5}}}}), ctx);
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_NE(mistyped.error().find("soundEnabled"), std::string::npos) << mistyped.error();
  auto absent = commands::update_settings(commands::Call("update_settings", "main", Json::object()), ctx);
  ASSERT_FALSE(absent.has_value());
  EXPECT_NE(absent.error().find("missing required key patch"), std::string::npos) << absent.error();
  EXPECT_EQ(service->current().cat_breed, "siamese");  // refused patches change nothing
  EXPECT_EQ(service->current().scale, 0.44);
}

// Regression: a page sent its whole copy of the record, so a change made elsewhere since the page
// read it (the tray's language, an agent's cat, an editor's always-on-top) was undone by any
// control of the page. A page's patch names what the user changed; the rest follows the store,
// also when another writer saves while the update is under way.
TEST_F(SettingsServiceTest, APagesPatchLeavesWhatOthersChangedMeanwhile) {
  commands::Context ctx;
  ctx.settings = service.get();
  auto send = [&](Json patch) {
    auto r = commands::update_settings(commands::Call("update_settings", "menu", Json{{"patch", patch}}), ctx);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? r->value : Json();
  };
  // Another writer saved before the page's control was touched.
  ASSERT_TRUE(file->update([](AppSettings& s) { s.language = "en-US"; }).has_value());
  Json reply = send({{"alwaysOnTop", false}});
  EXPECT_EQ(reply["language"], "en-US");
  EXPECT_EQ(reply["alwaysOnTop"], false);

  // ... and one that saves while the update re-applies (between its first look at the store and
  // its save).
  SettingsAppliers a = recording();
  int other_writes = 0;
  a.set_mcp_switch = [&](bool) {
    if (other_writes++ == 0) (void)file->update([](AppSettings& s) { s.cat_breed = "black"; s.always_on_top = true; });
  };
  service = std::make_unique<SettingsService>(*file, std::move(a), nullptr);
  ctx.settings = service.get();
  reply = send({{"scale", 0.6}, {"renderMode", "2d"}});
  AppSettings stored = read_settings_file(path()).settings;
  EXPECT_EQ(stored.cat_breed, "black");
  EXPECT_TRUE(stored.always_on_top);
  EXPECT_EQ(stored.language, "en-US");
  EXPECT_EQ(stored.scale, 0.6);
  EXPECT_EQ(service->current(), stored);
  EXPECT_EQ(reply, write_app_settings_value(stored));

  // A rule of the update may change a member the page did not name: that change is kept.
  reply = send({{"renderMode", "2d"}, {"catBreed", "rarov"}});
  EXPECT_EQ(reply["catBreed"], "black");
  // A whole record is the page's own throughout, as before.
  Json whole = write_app_settings_value(default_settings());
  EXPECT_EQ(send(whole)["language"], "zh-CN");
}
