// Game and tablet detection: the name rules (CAD stems, titles), the evaluation of the window in
// front with its Linux rows (wine .exe, Steam client, steamapps/common), and the flags over ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "input/game_detection.h"
#include "platform/fake/fake_guards.h"

namespace {
using namespace pimbrel;
using platform::Rect;

const Rect monitor{0, 0, 1920, 1080};

struct CadCase { const char* path; bool cad; };
const CadCase cad_cases[] = {
    {"acad2025.exe", true},    {"revit2024.exe", true}, {"rhino8.exe", true}, {"inventorpro.exe", true},
    {"sldworks_fs.exe", true}, {"acadia.exe", false},   {"ACAD.EXE", true},   {"acadlt2024.exe", true},
    {"C:\\Altium\\x2.exe", true}, {"C:\\Other\\x2.exe", false}, {"freecad", true}, {"kicad", true},
    {"/usr/bin/blender", true}, {"krita", false},     {"firefox", false},   {"acadr9.exe", true},
};
TEST(GameNames, CadOrDesign) {
  for (const auto& c : cad_cases) EXPECT_EQ(game_detection::is_cad_or_design_app(c.path), c.cad) << c.path;
}

TEST(GameNames, TitleOrFileName) {
  EXPECT_EQ(game_detection::game_name_from_title("Game.exe", "  Star Fields  "), "Star Fields");
  EXPECT_EQ(game_detection::game_name_from_title("Game.exe", std::string(48, 'a')), std::string(48, 'a'));
  EXPECT_EQ(game_detection::game_name_from_title("Game.exe", std::string(49, 'a')), "game");
  EXPECT_EQ(game_detection::game_name_from_title("Game.exe", ""), "game");
  EXPECT_EQ(game_detection::game_name_from_title("yuanshen.exe", "原神"), "原神");  // characters, not bytes
}

platform::ForegroundSnapshot front(std::string exe, std::string cmdline, std::string title, Rect frame = {100, 100, 800, 600},
                                   bool fullscreen = false) {
  platform::ForegroundSnapshot s;
  s.own_pid = 77;
  s.monitors = {monitor};
  platform::ForegroundWindow w;
  w.id = 0x600;
  w.pid = 5000;
  w.uid = 1000;
  w.exe = std::move(exe);
  w.cmdline = std::move(cmdline);
  w.title = std::move(title);
  w.frame = frame;
  w.fullscreen = fullscreen;
  s.active = w;
  return s;
}

struct EvalCase {
  const char* name;
  platform::ForegroundSnapshot snap;
  const char* game;     // nullptr: none
  const char* drawing;  // nullptr: none
  bool cad;
};
const EvalCase eval_cases[] = {
    {"wine_known_game", front("wine64-preloader", "C:\\Games\\CS2\\cs2.exe -novid", "Counter-Strike 2"), "Counter-Strike 2", nullptr, false},
    {"wine_game_in_a_store_folder_named_by_title",
     front("wine64-preloader", "Z:\\home\\a\\.steam\\steamapps\\common\\Hollow Realm\\realm.exe", "Hollow Realm"), "Hollow Realm", nullptr, false},
    {"wine_store_updater_never", front("wine64-preloader", "C:\\Riot Games\\riot_updater.exe", "Updating"), nullptr, nullptr, false},
    {"wine_full_screen_unknown_program_is_a_game", front("wine", "C:\\Tools\\thing.exe", "Thing", monitor, true), "Thing", nullptr, false},
    {"wine_crash_reporter_full_screen_never", front("wine", "C:\\x\\crash_reporter.exe", "Oops", monitor, true), nullptr, nullptr, false},
    {"unreal_shipping_build", front("wine", "C:\\g\\Odd-Win64-Shipping.exe", "Odd"), "Odd", nullptr, false},
    {"minecraft_by_title", front("java", "java -jar launcher.jar", "Minecraft 1.21"), "Minecraft", nullptr, false},
    {"java_other_title", front("java", "java -jar tool.jar", "Tool"), nullptr, nullptr, false},
    {"steam_client_never", front("steam", "/home/a/.local/share/Steam/ubuntu12_32/steam", "Steam", monitor, true), nullptr, nullptr, false},
    {"lutris_never", front("lutris", "/usr/bin/lutris", "Lutris", monitor, true), nullptr, nullptr, false},
    {"native_game_from_steamapps_full_screen",
     front("Valley", "/home/a/.steam/steam/steamapps/common/Valley/Valley", "Stardew Valley", monitor, true), "Stardew Valley", nullptr, false},
    {"native_game_from_steamapps_windowed", front("Valley", "/home/a/.steam/steam/steamapps/common/Valley/Valley", "Stardew Valley"), nullptr, nullptr, false},
    {"native_full_screen_player_is_no_game", front("mpv", "/usr/bin/mpv film.mkv", "film.mkv", monitor, true), nullptr, nullptr, false},
    {"krita_draws", front("krita", "/usr/bin/krita", "Untitled - Krita"), nullptr, "Krita", false},
    {"wine_osu_is_game_and_drawing", front("wine", "C:\\osu!\\osu!.exe", "osu!"), "osu!", "osu!", false},
    {"freecad_is_cad", front("freecad", "/usr/bin/freecad", "FreeCAD"), nullptr, nullptr, true},
    {"blender_is_cad_and_drawing", front("blender", "/usr/bin/blender", "Blender"), nullptr, "Blender", true},
    {"wine_autocad", front("wine", "C:\\Autodesk\\acad.exe", "AutoCAD"), nullptr, nullptr, true},
};
class GameEvaluation : public testing::TestWithParam<EvalCase> {};
TEST_P(GameEvaluation, Rows) {
  const auto& c = GetParam();
  auto e = game_detection::evaluate(c.snap, 1000);
  EXPECT_EQ(e.game, c.game ? std::optional<std::string>(c.game) : std::nullopt);
  EXPECT_EQ(e.drawing, c.drawing ? std::optional<std::string>(c.drawing) : std::nullopt);
  EXPECT_EQ(e.cad, c.cad);
  EXPECT_FALSE(e.needs_admin);
}
INSTANTIATE_TEST_SUITE_P(Cases, GameEvaluation, testing::ValuesIn(eval_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(GameEvaluationAdmin, AGameOfAnotherUserNeedsRightsUnlessWeAreRoot) {
  auto s = front("wine", "C:\\g\\cs2.exe", "CS2");
  s.active->uid = 0;
  EXPECT_TRUE(game_detection::evaluate(s, 1000).needs_admin);
  EXPECT_FALSE(game_detection::evaluate(s, 0).needs_admin);
}

class GameTicks : public testing::Test {
protected:
  void SetUp() override {
    detector = std::make_unique<game_detection::Detector>(game_detection::Env{
        .foreground = &fg,
        .state = &state,
        .paused = [this] { return paused; },
        .now_ms = [this] { return clock; },
        .own_uid = 1000,
        .pen_device_present = [this] { return std::optional<bool>(pen_attached); },
        .emit = [this](std::string_view e, const OrderedJson& p) { events.emplace_back(std::string(e), p.dump()); },
        .hook_running = [this] { return hook_running; },
        .rearm_hook = [this] { ++rearms; }});
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock += game_detection::tick_ms;
      detector->tick();
    }
  }
  std::uint64_t clock = 100'000;
  bool paused = false, pen_attached = false, hook_running = true;
  int rearms = 0;
  input::SharedState state;
  fake::Foreground fg;
  std::vector<std::pair<std::string, std::string>> events;
  std::unique_ptr<game_detection::Detector> detector;
};

TEST_F(GameTicks, AGameStaysForFourRecheckTicksAfterAltTab) {
  fg.next = front("wine", "C:\\g\\cs2.exe", "CS2");
  tick();
  EXPECT_TRUE(state.game_active.load());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, R"({"active":true,"gameName":"Counter-Strike 2","needsAdmin":false,"gpuEco":true})");
  fg.next = front("xed", "/usr/bin/xed", "notes");
  fg.next.active->id = 0x700;
  int ticks = 0;
  while (state.game_active.load() && ticks < 40) tick(), ++ticks;
  // Four re-check ticks (every fifth tick) without a game: between 6 and 8 s.
  EXPECT_GE(ticks * 400, 6000);
  EXPECT_LE(ticks * 400, 8000);
  EXPECT_EQ(events.back().second, R"({"active":false,"gameName":null,"needsAdmin":false,"gpuEco":false})");
}

TEST_F(GameTicks, CadSetsGpuEcoAtOnceAndItEndsOnTheSecondRecheckWithout) {
  fg.next = front("freecad", "/usr/bin/freecad", "FreeCAD");
  tick();
  EXPECT_TRUE(state.gpu_eco.load());
  EXPECT_TRUE(detector->raw_mouse_for_games());
  fg.next = front("xed", "/usr/bin/xed", "notes");
  fg.next.active->id = 0x700;
  tick(5);  // the next re-check tick (every fifth): only a pending miss
  EXPECT_TRUE(state.gpu_eco.load());
  tick(4);
  EXPECT_TRUE(state.gpu_eco.load());
  tick();  // the second re-check tick without it
  EXPECT_FALSE(state.gpu_eco.load());
  EXPECT_FALSE(detector->raw_mouse_for_games());
}

TEST_F(GameTicks, ADrawingProgramWithAPenAttachedIsTheTabletSource) {
  pen_attached = true;
  fg.next = front("krita", "/usr/bin/krita", "Krita");
  tick();
  EXPECT_TRUE(state.tablet_active.load());
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"zuno-tablet-active", R"({"active":true,"source":"Krita"})"}));
  // The pen itself wins.
  state.last_pen_input_ms = clock;
  tick();
  EXPECT_EQ(events.back().second, R"({"active":true,"source":"pen"})");
  state.last_pen_input_ms = 0;
  fg.next = front("xed", "/usr/bin/xed", "notes");
  fg.next.active->id = 0x700;
  tick(4);
  EXPECT_TRUE(state.tablet_active.load());
  tick();  // the fifth tick without a source
  EXPECT_FALSE(state.tablet_active.load());
  EXPECT_EQ(events.back().second, R"({"active":false,"source":null})");
}

TEST_F(GameTicks, WithoutAPenADrawingProgramIsNoTablet) {
  fg.next = front("krita", "/usr/bin/krita", "Krita");
  tick(3);
  EXPECT_FALSE(state.tablet_active.load());
}

TEST_F(GameTicks, PauseClearsGameGpuEcoAndTabletWithBothEvents) {
  pen_attached = true;
  fg.next = front("wine", "C:\\osu!\\osu!.exe", "osu!");
  tick();
  ASSERT_TRUE(state.game_active.load());
  ASSERT_TRUE(state.tablet_active.load());
  events.clear();
  paused = true;
  tick();
  EXPECT_FALSE(state.game_active.load());
  EXPECT_FALSE(state.gpu_eco.load());
  EXPECT_FALSE(state.tablet_active.load());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "zuno-game-active");
  EXPECT_EQ(events[0].second, R"({"active":false,"gameName":null,"needsAdmin":false,"gpuEco":false})");
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"zuno-tablet-active", R"({"active":false,"source":null})"}));
  tick();
  EXPECT_EQ(events.size(), 2u) << "nothing more while paused";
}
// The keyboard hook's re-arm schedule while a CAD program is in front, step by step on the
// caller's clock: t is seconds after the first call, `want` the answer.
struct RefreshStep {
  double t;
  bool on;
  std::uint32_t pid;
  unsigned long window;
  std::uint32_t typing;
  bool not_dialog;
  bool want;
  const char* why;
};
void run_steps(const std::vector<RefreshStep>& steps) {
  game_detection::HookRefreshSchedule s;
  for (const auto& st : steps)
    EXPECT_EQ(s.schedule(st.on, st.pid, st.window, st.typing, st.not_dialog, 1'000'000 + static_cast<std::uint64_t>(st.t * 1000)),
              st.want)
        << "t=" << st.t << " " << st.why;
}

TEST(HookRefreshSchedule, ANewProcessAtOnceThenEachStepOfItsWindow) {
  run_steps({{0, true, 10, 1, 0, true, true, "a process seen first"},
             {2, true, 10, 1, 0, true, false, "before the 4 s step"},
             {4, true, 10, 1, 0, true, true, "4 s into the window"},
             {6, true, 10, 1, 0, true, false, "before 10 s"},
             {25, true, 10, 1, 0, true, true, "10 and 20 s passed: one re-arm, two steps"},
             {30, true, 10, 1, 0, true, false, "before 35 s"},
             {35, true, 10, 1, 0, true, true, "35 s"},
             {60, true, 10, 1, 0, true, true, "60 s"},
             {200, true, 10, 1, 0, true, false, "all five steps done"}});
}

TEST(HookRefreshSchedule, TypingSeenByTheHookConfirmsTheProcessOutsideADialog) {
  run_steps({{0, true, 10, 1, 0, true, true, "first"},
             {1, true, 10, 1, 555, false, false, "a key in a dialog only stores the tick"},
             {4, true, 10, 1, 555, true, true, "the same tick is no news: the 4 s step"},
             {5, true, 10, 1, 777, true, false, "a new tick outside a dialog confirms"},
             {10, true, 10, 1, 777, true, false, "confirmed: never again"},
             {11, true, 10, 2, 777, true, false, "confirmed, also in a new window"}});
}

TEST(HookRefreshSchedule, NewWindowsAndOtherProcessesWaitTwoSecondsSinceTheLastReArm) {
  run_steps({{0, true, 10, 1, 0, true, true, "first"},
             {1, true, 10, 2, 0, true, false, "a new window 1 s after the re-arm"},
             {3, true, 10, 3, 0, true, true, "a new window 3 s after it"},
             {3.5, true, 20, 9, 0, true, true, "another process, seen first"},
             {4, true, 10, 3, 0, true, false, "back to the first: its last re-arm 1 s ago"},
             {4.4, true, 20, 9, 0, true, false, "back to the second: 0.9 s since its re-arm"},
             {6, true, 10, 3, 0, true, true, "back to the first, 3 s on"}});
}

TEST(HookRefreshSchedule, OffPidZeroOrNoWindowMakeItInactive) {
  game_detection::HookRefreshSchedule s;
  EXPECT_TRUE(s.schedule(true, 10, 1, 0, true, 1000));
  EXPECT_FALSE(s.schedule(false, 10, 1, 0, true, 2000));
  EXPECT_FALSE(s.active());
  EXPECT_FALSE(s.schedule(true, 0, 1, 0, true, 9000));
  EXPECT_FALSE(s.schedule(true, 10, 0, 0, true, 9000));
  EXPECT_FALSE(s.active());
  // Coming back counts as another process: a new window start, re-armed since 2 s passed.
  EXPECT_TRUE(s.schedule(true, 10, 1, 0, true, 9000));
  EXPECT_TRUE(s.active());
}

TEST(HookRefreshSchedule, AtMostTenReArmsAndSixteenProcesses) {
  game_detection::HookRefreshSchedule s;
  std::uint64_t t = 1'000'000;
  int rearms = 0;
  for (unsigned long w = 1; w <= 30; ++w, t += 3000) rearms += s.schedule(true, 10, w, 0, true, t);
  EXPECT_EQ(rearms, 10) << "a re-arm count over 9 answers false";
  for (std::uint32_t pid = 100; pid < 117; ++pid) s.schedule(true, pid, 1, 0, true, t += 3000);
  ASSERT_EQ(s.entries().size(), game_detection::HookRefreshSchedule::capacity);
  EXPECT_EQ(s.entries().front().pid, 101u) << "the oldest went first";
  EXPECT_TRUE(s.schedule(true, 10, 1, 0, true, t += 3000)) << "a dropped process starts anew";
}

TEST_F(GameTicks, ACadProgramInFrontReArmsTheHookOnItsSchedule) {
  state.keyboard_hook_installed_ms = 1;
  fg.next = front("freecad", "/usr/bin/freecad", "FreeCAD");
  tick();
  EXPECT_EQ(rearms, 1) << "the process came to the front";
  tick(5);  // the window is evaluated again on the re-check tick, 2 s in: too early
  EXPECT_EQ(rearms, 1);
  tick(5);  // the next one, 4 s in
  EXPECT_EQ(rearms, 2);
  state.last_typing_tick = 4242;  // the hook saw keys typed in it
  tick(5);
  tick(40);
  EXPECT_EQ(rearms, 2) << "confirmed: no more re-arms";
  // Another program: the schedule goes inactive and nothing is asked.
  fg.next = front("xed", "/usr/bin/xed", "notes");
  fg.next.active->pid = 6000;
  fg.next.active->id = 0x700;
  tick(10);
  EXPECT_FALSE(detector->hook_refresh().active());
  EXPECT_EQ(rearms, 2);
}

TEST_F(GameTicks, AHookNotReadyIsAskedAgainOnTheNextTickAndSuspendedInputIsLeftAlone) {
  fg.next = front("freecad", "/usr/bin/freecad", "FreeCAD");
  hook_running = false;
  tick();
  EXPECT_EQ(rearms, 0);
  hook_running = true;  // running, but its keyboard observation is not installed yet
  tick();
  EXPECT_EQ(rearms, 0);
  state.keyboard_hook_installed_ms = 1;
  tick();  // not a re-check tick: the pending retry alone asks
  EXPECT_EQ(rearms, 1);
  fg.next.active->pid = 5001;  // another CAD process
  fg.next.active->id = 0x601;
  state.input_suspended = true;
  tick();
  EXPECT_EQ(rearms, 1) << "no re-arm while input is suspended";
}
}  // namespace

// ---- the thread --------------------------------------------------------------------------------

namespace {
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}
}  // namespace

// With nothing on and an ordinary window in front the thread keeps its 400 ms pace (a pen stroke
// is seen within a tick) but a notice of the desktop ends the wait: the new front is seen at once,
// and while a game runs the ticks its misses count keep coming. A stop ends the wait at once.
TEST(GameDetectionThread, SeesAFrontChangeOnItsNoticeAndKeepsItsPace) {
  input::SharedState state;
  fake::Foreground fg;
  fg.notices = true;
  fg.next = front("xed", "xed notes.txt", "notes.txt");
  game_detection::Detector detector({.foreground = &fg, .state = &state, .own_uid = 1000});
  std::jthread thread([&](std::stop_token stop) { game_detection::run_game_detection(stop, detector); });
  ASSERT_TRUE(wait_until([&] { return fg.snapshots.load() >= 1; }, std::chrono::milliseconds(500)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = fg.snapshots.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  int quiet = fg.snapshots.load() - before;
  auto game = front("wine", "C:\\g\\cs2.exe", "CS2");
  game.active->id = 0x601;
  auto changed = std::chrono::steady_clock::now();
  fg.change_to(game);
  bool seen = wait_until([&] { return state.game_active.load(); }, std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - changed;
  int at_game = fg.snapshots.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int game_ticks = fg.snapshots.load() - at_game;
  auto stopping = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  auto stop_took = std::chrono::steady_clock::now() - stopping;
  EXPECT_GE(quiet, 1) << "the 400 ms tick stopped on a resting desktop: a pen stroke would wait";
  EXPECT_LE(quiet, 3) << "ticks in 0.8 s of a resting desktop";
  EXPECT_TRUE(seen);
  EXPECT_LT(took, std::chrono::milliseconds(200)) << "the change was not seen on the notice";
  EXPECT_GE(game_ticks, 2) << "the 400 ms tick did not come back while a game runs";
  EXPECT_LT(stop_took, std::chrono::milliseconds(200));
}

// The same window id with another program behind it (a notice, no new id) is evaluated anew.
TEST_F(GameTicks, ANoticeOfTheSameWindowIsEvaluatedAnew) {
  fg.notices = true;
  fg.next = front("xed", "xed notes.txt", "notes.txt");
  tick();
  EXPECT_FALSE(state.game_active.load());
  fg.next = front("wine", "C:\\g\\cs2.exe", "CS2");
  tick();
  EXPECT_FALSE(state.game_active.load()) << "without a notice the kept evaluation stands until a re-check";
  fg.bump();
  tick();
  EXPECT_TRUE(state.game_active.load());
}
