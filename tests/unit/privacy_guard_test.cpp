#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "input/privacy_guard.h"
#include "platform/fake/fake_guards.h"
#include "platform/process_info.h"
#include "test_support.h"

using namespace pimbrel;
using platform::FieldRole;
using platform::FocusedField;

// ---- words -------------------------------------------------------------------------------------

struct WordCase {
  const char* name;
  std::string text;
  bool password;
};
const WordCase word_cases[] = {
    {"plain_password", "Password", true},
    {"camel_case_word", "userPassword", true},
    {"pin_alone", "PIN", true},
    {"pin_in_a_sentence", "Enter your PIN code", true},
    {"passwd_with_colon", "passwd:", true},
    {"german", "Kennwort", true},
    {"chinese", "请输入密码", true},
    {"russian_capitalised", "Пароль", true},
    {"french_phrase", "Mot de passe", true},
    {"spanish_accented", "Contraseña", true},
    {"search_wins", "Search password", false},
    {"captcha_wins", "Password captcha", false},
    {"chinese_search_wins", "搜索密码", false},
    {"only_part_of_a_word", "Passenger", false},
    {"pinned_is_no_pin", "pinned", false},
    {"spaces_only", "   ", false},
    {"empty", "", false},
    {"sixty_four_characters_still_read", std::string(55, 'x') + " password", true},
    {"sixty_five_characters_never", std::string(56, 'x') + " password", false},
    {"trimmed_before_counting", "  " + std::string(55, 'x') + " password  ", true},
};
class Words : public testing::TestWithParam<WordCase> {};
TEST_P(Words, ContainsPasswordWord) {
  EXPECT_EQ(privacy_guard::contains_password_word(GetParam().text), GetParam().password) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(Cases, Words, testing::ValuesIn(word_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- names -------------------------------------------------------------------------------------

struct NameCase {
  const char* name;
  const char* exe;
  const char* cmdline;
  const char* classified;
  bool browser, creative;
};
const NameCase name_cases[] = {
    {"linux_firefox", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", true, false},
    {"linux_chromium", "chromium", "/usr/lib/chromium/chromium --type=browser", "chromium", true, false},
    {"wine_browser_exe_with_spaces",
     "wine64-preloader", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe --flag", "chrome.exe", true, false},
    {"wine_creative_exe_upper_case", "wine-preloader", "Z:\\apps\\Krita\\KRITA.EXE", "krita.exe", false, true},
    {"linux_krita", "krita", "krita", "krita", false, true},
    {"linux_gimp", "gimp-2.10", "gimp-2.10 picture.png", "gimp-2.10", false, true},
    {"terminal_is_neither", "xterm", "xterm", "xterm", false, false},
    {"exe_mentioned_by_a_native_program", "bash", "bash run.exe", "bash", false, false},
};
class Names : public testing::TestWithParam<NameCase> {};
TEST_P(Names, ClassifiesTheProgramInFront) {
  const auto& c = GetParam();
  std::string n = privacy_guard::classify_name(c.exe, c.cmdline);
  EXPECT_EQ(n, c.classified);
  EXPECT_EQ(privacy_guard::is_browser_exe(n), c.browser);
  EXPECT_EQ(privacy_guard::is_creative_app(n), c.creative);
}
INSTANTIATE_TEST_SUITE_P(Cases, Names, testing::ValuesIn(name_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- hysteresis --------------------------------------------------------------------------------

struct HysteresisCase {
  const char* name;
  const char* steps;     // h = hit, m = miss, r = release
  const char* expected;  // one letter per change: 1 = on, 0 = off
};
const HysteresisCase hysteresis_cases[] = {
    {"hit_turns_on_at_once", "h", "1"},
    {"one_miss_is_not_enough", "hm", "1"},
    {"two_misses_turn_off", "hmm", "10"},
    {"a_hit_between_misses_keeps_it", "hmhm", "1"},
    {"release_is_immediate", "hr", "10"},
    {"misses_while_off_say_nothing", "mmm", ""},
    {"release_clears_a_pending_miss", "hmrhm", "101"},
    {"on_again_after_off", "hmmh", "101"},
};
class HysteresisSteps : public testing::TestWithParam<HysteresisCase> {};
TEST_P(HysteresisSteps, ChangesOnlyWhenItShould) {
  privacy_guard::Hysteresis h;
  std::string changes;
  for (char s : std::string(GetParam().steps)) {
    auto c = s == 'h' ? h.hit() : s == 'm' ? h.miss() : h.release();
    if (c) changes += *c ? '1' : '0';
  }
  EXPECT_EQ(changes, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, HysteresisSteps, testing::ValuesIn(hysteresis_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- slow-check suppression --------------------------------------------------------------------

struct SlowCase {
  const char* name;
  bool browser;
  std::vector<std::uint64_t> durations;  // one check per second of the test clock
  std::optional<std::uint64_t> suppressed_for;  // from the last check; none: not suppressed
};
const SlowCase slow_cases[] = {
    {"fast_checks_never", false, {5, 10, 13, 5}, std::nullopt},
    {"one_very_slow_check_fifteen_minutes", false, {45}, 900'000},
    {"one_medium_check_is_a_first_strike_only", false, {20}, std::nullopt},
    {"two_medium_checks_fifteen_minutes", false, {20, 20}, 900'000},
    {"a_fast_check_resets_the_strikes", false, {20, 5, 20}, std::nullopt},
    {"second_level_thirty_minutes", false, {45, 45}, 1'800'000},
    {"third_level_an_hour", false, {45, 45, 45}, 3'600'000},
    {"browser_fast_never", true, {300, 300, 300, 300}, std::nullopt},
    {"browser_two_slow_is_not_enough", true, {400, 400}, std::nullopt},
    {"browser_fourth_slow_check_keeps_the_deadline", true, {400, 400, 400, 400}, 19'000},
    {"browser_third_slow_check_suppresses", true, {400, 400, 400}, 20'000},
};
class SlowChecksTable : public testing::TestWithParam<SlowCase> {};
TEST_P(SlowChecksTable, SuppressesForTheRightSpan) {
  privacy_guard::SlowChecks slow;
  std::uint64_t now = 1'000'000;
  for (auto d : GetParam().durations) {
    now += 1000;
    slow.note(77, d, now, GetParam().browser);
  }
  if (!GetParam().suppressed_for) {
    EXPECT_FALSE(slow.suppressed(77, now));
    return;
  }
  EXPECT_TRUE(slow.suppressed(77, now + *GetParam().suppressed_for - 1));
  EXPECT_FALSE(slow.suppressed(77, now + *GetParam().suppressed_for));
  EXPECT_FALSE(slow.suppressed(78, now)) << "another process is not touched";
}
INSTANTIATE_TEST_SUITE_P(Cases, SlowChecksTable, testing::ValuesIn(slow_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SlowChecks, KeepsAtMostSixtyFourProcessesDroppingTheOldest) {
  privacy_guard::SlowChecks slow;
  for (std::uint32_t pid = 1; pid <= 70; ++pid) slow.note(pid, 50, 1000, false);
  EXPECT_EQ(slow.entries().size(), 64u);
  EXPECT_EQ(slow.entries().front().pid, 7u);
  EXPECT_FALSE(slow.suppressed(1, 1001));
  EXPECT_TRUE(slow.suppressed(70, 1001));
}

// ---- the guard over a fake desktop -------------------------------------------------------------

namespace {
constexpr std::uint32_t app_pid = 4242, own_pid = 1000;

FocusedField field(FieldRole role, std::string name = "", std::uint32_t pid = app_pid) {
  return {.pid = pid, .role = role, .focused = true, .editable = true, .height = 28, .name = std::move(name)};
}

class GuardTest : public testing::Test {
protected:
  void SetUp() override {
    front(0x100, app_pid, "xed");
    make();
  }
  void make() {
    guard = std::make_unique<privacy_guard::Guard>(privacy_guard::Env{
        .foreground = &fg,
        .accessibility = &a11y,
        .state = &state,
        .paused = [this] { return paused; },
        .enabled = [this] { return enabled; },
        .display_asleep = [this] { return asleep; },
        .now_ms = [this] { return clock; },
        .wall_ms = [] { return std::uint64_t{1'700'000'000'000}; },
        .user_active_within = [this](std::uint64_t) { return user_active; },
        .changed = [this](bool on) {
          EXPECT_EQ(state.privacy_active.load(), on) << "the flag is stored before the event goes out";
          events.push_back(on);
        },
        .notice = [this](std::string_view line) { notices.emplace_back(line); }});
  }
  void front(unsigned long id, std::uint32_t pid, std::string exe, std::string cmdline = "") {
    platform::ForegroundWindow w;
    w.id = id;
    w.pid = pid;
    w.exe = std::move(exe);
    w.cmdline = std::move(cmdline);
    fg.next.active = w;
    fg.next.own_pid = own_pid;
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock += privacy_guard::tick_ms;
      guard->tick();
    }
  }

  std::uint64_t clock = 50'000;
  bool paused = false, enabled = true, asleep = false, user_active = false;
  input::SharedState state;
  fake::Foreground fg;
  fake::Accessibility a11y;
  std::vector<bool> events;
  std::vector<std::string> notices;
  std::unique_ptr<privacy_guard::Guard> guard;
};
}  // namespace

TEST_F(GuardTest, PasswordFieldSetsTheFlagAtOnceAndLeavingItClearsAfterTwoTicks) {
  a11y.focus = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load());
  EXPECT_EQ(events, std::vector<bool>{true});
  a11y.focus = field(FieldRole::text, "User name");
  tick();
  EXPECT_TRUE(state.privacy_active.load()) << "one miss is not enough";
  tick();
  EXPECT_FALSE(state.privacy_active.load());
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  EXPECT_EQ(a11y.searches, 0) << "a concrete text field needs no search of the tree";
}

TEST_F(GuardTest, SettingOffOrPauseClearsAtOnce) {
  for (bool pause : {false, true}) {
    events.clear();
    a11y.focus = field(FieldRole::password_text);
    tick();
    ASSERT_TRUE(state.privacy_active.load());
    (pause ? paused : enabled) = pause ? true : false;
    tick();
    EXPECT_FALSE(state.privacy_active.load()) << (pause ? "pause" : "setting off");
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    tick(3);
    EXPECT_EQ(events.size(), 2u) << "nothing more while stopped";
    paused = false;
    enabled = true;
  }
}

struct EvidenceCase {
  const char* name;
  std::uint32_t fg_pid;
  FocusedField focus;
  bool hit;
};
const EvidenceCase evidence_cases[] = {
    {"password_role", app_pid, field(FieldRole::password_text), true},
    {"text_named_password", app_pid, field(FieldRole::text, "Password"), true},
    {"entry_labelled_pin",
     app_pid, {.pid = app_pid, .role = FieldRole::entry, .focused = true, .editable = true, .height = 30,
               .labelled_by = "PIN"}, true},
    {"search_box_named_password", app_pid, field(FieldRole::text, "Search passwords"), false},
    {"read_only_text_named_password", app_pid,
     {.pid = app_pid, .role = FieldRole::text, .focused = true, .editable = false, .name = "Password"}, false},
    {"tall_text_area_named_password", app_pid,
     {.pid = app_pid, .role = FieldRole::text, .focused = true, .editable = true, .height = 400, .name = "Password"},
     false},
    {"focus_lost_already", app_pid,
     {.pid = app_pid, .role = FieldRole::password_text, .focused = false}, false},
    {"password_of_a_background_process", app_pid, field(FieldRole::password_text, "", 999), false},
    // Our own panels draw their pages in the web engine's helper processes.
    {"own_panel_field_in_a_helper_process", own_pid, field(FieldRole::password_text, "", 5555), true},
};
class Evidence : public testing::TestWithParam<EvidenceCase> {};
TEST_P(Evidence, FieldIsPassword) {
  EXPECT_EQ(privacy_guard::field_is_password(GetParam().focus, GetParam().fg_pid, own_pid), GetParam().hit);
}
INSTANTIATE_TEST_SUITE_P(Cases, Evidence, testing::ValuesIn(evidence_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GuardTest, DeepSearchFindsAFieldTheListenerMissedAndIsGated) {
  a11y.focus.reset();  // focused before the listener was registered
  a11y.deep = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load());
  EXPECT_EQ(a11y.searches, 1);
  a11y.deep.reset();
  tick(2);
  EXPECT_FALSE(state.privacy_active.load());
  int searched = a11y.searches;
  tick();  // a miss younger than 560 ms with the user idle: no new search
  EXPECT_EQ(a11y.searches, searched);
  user_active = true;
  tick();
  EXPECT_EQ(a11y.searches, searched + 1);
}

TEST_F(GuardTest, SlowSearchesAreSparedButTheFocusedFieldIsStillChecked) {
  a11y.on_search = [this] { clock += 50; };  // a search of 50 ms: suppressed for 15 minutes
  user_active = true;
  tick();
  EXPECT_EQ(a11y.searches, 1);
  tick(5);
  EXPECT_EQ(a11y.searches, 1);
  a11y.focus = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load()) << "suppression never turns the guard off for the program";
}

// The first password field after start went unseen: a search the busy tree never made was taken
// for a slow one, and the program in front was spared its searches for fifteen minutes.
TEST_F(GuardTest, ASearchTheBusyTreeDidNotMakeDoesNotSpareTheProgram) {
  a11y.focus.reset();
  a11y.busy = true;
  a11y.on_search = [this] { clock += 250; };  // the wait for the busy tree's call limit
  user_active = true;
  tick(3);
  EXPECT_FALSE(guard->slow_checks().suppressed(app_pid, clock));
  a11y.busy = false;
  a11y.on_search = nullptr;
  a11y.deep = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load());
}

TEST_F(GuardTest, GamesAndCreativeProgramsSkipOnlyTheSearch) {
  user_active = true;
  state.game_active.store(true);
  tick(2);
  EXPECT_EQ(a11y.searches, 0);
  a11y.focus = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load()) << "a game's login field still counts";
  a11y.focus.reset();
  front(0x200, app_pid, "firefox-esr");
  tick();
  EXPECT_EQ(a11y.searches, 1) << "browsers are searched during a game";
  state.game_active.store(false);
  front(0x300, app_pid, "krita");
  int before = a11y.searches;
  tick(2);
  EXPECT_EQ(a11y.searches, before);
  a11y.focus = field(FieldRole::password_text);
  tick();
  EXPECT_TRUE(state.privacy_active.load());
}

TEST_F(GuardTest, NewWindowInFrontForgetsTheLastClick) {
  tick();
  state.last_left_click_ms.store(12345);
  tick();
  EXPECT_EQ(state.last_left_click_ms.load(), 12345u);
  front(0x101, app_pid, "xed");
  tick();
  EXPECT_EQ(state.last_left_click_ms.load(), 0u);
  state.last_left_click_ms.store(999);
  fg.next.active.reset();
  tick();
  EXPECT_EQ(state.last_left_click_ms.load(), 0u);
}

TEST_F(GuardTest, WithoutAnAccessibilityBusTheGuardSaysSoOnceAndTheOverlayGoesBlind) {
  a11y.bus = platform::AccessibilityState::no_bus;
  a11y.focus = field(FieldRole::password_text);
  tick(5);
  EXPECT_TRUE(state.privacy_unobserved.load());
  EXPECT_FALSE(state.privacy_active.load());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("no accessibility bus"), std::string::npos);
  a11y.bus = platform::AccessibilityState::observing;
  tick();
  EXPECT_FALSE(state.privacy_unobserved.load());
  EXPECT_TRUE(state.privacy_active.load());
  EXPECT_EQ(notices.size(), 2u);
}

// Browsers, Electron and Qt programs show no fields while the bus's switch is off: with one in
// front the password keys typed there went out on the overlay stream with their identity. The
// stream now gets key events without identity while such a program is in front and the switch is
// off (as with no bus at all); GTK programs and terminals, which register by themselves, are
// watched as before.
TEST_F(GuardTest, ProgramsWhoseFieldsNeedTheSwitchLeaveTheStreamWithoutKeyIdentityWhileItIsOff) {
  struct Program {
    const char* name;
    std::string exe, cmdline;
    bool on_request;  // what its mapped libraries say
  };
  const Program programs[] = {
      {"a GTK editor", "xed", "", false},
      {"a terminal", "xterm", "", false},
      {"a browser known by name", "firefox-esr", "", false},
      {"a browser under a compatibility layer", "wine64-preloader", "wine C:\\x\\chrome.exe", false},
      {"an Electron program", "code", "", true},
      {"a Qt program", "keepassxc", "", true},
  };
  const std::optional<bool> switches[] = {true, false, std::nullopt};
  for (const auto& p : programs)
    for (auto sw : switches)
      for (auto bus : {platform::AccessibilityState::observing, platform::AccessibilityState::no_bus}) {
        bool needs = p.on_request || p.exe == "firefox-esr" || p.exe == "wine64-preloader";
        bool expected = bus == platform::AccessibilityState::no_bus || (needs && sw == std::optional<bool>(false));
        front(0x200, app_pid, p.exe, p.cmdline);
        fg.next.active->accessible_on_request = p.on_request;
        a11y.bus = bus;
        a11y.status_switch = sw;
        tick();
        EXPECT_EQ(state.privacy_unobserved.load(), expected)
            << p.name << ", switch " << (sw ? (*sw ? "on" : "off") : "unknown") << ", "
            << (bus == platform::AccessibilityState::no_bus ? "no bus" : "bus");
      }
  // Turned on, the same browser's fields are watched again at the next tick.
  front(0x200, app_pid, "chromium");
  a11y.bus = platform::AccessibilityState::observing;
  a11y.status_switch = false;
  tick();
  EXPECT_TRUE(state.privacy_unobserved.load());
  a11y.status_switch = true;
  a11y.focus = field(FieldRole::password_text);
  tick();
  EXPECT_FALSE(state.privacy_unobserved.load());
  EXPECT_TRUE(state.privacy_active.load());
}

TEST(ProcessInfo, TheLibrariesAProgramMapsTellWhetherItsFieldsNeedTheSwitch) {
  struct Row { const char* maps; bool needs; };
  const Row rows[] = {
      {"7f00-7f10 r-xp 0 08:01 1 /usr/lib/x86_64-linux-gnu/libQt5Core.so.5.15.8\n", true},
      {"7f00-7f10 r--p 0 08:01 1 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2\n", true},
      {"7f00-7f10 r-xp 0 08:01 1 /usr/lib/firefox-esr/libxul.so\n", true},
      {"7f00-7f10 r--p 0 08:01 1 /usr/share/code/icudtl.dat\n", true},
      {"7f00-7f10 r--p 0 08:01 1 /opt/app/v8_context_snapshot.bin\n", true},
      {"7f00-7f10 r-xp 0 08:01 1 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n", false},
      {"7f00-7f10 r-xp 0 08:01 1 /usr/bin/xterm\n", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(platform::maps_need_accessibility_switch(r.maps), r.needs) << r.maps;
}

TEST_F(GuardTest, TheAccessibilitySwitchOffIsReportedOnce) {
  a11y.status_switch = false;
  tick(3);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("org.a11y.Status"), std::string::npos);
}

TEST_F(GuardTest, DisplayAsleepCountsAsAMiss) {
  a11y.focus = field(FieldRole::password_text);
  tick();
  asleep = true;
  tick(2);
  EXPECT_FALSE(state.privacy_active.load());
  EXPECT_EQ(fg.snapshots, 1) << "nothing is read while the display sleeps";
}

// ---- the thread --------------------------------------------------------------------------------

// Where no field can be seen (no accessibility bus, or no window in front) the thread sleeps until
// the desktop tells of a new window in front (at most 1 s) and then looks at once. Where the focus
// in front is told of (the front program's own focus, or a program with no application on the bus
// yet) it sleeps until a focus move or a new window in front (at most 2 s), and a move into a
// password field sets the flag at once. Where it is not told it keeps the 140 ms tick. A stop
// ends any wait at once.
TEST(PrivacyGuardThread, SleepsUntilToldWhereItCanAndKeepsTheTickWhereItCannot) {
  struct Row {
    const char* name;
    platform::AccessibilityState bus;
    bool window, focus_told;
    std::optional<std::uint32_t> focus_pid;  // the focused text field's process
    bool application_on_bus, rests;
  };
  constexpr auto observing = platform::AccessibilityState::observing;
  const Row rows[] = {{"no_bus", platform::AccessibilityState::no_bus, true, true, app_pid, true, true},
                      {"nothing_in_front", observing, false, true, app_pid, true, true},
                      {"front_focus_told", observing, true, true, app_pid, true, true},
                      {"front_program_not_on_the_bus", observing, true, true, std::nullopt, false, true},
                      {"focus_of_another_program", observing, true, true, 777u, true, false},
                      {"focus_moves_not_told", observing, true, false, app_pid, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    input::SharedState state;
    fake::Foreground fg;
    fg.notices = true;
    fake::Accessibility a11y;
    a11y.bus = row.bus;
    a11y.notices = row.focus_told;
    a11y.application_on_bus = row.application_on_bus;
    if (row.focus_pid) a11y.focus = field(FieldRole::text, "Name", *row.focus_pid);
    platform::ForegroundWindow w;
    w.id = 0x100, w.pid = app_pid, w.exe = "xed";
    if (row.window) fg.next.active = w;
    fg.next.own_pid = own_pid;
    privacy_guard::Guard guard({.foreground = &fg, .accessibility = &a11y, .state = &state});
    std::jthread thread([&](std::stop_token stop) { privacy_guard::run_privacy_guard(stop, guard, &fg, &a11y); });
    ASSERT_TRUE(test_support::run_until([&] { return fg.snapshots.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int before = fg.snapshots.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    int quiet = fg.snapshots.load() - before;
    if (row.name == std::string_view("front_focus_told")) {
      auto moved = std::chrono::steady_clock::now();
      a11y.move_focus(field(FieldRole::password_text));
      EXPECT_TRUE(test_support::run_until([&] { return state.privacy_active.load(); }));
      EXPECT_LT(std::chrono::steady_clock::now() - moved, std::chrono::milliseconds(100))
          << "the move into a password field was not looked at on its notice";
      a11y.move_focus(field(FieldRole::text, "Name"));
      EXPECT_TRUE(test_support::run_until([&] { return !state.privacy_active.load(); }))
          << "the flag stayed on: the second miss needs the tick while the flag is on";
    }
    platform::ForegroundSnapshot other = fg.next;
    w.id = 0x200;
    other.active = w;
    int at_change = fg.snapshots.load();
    auto changed = std::chrono::steady_clock::now();
    fg.change_to(other);
    bool seen = test_support::run_until([&] { return fg.snapshots.load() > at_change; });
    auto took = std::chrono::steady_clock::now() - changed;
    auto stopping = std::chrono::steady_clock::now();
    thread.request_stop();
    thread.join();
    auto stop_took = std::chrono::steady_clock::now() - stopping;
    if (row.rests) {
      EXPECT_EQ(quiet, 0) << "ticks in 0.8 s with nothing new to see";
      EXPECT_LT(took, std::chrono::milliseconds(100)) << "the new window in front was not looked at on the notice";
    } else {
      EXPECT_GE(quiet, 4) << "the 140 ms tick stopped where focus moves are not told";
    }
    EXPECT_TRUE(seen);
    EXPECT_LT(stop_took, std::chrono::milliseconds(200));
  }
}

// While the display sleeps every tick is a miss: the thread rests, also where focus moves are not
// told (the 140 ms tick's case), until the display watch tells of its waking; then it looks at once.
// A spell that was on when the display went to sleep still ends on the tick's second miss.
TEST(PrivacyGuardThread, RestsWhileTheDisplaySleepsAndLooksAtOnceWhenItWakes) {
  input::SharedState state;
  fake::Foreground fg;  // no notices of a new window in front
  fake::Accessibility a11y;
  a11y.notices = false;
  a11y.focus = field(FieldRole::password_text);
  platform::ForegroundWindow w;
  w.id = 0x100, w.pid = app_pid, w.exe = "xed";
  fg.next.active = w;
  fg.next.own_pid = own_pid;
  std::atomic<int> ticks{0};
  privacy_guard::Guard guard({.foreground = &fg,
                              .accessibility = &a11y,
                              .state = &state,
                              .paused = [&] {
                                ++ticks;
                                return false;
                              }});
  std::jthread thread([&](std::stop_token stop) {
    privacy_guard::run_privacy_guard(stop, guard, &fg, &a11y, &state.display_changes);
  });
  ASSERT_TRUE(test_support::run_until([&] { return state.privacy_active.load(); }));
  auto set_asleep = [&](bool asleep) {
    state.display_asleep.store(asleep);
    state.display_changes.notify_all();
  };
  set_asleep(true);
  EXPECT_TRUE(test_support::run_until([&] { return !state.privacy_active.load(); })) << "the spell outlived the display";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int before = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ticks.load() - before, 0) << "ticks in 0.8 s while the display sleeps";
  int snapshots = fg.snapshots.load();
  auto woke = std::chrono::steady_clock::now();
  set_asleep(false);
  EXPECT_TRUE(test_support::run_until([&] { return state.privacy_active.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - woke, std::chrono::milliseconds(100))
      << "the display's waking was not looked at on its notice";
  EXPECT_GT(fg.snapshots.load(), snapshots);
  before = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_GE(ticks.load() - before, 4) << "the 140 ms tick did not come back with the display";
}

// ---- the debug log -----------------------------------------------------------------------------

class PrivacyLogTest : public test_support::TempDirTest {};

TEST_F(PrivacyLogTest, OwnerOnlyDeduplicatedAndSetAsideWhenFull) {
  auto file = dir() / "privacy.log";
  privacy_guard::PrivacyLog log(file);
  privacy_guard::LogLine line{.wall_ms = 1, .decision = true, .fg = 0x2a, .pid = 7, .exe = "xed",
                              .fg_class = "Xed", .title = "secret|title\nhere", .focus_role = "password"};
  log.write(line, 1000);
  log.write(line, 1400);  // same decision, same window, under 500 ms: skipped
  line.decision = false;
  log.write(line, 1450);  // another decision: written
  line.decision = true;
  log.write(line, 2000);
  std::string text = test_support::read(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find("ts=1 | pwd=true | fg=0x2a | pid=7 | exe=xed | fg_cls=Xed | title=secret title here |"),
            std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::resize_file(file, privacy_guard::PrivacyLog::rotate_bytes);
  log.write(line, 9000);
  auto old = file;
  old += ".1";
  EXPECT_EQ(std::filesystem::file_size(old), privacy_guard::PrivacyLog::rotate_bytes);
  EXPECT_LT(std::filesystem::file_size(file), 400u);
}

TEST(PrivacyDebug, SwitchOrEnvironment) {
  std::vector<std::string> plain{"/usr/bin/pimbrel"}, with{"/usr/bin/pimbrel", "--privacy-debug"},
      near{"/usr/bin/pimbrel", "--privacy-debug=1"};
  EXPECT_FALSE(privacy_guard::privacy_debug_from(plain, nullptr));
  EXPECT_TRUE(privacy_guard::privacy_debug_from(with, nullptr));
  EXPECT_FALSE(privacy_guard::privacy_debug_from(near, nullptr));
  EXPECT_TRUE(privacy_guard::privacy_debug_from(plain, ""));
}

// ---- process names -----------------------------------------------------------------------------

TEST(ProcessInfo, StartTimeIsReadPastACommandNameWithSpacesAndParentheses) {
  std::string fields;
  for (int f = 3; f <= 21; ++f) fields += " " + std::to_string(f);
  EXPECT_EQ(platform::stat_start_time("123 (a) b (c)" + fields + " 987654 23 24"), 987654u);
  EXPECT_EQ(platform::stat_start_time("123 (plain)" + fields + " 42"), 42u);
  EXPECT_FALSE(platform::stat_start_time("123 (short) S 1 2"));
  EXPECT_FALSE(platform::stat_start_time("no parenthesis"));
  EXPECT_EQ(platform::join_cmdline(std::string("wine\0C:\\a b\\x.exe\0-q\0\0", 21)), "wine C:\\a b\\x.exe -q");
}

class ProcessCacheTest : public test_support::TempDirTest {
protected:
  void write_proc(std::uint32_t pid, std::uint64_t start, const std::string& exe_target, const std::string& cmd) {
    auto d = dir() / std::to_string(pid);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    std::string fields;
    for (int f = 3; f <= 21; ++f) fields += " 0";
    std::ofstream(d / "stat") << pid << " (x)" << fields << " " << start << " 0\n";
    std::ofstream(d / "cmdline") << cmd;
    std::filesystem::create_symlink(exe_target, d / "exe");
  }
};

// A process id the system hands out again must not keep the first owner's name: a browser's
// old id reused by a game would otherwise keep the game classified as a browser.
TEST_F(ProcessCacheTest, ReusedProcessIdIsReadAgain) {
  platform::ProcessInfoCache cache(dir());
  write_proc(300, 1111, "/usr/lib/firefox/firefox", "firefox");
  ASSERT_TRUE(cache.lookup(300));
  EXPECT_EQ(cache.lookup(300)->exe, "firefox");
  write_proc(300, 1111, "/usr/games/other", "other");
  EXPECT_EQ(cache.lookup(300)->exe, "firefox") << "same process: cached";
  write_proc(300, 2222, "/usr/games/other (deleted)", "other");
  EXPECT_EQ(cache.lookup(300)->exe, "other");
  EXPECT_FALSE(cache.lookup(301));
}

// The maps file is read a small buffer at a time: a library's name cut by a buffer's edge is
// still found, one past the cap is not, and a browser whose maps run to megabytes is still known.
TEST_F(ProcessCacheTest, MapsAreSearchedAcrossReadEdgesUpToTheCap) {
  const std::string lib = "/usr/share/code/icudtl.dat";
  const std::string filler = "7f00-7f10 r-xp 0 08:01 1 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0\n";
  auto write_maps = [&](std::size_t at, std::size_t size) {
    std::string text;
    while (text.size() < size) text += filler;
    text.resize(size, ' ');
    text.replace(at, lib.size(), lib);
    auto path = dir() / "maps";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  };
  for (std::size_t edge : {std::size_t{16} << 10, std::size_t{64} << 10})
    for (std::size_t back = 0; back <= lib.size(); ++back) {
      auto path = write_maps(edge - back, 100u << 10);
      EXPECT_EQ(platform::maps_file_needs_accessibility_switch(path), std::optional<bool>(true)) << edge << " " << back;
    }
  EXPECT_EQ(platform::maps_file_needs_accessibility_switch(write_maps(40000, 60000), 40000 + lib.size() - 1),
            std::optional<bool>(false)) << "the name ends past the cap";
  EXPECT_EQ(platform::maps_file_needs_accessibility_switch(write_maps(40000, 60000), 40000 + lib.size()),
            std::optional<bool>(true));
  std::filesystem::remove(dir() / "maps");
  EXPECT_EQ(platform::maps_file_needs_accessibility_switch(dir() / "maps"), std::nullopt);

  platform::ProcessInfoCache cache(dir());
  write_proc(400, 1, "/usr/share/code/code", "code");
  std::filesystem::rename(write_maps((3u << 20) + 5, (3u << 20) + 4096), dir() / "400" / "maps");
  ASSERT_TRUE(cache.lookup(400));
  EXPECT_TRUE(cache.lookup(400)->accessible_on_request);
  write_proc(401, 1, "/usr/bin/xterm", "xterm");
  ASSERT_TRUE(cache.lookup(401));
  EXPECT_FALSE(cache.lookup(401)->accessible_on_request) << "no maps file";
}

TEST(ProcessInfo, ReadsARealProcess) {
  platform::ProcessInfoCache cache;
  auto me = cache.lookup(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->exe, "pimbrel_unit_tests");
  EXPECT_EQ(me->uid, ::getuid());
  EXPECT_NE(me->cmdline.find("pimbrel_unit_tests"), std::string::npos);
}
