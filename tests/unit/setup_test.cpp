#include "app/setup.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "core/threads.h"
#include "platform/fake/fake_desktop.h"
#include "input/pause_guard.h"
#include "process/memory_trim.h"
#include "process/quit.h"
#include "process/single_instance.h"
#include "pet/window_state.h"
#include "pet/window_stacking.h"
#include "test_support.h"

using namespace pimbrel;
using platform::Point;
using platform::Rect;
using platform::Size;

// ---- start position -----------------------------------------------------------------------

namespace {
struct PositionCase {
  const char* name;
  std::optional<int> x, y;
  bool display_chosen;
  Size window;
  std::vector<Rect> monitors;
  Point expected;
  bool sized, recovered;
};
const Rect hd{0, 0, 1920, 1080};
const Rect anchored{1480, 620, 420, 440};
const PositionCase position_cases[] = {
    {"saved_and_visible", 100, 100, false, {420, 440}, {hd}, {100, 100}, false, false},
    {"y_missing_goes_to_display", 100, std::nullopt, false, {420, 440}, {hd}, {1480, 620}, true, false},
    {"display_chosen_overrides_saved", 100, 100, true, {420, 440}, {hd}, {1480, 620}, true, false},
    {"x_30000_off_without_monitors_consulted", 30000, 5, false, {420, 440}, {}, {1480, 620}, true, true},
    {"x_minus_10000_off", -10000, 5, false, {420, 440}, {hd}, {1480, 620}, true, true},
    {"47_px_showing_is_off", 1920 - 47, 100, false, {420, 440}, {hd}, {1480, 620}, true, true},
    {"48_px_showing_is_enough", 1920 - 48, 100, false, {420, 440}, {hd}, {1872, 100}, false, false},
    {"40_wide_needs_16", 1920 - 16, 100, false, {40, 440}, {hd}, {1904, 100}, false, false},
    {"40_wide_15_is_off", 1920 - 15, 100, false, {40, 440}, {hd}, {1480, 620}, true, true},
    {"10_wide_needs_10", 1910, 100, false, {10, 440}, {hd}, {1910, 100}, false, false},
    {"no_monitor_keeps_saved", 5000, 5000, false, {420, 440}, {}, {5000, 5000}, false, false},
    {"second_monitor_counts", 2000, 100, false, {420, 440}, {hd, {1920, 0, 1280, 1024}}, {2000, 100}, false, false},
};
class StartPosition : public testing::TestWithParam<PositionCase> {};
}  // namespace

TEST_P(StartPosition, PlacesThePetOnAVisibleDisplay) {
  const auto& c = GetParam();
  setup::PositionInputs in{c.x, c.y, c.display_chosen, c.window, c.monitors,
                           [](bool) -> std::optional<Rect> { return anchored; }, {1472, 572}};
  testing::internal::CaptureStderr();
  auto got = setup::choose_start_position(in);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.position, c.expected);
  EXPECT_EQ(got.size.has_value(), c.sized);
  EXPECT_EQ(got.recovered, c.recovered);
  if (c.recovered)
    EXPECT_EQ(err, fmt::format("[pimbrel] saved startup position ({}, {}) is off-screen; recovering to primary display (#214)\n", *c.x, *c.y));
}
INSTANTIATE_TEST_SUITE_P(Cases, StartPosition, testing::ValuesIn(position_cases), [](const auto& r) { return std::string(r.param.name); });

TEST(StartPositionWithoutDisplays, OffScreenFallsBackToTheDefaultUnsized) {
  setup::PositionInputs in{30000, 0, false, {420, 440}, {}, [](bool) -> std::optional<Rect> { return std::nullopt; }, {1472, 572}};
  testing::internal::CaptureStderr();
  auto got = setup::choose_start_position(in);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.position, (Point{1472, 572}));
  EXPECT_FALSE(got.size);
}

// ---- thread table -----------------------------------------------------------------------------

namespace {
std::atomic<int> ran{0};
void counting_body(std::stop_token st, setup::SetupContext&) {
  ++ran;
  while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
bool yes(const setup::SetupContext&) { return true; }
bool no(const setup::SetupContext&) { return false; }
const setup::ThreadRow rows[] = {
    {1, "named-a", &yes, &counting_body}, {2, "", &yes, &counting_body}, {3, "named-b", &no, &counting_body},
    {4, "", &yes, nullptr},                {5, "named-c", &yes, &counting_body}, {6, "", &yes, &counting_body},
};
}  // namespace

TEST(ThreadTable, StartsWantedRowsInOrderAndSkipsNamedOnesThatCannotBeCreated) {
  setup::SetupContext ctx;
  ran = 0;
  auto refuse_c = [](std::string_view name, std::function<void(std::stop_token)> body) -> std::jthread {
    if (name == "named-c") return {};
    return setup::make_thread(name, std::move(body));
  };
  {
    auto threads = setup::start_threads(rows, ctx, refuse_c);
    ASSERT_TRUE(threads);
    EXPECT_EQ(threads->started, (std::vector<std::string>{"named-a", "#2", "#6"}));
    EXPECT_TRUE(test_support::run_until([] { return ran == 3; }));
  }  // leaving stops and joins them
}

TEST(ThreadTable, AnUnnamedThreadThatCannotBeCreatedFailsTheStart) {
  setup::SetupContext ctx;
  auto refuse_unnamed = [](std::string_view name, std::function<void(std::stop_token)> body) -> std::jthread {
    if (name.empty()) return {};
    return setup::make_thread(name, std::move(body));
  };
  auto threads = setup::start_threads(rows, ctx, refuse_unnamed);
  ASSERT_FALSE(threads);
  EXPECT_EQ(threads.error(), "set-up: thread 2 could not be created");
}

namespace {
std::mutex seen_mutex;
std::vector<std::string> seen_names;
void recording_body(std::stop_token, setup::SetupContext&) {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard lock(seen_mutex);
  seen_names.emplace_back(name);
}
}  // namespace

TEST(ThreadTable, AnUnnamedRowRunsUnderItsThreadNameAndStaysRequired) {
  const setup::ThreadRow named_rows[] = {{1, "", &yes, &recording_body, "pimbrel-input"},
                                         {2, "", &yes, &recording_body, "pimbrel-hook"}};
  seen_names.clear();
  setup::SetupContext ctx;
  {
    auto threads = setup::start_threads(named_rows, ctx);
    ASSERT_TRUE(threads);
    EXPECT_EQ(threads->started, (std::vector<std::string>{"#1", "#2"}));
  }
  std::sort(seen_names.begin(), seen_names.end());
  EXPECT_EQ(seen_names, (std::vector<std::string>{"pimbrel-hook", "pimbrel-input"}));
  // A thread name does not make a row optional: one that cannot start still fails the set-up.
  auto refuse_hook = [](std::string_view name, std::function<void(std::stop_token)> body) -> std::jthread {
    if (name == "pimbrel-hook") return {};
    return setup::make_thread(name, std::move(body));
  };
  auto failed = setup::start_threads(named_rows, ctx, refuse_hook);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "set-up: thread 2 could not be created");
}

TEST(ThreadTable, TheInputShowExistingAndAgentThreadsCarryNames) {
  auto table = setup::thread_table();
  for (int order : {3, 4, 12, 16}) {
    const auto& row = table[static_cast<std::size_t>(order - 1)];
    EXPECT_FALSE(row.thread_name.empty()) << "row " << order;
    EXPECT_EQ(threads::os_name(row.thread_name), row.thread_name) << "row " << order << " fits the kernel's 15 bytes";
  }
}

TEST(ThreadTable, ProgramTableKeepsItsOrderAndNames) {
  auto table = setup::thread_table();
  ASSERT_EQ(table.size(), 18u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].order, static_cast<int>(i) + 1);
  EXPECT_EQ(table[0].name, "zuno-webview-trim");
  EXPECT_EQ(table[17].name, "zuno-autostart-sync");
}

// ---- memory trimming --------------------------------------------------------------------------

namespace {
struct FakeClock {
  std::uint64_t system = 1'000'000, mono = 500'000;
  memory_trim::Clock clock() {
    return {[this] { return system; }, [this] { return mono; }};
  }
};
}  // namespace

class Trimming : public testing::Test {
protected:
  FakeClock t;
  std::vector<std::vector<int>> trimmed;
  std::vector<int> job{0, ::getpid(), 11, 12};
  memory_trim::Trimmer with_job() {
    return memory_trim::Trimmer(t.clock(), {[this] { return job; }, [this](std::span<const int> p) { trimmed.emplace_back(p.begin(), p.end()); }, {}});
  }
};

TEST_F(Trimming, UnforcedTrimWithinEightSecondsIsHeldBack) {
  auto trimmer = with_job();
  EXPECT_TRUE(trimmer.trim_job_working_sets(false));
  t.system += 7999;
  EXPECT_FALSE(trimmer.trim_job_working_sets(false));
  EXPECT_EQ(trimmer.last_trim_ms(), 1'000'000u);
  EXPECT_TRUE(trimmer.trim_job_working_sets(true));
  t.system += 8000;
  EXPECT_TRUE(trimmer.trim_job_working_sets(false));
  EXPECT_EQ(trimmed.size(), 3u);
}

TEST_F(Trimming, NeverTheProgramItselfAndAtMostSixtyFour) {
  job.clear();
  for (int i = 0; i < 65; ++i) job.push_back(1000 + i);
  job[3] = ::getpid();
  auto trimmer = with_job();
  trimmer.trim_job_working_sets(true);
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].size(), 63u);
  EXPECT_EQ(std::ranges::count(trimmed[0], ::getpid()), 0);
  EXPECT_EQ(std::ranges::count(trimmed[0], 1064), 0);
}

TEST_F(Trimming, WithoutAJobTheClockStillMoves) {
  memory_trim::Trimmer trimmer(t.clock(), {});
  EXPECT_TRUE(trimmer.trim_job_working_sets(false));
  t.system += 100;
  EXPECT_FALSE(trimmer.trim_job_working_sets(false));
}

TEST_F(Trimming, IdlePassRules) {
  std::atomic<bool> menu_open{false}, dragging{false};
  memory_trim::IdleFlags flags{&menu_open, nullptr, nullptr, nullptr, &dragging, nullptr};
  memory_trim::Trimmer trimmer(t.clock(), {});
  EXPECT_FALSE(trimmer.user_active_within(1u << 30));  // no input yet
  std::uint64_t last_loop_trim = t.mono - 95'000;
  t.mono -= 2000;
  trimmer.stamp_user_input();
  t.mono += 2000;
  EXPECT_FALSE(memory_trim::idle_pass_due(flags, trimmer, last_loop_trim));  // input 2 s ago
  t.mono -= 3000;
  trimmer.stamp_user_input();
  t.mono += 3000;
  EXPECT_TRUE(memory_trim::idle_pass_due(flags, trimmer, last_loop_trim));  // 3 s idle, 95 s since
  EXPECT_FALSE(memory_trim::idle_pass_due(flags, trimmer, t.mono - 89'999));
  menu_open = true;
  EXPECT_FALSE(memory_trim::idle_pass_due(flags, trimmer, last_loop_trim));
  menu_open = false;
  dragging = true;
  EXPECT_FALSE(memory_trim::idle_pass_due(flags, trimmer, last_loop_trim));
}

TEST_F(Trimming, LoopTrimsForcedFirstAndEndsOnQuit) {
  auto trimmer = with_job();
  std::vector<std::chrono::milliseconds> waits;
  int passes = 0;
  memory_trim::webview_trim_loop({}, trimmer, {}, nullptr, [&](std::chrono::milliseconds d, std::stop_token) {
    waits.push_back(d);
    t.system += d.count();
    t.mono += d.count();
    return ++passes < 5;
  });
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0], std::chrono::seconds(12));
  EXPECT_EQ(waits[1], std::chrono::seconds(30));
  // First forced, then every 90 s of idle: passes at +30, +60 are too early, +90 trims.
  EXPECT_EQ(trimmed.size(), 2u);
}

// ---- stacking ---------------------------------------------------------------------------------

namespace {
struct AnchorCase {
  const char* name;
  const char* side;
  int x, y, w0, h0, w1, h1;
  Point expected;
};
const AnchorCase anchor_cases[] = {
    {"left_shrinks", "left", 100, 200, 400, 300, 300, 200, {100, 250}},
    {"right_shrinks", "right", 100, 200, 400, 300, 300, 200, {200, 250}},
    {"none_keeps_bottom_right", "none", 100, 200, 400, 300, 300, 200, {200, 300}},
    {"left_grows_by_three_moves_up_one", "left", 100, 200, 400, 300, 400, 303, {100, 199}},
    {"unknown_side_is_corner", "top", 0, 0, 10, 10, 20, 20, {-10, -10}},
    {"wraps_at_32_bits", "none", 2147483647, 0, 0, 0, -1, 0, {-2147483648, 0}},
};
class Anchor : public testing::TestWithParam<AnchorCase> {};

}  // namespace

TEST_P(Anchor, KeepsTheSideItPeeksFrom) {
  const auto& c = GetParam();
  EXPECT_EQ(window_stacking::anchor_resized_window(c.side, c.x, c.y, c.w0, c.h0, c.w1, c.h1), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, Anchor, testing::ValuesIn(anchor_cases), [](const auto& r) { return std::string(r.param.name); });

TEST(RaisePopups, OnlyOpenAndVisiblePopupsComeForward) {
  fake::Desktop desk;
  ASSERT_TRUE(desk.open_window({.label = "menu"}));
  ASSERT_TRUE(desk.open_window({.label = "wardrobe"}));
  pet::WindowState state(false);
  auto before = state.menu.shown_at;
  state.menu.open = true;
  state.wardrobe.open = true;
  ASSERT_TRUE(desk.set_visible("menu", false));
  window_stacking::Popup menu{"menu", &state.menu.open, &state.menu.shown_lock, &state.menu.shown_at};
  window_stacking::Popup wardrobe{"wardrobe", &state.wardrobe.open, &state.wardrobe.shown_lock, &state.wardrobe.shown_at};
  window_stacking::raise_popup_windows(desk, desk.fake_stacking(), menu, wardrobe);
  EXPECT_EQ(desk.fake_stacking().forced(), std::vector<std::string>{"wardrobe"});
  EXPECT_EQ(state.menu.shown_at, before);
  EXPECT_GT(state.wardrobe.shown_at, before);
}

// ---- quit -------------------------------------------------------------------------------------

class Quitting : public test_support::TempDirTest {
protected:
  single_instance::InstanceLock lock;
  threads::QuitFlag quit_flag;
};

TEST_F(Quitting, StopsWhatWatchesTheFlagReleasesTheLockAndIsHarmlessTwice) {
  fake::Desktop desk;
  ASSERT_TRUE(desk.open_window({.label = "live"}));
  ASSERT_EQ(lock.acquire(dir()), single_instance::Acquire::owned);
  int overlay_stops = 0, flushes = 0;
  quit::QuitPath path(&desk, {[&] { ++overlay_stops; }, {}, [&] { ++flushes; }, [&] { lock.release(); }}, quit_flag);
  std::jthread loop([this](std::stop_token) {
    while (!quit_flag.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  path.request_app_quit();
  loop.join();  // the loop that watches the flag ended
  EXPECT_FALSE(desk.has_window("live"));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(overlay_stops, 1);
  EXPECT_EQ(flushes, 0);  // the quit path itself flushes nothing
  path.request_app_quit();
  EXPECT_EQ(overlay_stops, 2);
  path.on_run_event(quit::RunEvent::exit_requested);
  path.on_run_event(quit::RunEvent::ready);
  path.on_run_event(quit::RunEvent::exit);
  EXPECT_EQ(flushes, 2);
}

// The tray's Quit gave up the lock and closed the overlay but left the loop running: the pet,
// the tray icon and the agent port stayed beside the next start's. Every road ends the loop
// with the lock released and the exit request's flush done; signals take the same road.
struct QuitRoad {
  const char* name;
  int signal;  // 0: the road the tray item, quit_app and the menu window call
};
class QuitRoads : public Quitting, public testing::WithParamInterface<QuitRoad> {};
TEST_P(QuitRoads, EveryQuitEndsTheLoopWithTheLockReleasedAndTheStatisticsFlushed) {
  fake::Desktop desk;
  ASSERT_TRUE(desk.open_window({.label = "main"}));
  ASSERT_TRUE(desk.open_window({.label = "live"}));
  ASSERT_EQ(lock.acquire(dir()), single_instance::Acquire::owned);
  int overlay_stops = 0, flushes = 0;
  quit::QuitPath path(&desk, {[&] { ++overlay_stops; }, {}, [&] { ++flushes; }, [&] { lock.release(); }}, quit_flag);
  std::atomic<int> ended{-1};
  quit::ExitGuard guard(path, [&](int code) { ended = code; });
  std::jthread road([&, sig = GetParam().signal](std::stop_token) {
    if (sig) ::kill(::getpid(), sig);
    else path.quit_application(0);
  });
  EXPECT_EQ(desk.run(), 0);
  desk.run_posted();  // the desktop's own loop runs what was posted before its quit
  EXPECT_TRUE(quit_flag.is_set());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(desk.has_window("live"));
  EXPECT_EQ(overlay_stops, 1);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(ended.load(), -1);  // the loop ended in time: the deadline never fired
}
INSTANTIATE_TEST_SUITE_P(Roads, QuitRoads,
                         testing::Values(QuitRoad{"menu_item_or_command", 0}, QuitRoad{"sigterm", SIGTERM},
                                         QuitRoad{"sigint", SIGINT}, QuitRoad{"sighup", SIGHUP}),
                         [](const auto& row) { return std::string(row.param.name); });

// A process whose loop does not end after the exit request must not linger without its lock.
TEST_F(Quitting, AProcessStillRunningAfterTheExitDeadlineEndsItself) {
  std::promise<int> ended;
  auto code = ended.get_future();
  quit::QuitPath path(nullptr, {}, quit_flag);
  quit::ExitGuard guard(path, [&](int c) { ended.set_value(c); }, 200);
  path.quit_application(3);
  ASSERT_EQ(code.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(code.get(), 3);
}

// A second start while paused showed the pet but left the pause on (input suspended, the tray
// saying paused): the running pet resumes through the pause guard.
TEST(SecondStart, EndsThePauseGuardOrShowsThePet) {
  for (bool paused : {true, false}) {
    fake::Desktop desk;
    ASSERT_TRUE(desk.open_window({.label = "main"}));
    std::atomic<bool> flag{false};
    bool suspended = false;
    std::vector<bool> shown;
    pause_guard::PauseGuard guard({.set_input_suspended = [&](bool on) { suspended = on; },
                                   .set_pet_visible = [&](bool v) { shown.push_back(v); }},
                                  &flag);
    if (paused) guard.set(true);
    shown.clear();
    setup::SetupContext ctx;
    ctx.host = &desk;
    ctx.resume_pet = [&] { guard.resume_from_second_instance(); };
    setup::on_second_start(ctx);
    desk.run_posted();
    EXPECT_FALSE(guard.paused()) << paused;
    EXPECT_FALSE(suspended) << paused;
    EXPECT_EQ(shown, std::vector<bool>{true}) << paused;
  }
}
