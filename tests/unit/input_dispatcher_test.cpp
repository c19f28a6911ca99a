#include <gtest/gtest.h>

#include "input/dispatcher.h"
#include "platform/keymap.h"
#include "platform/fake/fake_input_capture.h"

using namespace pimbrel;
using input::HookKind;
using input::HookMessage;
using input_dispatcher::Dispatcher;

namespace {
struct Emitted {
  std::string label, event;
  Json payload;
};

// The dispatcher on an injected clock, with the fake capture answering its probes.
class DispatcherTest : public testing::Test {
protected:
  void SetUp() override { make(); }
  void make() {
    input_dispatcher::Env env;
    env.state = &state;
    env.now_ms = [this] { return clock; };
    env.tick = [this] { return static_cast<std::uint32_t>(clock); };
    env.emit = [this](std::string_view label, std::string_view event, const Json& payload) {
      out.push_back({std::string(label), std::string(event), payload});
    };
    env.live_window_open = [this] { return live_open; };
    env.tracking = [this] { return tracking; };
    env.count = [this](input_dispatcher::Counted c) { ++(c == input_dispatcher::Counted::key ? keys_counted : clicks_counted); };
    env.toggle_pause_guard = [this] { ++toggles; };
    env.request_rearm = [this] { ++rearms; };
    env.foreground_blocked = [this] { return blocked; };
    env.probes = &capture;
    env.overlay_input = [this](const Json& e) { overlay.push_back(e); };
    d = std::make_unique<Dispatcher>(std::move(env));
  }
  // A key as the hook sends it; the system's key state follows it unless told otherwise.
  void key(std::uint32_t vk, bool down, std::uint32_t scan = 0) {
    if (vk < 512) capture.set_key_state(vk == input::vk::pad_enter ? input::vk::enter : vk, down);
    d->handle(HookMessage::key(down, vk, scan));
  }
  void button(const char* name, bool down) {
    capture.set_key_state(std::string_view(name) == "left" ? 1 : std::string_view(name) == "right" ? 2 : 4, down);
    d->handle(HookMessage::mouse(down, name));
  }
  void move(int x, int y) { d->handle(HookMessage::move_to(x, y)); }
  void advance(std::uint64_t ms) { clock += ms; }
  std::vector<Json> inputs(std::string_view label = "main") const {
    std::vector<Json> v;
    for (const auto& e : out)
      if (e.event == "zuno-input" && e.label == label) v.push_back(e.payload);
    return v;
  }
  std::vector<Emitted> events(std::string_view name) const {
    std::vector<Emitted> v;
    for (const auto& e : out)
      if (e.event == name) v.push_back(e);
    return v;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> v;
    for (const auto& e : inputs()) v.push_back(e["kind"]);
    return v;
  }

  std::uint64_t clock = 100000;
  input::SharedState state;
  fake::InputCapture capture;
  std::vector<Emitted> out;
  std::vector<Json> overlay;  // what the overlay's streaming clients get
  bool live_open = false, tracking = true, blocked = false;
  int keys_counted = 0, clicks_counted = 0, toggles = 0, rearms = 0;
  std::unique_ptr<Dispatcher> d;
};
}  // namespace

TEST_F(DispatcherTest, HeldKeyGivesOnePressThenRepeatsThenOneReleaseCountedOnce) {
  key('A', true, 30);
  key('A', true, 30);
  key('A', true, 30);
  key('A', false, 30);
  auto in = inputs();
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0], input_dispatcher::key_down_event('A', 30, false));
  EXPECT_EQ(in[1], input_dispatcher::key_down_event('A', 30, true));
  EXPECT_EQ(in[2]["repeat"], true);
  EXPECT_EQ(in[3], input_dispatcher::key_up_event('A', 30));
  EXPECT_EQ(keys_counted, 1);
  EXPECT_EQ(json::compact(in[0]), R"({"kind":"keyDown","repeat":false,"scan":30,"vk":65})");
}

TEST_F(DispatcherTest, ReleaseOfAKeyThatNeverWentDownIsNotSent) {
  key('B', false);
  EXPECT_TRUE(inputs().empty());
  key(600, false);  // beyond the table: always sent
  EXPECT_EQ(inputs().size(), 1u);
}

TEST_F(DispatcherTest, NothingIsCountedWhileTrackingIsOff) {
  tracking = false;
  key('A', true);
  button("left", true);
  EXPECT_EQ(keys_counted + clicks_counted, 0);
  EXPECT_EQ(inputs().size(), 2u);
}

TEST_F(DispatcherTest, EveryButtonPressCountsTheWheelDoesNot) {
  button("left", true);
  button("left", false);
  button("right", true);
  d->handle(HookMessage::wheel_step(120));
  EXPECT_EQ(clicks_counted, 2);
  EXPECT_EQ((kinds()), (std::vector<std::string>{"mouseDown", "mouseUp", "mouseDown", "mouseWheel"}));
  EXPECT_EQ(inputs()[3]["delta"], 120);
}

struct ShortcutCase {
  const char* name;
  std::vector<std::uint32_t> held;
  std::uint32_t key;
  bool expression_hotkeys;
  const char* emotion;  // nullptr: an ordinary key press
};
const ShortcutCase shortcut_cases[] = {
    {"alt_shift_3_is_boop", {0xA4, 0xA0}, '3', true, "boop"},
    {"alt_shift_0_is_wake", {0xA5, 0xA1}, '0', true, "wake"},
    {"alt_shift_pad_6_is_sleep", {0xA4, 0xA0}, 0x66, true, "sleep"},
    {"with_ctrl_it_is_a_key", {0xA2, 0xA4, 0xA0}, '3', true, nullptr},
    {"setting_off_it_is_a_key", {0xA4, 0xA0}, '3', false, nullptr},
    {"shift_only_is_a_key", {0xA0}, '3', true, nullptr},
    {"digit_7_is_no_shortcut", {0xA4, 0xA0}, '7', true, nullptr},
};
class PetShortcuts : public DispatcherTest, public testing::WithParamInterface<ShortcutCase> {};
TEST_P(PetShortcuts, AltShiftDigitSendsAnEmotionAndSwallowsTheKey) {
  const auto& c = GetParam();
  state.expression_hotkeys.store(c.expression_hotkeys);
  for (auto vk : c.held) key(vk, true);
  out.clear();
  key(c.key, true);
  key(c.key, false);
  auto emotions = events("zuno-pet-interaction");
  if (c.emotion) {
    ASSERT_EQ(emotions.size(), 1u);
    EXPECT_EQ(emotions[0].label, "");
    EXPECT_EQ(emotions[0].payload, (Json{{"kind", "emotion"}, {"emotion", c.emotion}, {"source", "hotkey"}}));
    EXPECT_TRUE(inputs().empty());
  } else {
    EXPECT_TRUE(emotions.empty());
    EXPECT_EQ((kinds()), (std::vector<std::string>{"keyDown", "keyUp"}));
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, PetShortcuts, testing::ValuesIn(shortcut_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DispatcherTest, EmotionsAreSpacedBy160Milliseconds) {
  key(0xA4, true);
  key(0xA0, true);
  key('3', true);
  key('3', false);
  advance(100);
  key('3', true);
  key('3', false);
  EXPECT_EQ(events("zuno-pet-interaction").size(), 1u);
  advance(60);
  key('3', true);
  EXPECT_EQ(events("zuno-pet-interaction").size(), 2u);
  EXPECT_EQ(keys_counted, 2);  // the modifiers, not the shortcut digits
}

TEST_F(DispatcherTest, PrivacyShowsOnlyThatSomethingWasTyped) {
  key('X', true);  // seen before the password field took the focus
  state.privacy_active.store(true);
  out.clear();
  keys_counted = 0;
  key('P', true);
  key('P', true);  // repeat: nothing
  key('P', false);
  key('X', false);  // released under privacy: the page still hears it, so no paw stays down
  ASSERT_EQ(inputs().size(), 2u);
  EXPECT_EQ(inputs()[0], input_dispatcher::privacy_typing_event());
  EXPECT_EQ(inputs()[1], input_dispatcher::key_up_event('X', 0));
  EXPECT_EQ(keys_counted, 0);
  EXPECT_FALSE(d->key_down('P'));
}

// Streaming clients see the screen of someone else's audience: a password typed while the guard
// is blind (no accessibility bus) must not reach them key by key.
TEST_F(DispatcherTest, OverlayGetsNoKeyIdentityWhileTheGuardCannotSeeFields) {
  state.privacy_unobserved.store(true);
  key('S', true, 31);
  key('S', false, 31);
  button("left", true);
  ASSERT_EQ(overlay.size(), 3u);
  EXPECT_EQ(overlay[0], Json::parse(R"({"kind":"keyDown"})"));
  EXPECT_EQ(overlay[1], Json::parse(R"({"kind":"keyUp"})"));
  EXPECT_EQ(overlay[2]["button"], "left");
  // The pet page on this machine still gets the keys: it shows them to the user alone.
  EXPECT_EQ(inputs()[0], input_dispatcher::key_down_event('S', 31, false));
  state.privacy_unobserved.store(false);
  overlay.clear();
  key('T', true, 20);
  EXPECT_EQ(overlay.at(0), input_dispatcher::key_down_event('T', 20, false));
}

TEST_F(DispatcherTest, PrivacyGivesTheOverlayOnlyPrivacyTyping) {
  state.privacy_active.store(true);
  key('P', true);
  key('P', false);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0], input_dispatcher::privacy_typing_event());
}

TEST_F(DispatcherTest, PauseHotkeyPressesWithin240MillisecondsToggleOnce) {
  d->handle(HookMessage::of(HookKind::pause_hotkey_pressed));
  advance(200);
  d->handle(HookMessage::of(HookKind::pause_hotkey_pressed));
  EXPECT_EQ(toggles, 1);
  advance(40);
  d->handle(HookMessage::of(HookKind::pause_hotkey_pressed));
  EXPECT_EQ(toggles, 2);
  state.input_suspended.store(true);  // works while suspended too
  advance(300);
  d->handle(HookMessage::of(HookKind::pause_hotkey_pressed));
  EXPECT_EQ(toggles, 3);
}

TEST_F(DispatcherTest, ClipboardHotkeyWaitsForInputAndPrivacyAndIsSpaced) {
  auto fire = [&] { d->handle(HookMessage::of(HookKind::clipboard_hotkey_pressed)); };
  state.input_suspended.store(true);
  fire();
  state.input_suspended.store(false);
  state.privacy_active.store(true);
  advance(500);
  fire();
  EXPECT_TRUE(events("tovuna-clipboard-compress-trigger").empty());
  state.privacy_active.store(false);
  fire();
  advance(449);
  fire();
  advance(1);
  fire();
  auto fired = events("tovuna-clipboard-compress-trigger");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].payload, (Json{{"source", "hotkey"}}));
}

TEST_F(DispatcherTest, HotkeyStatusGoesToEveryWindow) {
  d->handle(HookMessage::hotkey_status("conflict"));
  auto e = events("zuno-pause-hotkey-status");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].label, "");
  EXPECT_EQ(e[0].payload, "conflict");
}

struct MoveCase {
  const char* name;
  bool game;
  std::uint64_t frame;
};
const MoveCase move_cases[] = {{"desktop_frames_of_33_ms", false, 33}, {"game_frames_of_50_ms", true, 50}};
class MoveFrames : public DispatcherTest, public testing::WithParamInterface<MoveCase> {};
TEST_P(MoveFrames, MovesEvery5MsArriveOncePerFrameAndTheLastPositionFollows) {
  state.game_active.store(GetParam().game);
  capture.set_screen({0, 0, 1000, 500});
  std::vector<std::uint64_t> sent_at;
  int x = 0;
  for (int i = 0; i < 40; ++i) {  // 200 ms of moves
    x += 3;
    move(x, 100);
    if (inputs().size() > sent_at.size()) sent_at.push_back(clock);
    advance(5);
  }
  for (std::size_t i = 1; i < sent_at.size(); ++i) {
    EXPECT_GE(sent_at[i] - sent_at[i - 1], GetParam().frame);
    EXPECT_LE(sent_at[i] - sent_at[i - 1], GetParam().frame + 5);
  }
  // The burst ended; the wait runs out at the frame's end and the last point is sent.
  auto wait = d->wait_time().count();
  EXPECT_GE(wait, 4);
  EXPECT_LE(wait, static_cast<long>(GetParam().frame));
  advance(static_cast<std::uint64_t>(wait));
  d->on_timeout();
  auto last = inputs().back();
  EXPECT_EQ(last["x"], x);
  EXPECT_DOUBLE_EQ(last["nx"].get<double>(), x / 1000.0);
  EXPECT_DOUBLE_EQ(last["ny"].get<double>(), 0.2);
  EXPECT_EQ(d->wait_time().count(), 450);
}
INSTANTIATE_TEST_SUITE_P(Cases, MoveFrames, testing::ValuesIn(move_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DispatcherTest, MoveWithinOnePixelOfTheLastSentIsDroppedWithThePending) {
  move(100, 100);
  advance(10);
  move(120, 100);  // pending
  move(101, 99);   // back beside the sent point: dropped, pending too
  advance(100);
  d->on_timeout();
  EXPECT_EQ(inputs().size(), 1u);
}

TEST_F(DispatcherTest, MovesAlsoGoToTheLiveWindowAfterMain) {
  live_open = true;
  move(10, 10);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "main");
  EXPECT_EQ(out[1].label, "live");
  EXPECT_EQ(out[0].payload, out[1].payload);
}

TEST_F(DispatcherTest, SweepReleasesWhatTheSystemReportsUp) {
  key('K', true);
  key(input::vk::pad_enter, true);
  key(input::vk::lcontrol, true);
  state.hook_ctrl_down.store(true);
  button("left", true);
  state.left_button_down.store(true);
  out.clear();
  // Their releases never came.
  capture.set_key_state('K', false);
  capture.set_key_state(input::vk::lcontrol, false);
  capture.set_key_state(1, false);
  advance(449);
  d->on_timeout();
  EXPECT_TRUE(inputs().empty());
  advance(1);
  d->on_timeout();
  EXPECT_EQ(inputs(), (std::vector<Json>{input_dispatcher::button_event(false, "left"),
                                         input_dispatcher::key_up_event('K', 0),
                                         input_dispatcher::key_up_event(input::vk::lcontrol, 0)}));
  EXPECT_FALSE(state.left_button_down.load());
  EXPECT_FALSE(state.ctrl_held.load());
  EXPECT_FALSE(state.hook_ctrl_down.load());
  EXPECT_TRUE(d->key_down(input::vk::pad_enter));  // tested as Enter, which is still down
}

// An idle day wakes the dispatcher every 450 ms; with nothing held the sweep has nothing to
// release and asks the display server nothing. A key held again is swept as before.
TEST_F(DispatcherTest, SweepWithNothingHeldAsksForNoKeyStates) {
  key('K', true);
  key('K', false);
  int asked = capture.key_state_queries();
  for (int i = 0; i < 4; ++i) {
    advance(450);
    d->on_timeout();
  }
  EXPECT_EQ(capture.key_state_queries(), asked) << "key states asked with nothing held";
  key('K', true);
  capture.set_key_state('K', false);
  out.clear();
  advance(450);
  d->on_timeout();
  EXPECT_GT(capture.key_state_queries(), asked);
  EXPECT_EQ(inputs(), (std::vector<Json>{input_dispatcher::key_up_event('K', 0)}));
}

TEST_F(DispatcherTest, SuspendingReleasesEverythingHeldAndDropsInput) {
  key('A', true);
  key(input::vk::lmenu, true);
  button("right", true);
  out.clear();
  state.input_suspended.store(true);
  d->on_timeout();
  EXPECT_EQ(inputs(), (std::vector<Json>{input_dispatcher::button_event(false, "right"),
                                         input_dispatcher::key_up_event('A', 0),
                                         input_dispatcher::key_up_event(input::vk::lmenu, 0)}));
  EXPECT_FALSE(state.alt_held.load());
  out.clear();
  key('B', true);
  move(5, 5);
  EXPECT_TRUE(inputs().empty());
  state.input_suspended.store(false);
  key('B', true);
  EXPECT_EQ(inputs().size(), 1u);
}

TEST(InputDispatcherRules, NormalizeClampsToTheScreen) {
  using input_dispatcher::normalize_screen_position;
  platform::Rect screen{-1920, 0, 3840, 1080};
  EXPECT_EQ(normalize_screen_position({-1920, 0}, screen), (std::pair{0.0, 0.0}));
  EXPECT_EQ(normalize_screen_position({0, 540}, screen), (std::pair{0.5, 0.5}));
  EXPECT_EQ(normalize_screen_position({5000, -10}, screen), (std::pair{1.0, 0.0}));
  EXPECT_EQ(normalize_screen_position({3, 3}, {0, 0, 1, 0}), (std::pair{1.0, 1.0}));  // a side below 2 px counts as 1
}

TEST(InputDispatcherRules, RearmBackoffGrows) {
  using input_dispatcher::hook_rearm_backoff_elapsed;
  EXPECT_TRUE(hook_rearm_backoff_elapsed(false, 0, 0));
  struct Row { std::uint32_t step; std::uint64_t wait; };
  for (Row r : {Row{0, 15000}, Row{1, 15000}, Row{2, 30000}, Row{3, 60000}, Row{4, 120000}, Row{9, 120000}}) {
    EXPECT_FALSE(hook_rearm_backoff_elapsed(true, r.wait - 1, r.step)) << r.step;
    EXPECT_TRUE(hook_rearm_backoff_elapsed(true, r.wait, r.step)) << r.step;
  }
}

namespace {
// The watchdog: the capture has been running for a while; each check is 900 ms apart.
class WatchdogTest : public DispatcherTest {
protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    state.keyboard_hook_installed_ms.store(clock);
    capture.set_cursor(platform::Point{50, 50});
    capture.set_last_input_tick(static_cast<std::uint32_t>(clock));
  }
  void check() {
    advance(900);
    d->on_timeout();
  }
};
}  // namespace

TEST_F(WatchdogTest, AKeyDownThatNeverArrivedRearmsButNotWithinThreeSecondsOfInstall) {
  capture.set_key_state('G', true);
  check();  // 900 ms after installation
  check();
  check();
  EXPECT_EQ(rearms, 0);
  check();  // 3600 ms
  EXPECT_EQ(rearms, 1);
  check();  // the backoff holds the next one back for 15 s
  EXPECT_EQ(rearms, 1);
  for (int i = 0; i < 17; ++i) check();
  EXPECT_EQ(rearms, 2);
}

TEST_F(WatchdogTest, ABlockedForegroundOrSuspendedInputNeverRearms) {
  capture.set_key_state('G', true);
  blocked = true;
  for (int i = 0; i < 10; ++i) check();
  EXPECT_EQ(rearms, 0);
  blocked = false;
  state.input_suspended.store(true);
  for (int i = 0; i < 10; ++i) check();
  EXPECT_EQ(rearms, 0);
}

TEST_F(WatchdogTest, InputTheHooksDidNotSeeRearmsAfterItIsSeenTwice) {
  for (int i = 0; i < 4; ++i) check();  // past the first 3 s
  // Input happens (the system's last-input time moves, the cursor stays) but no hook saw it.
  auto input_now = [&] { capture.set_last_input_tick(static_cast<std::uint32_t>(clock + 800)); };
  input_now();
  check();  // suspicion opens
  EXPECT_EQ(rearms, 0);
  input_now();
  check();
  EXPECT_EQ(rearms, 1);
}

TEST_F(WatchdogTest, InputTheHookSawIsNotSuspicious) {
  for (int i = 0; i < 4; ++i) check();
  for (int i = 0; i < 5; ++i) {
    capture.set_last_input_tick(static_cast<std::uint32_t>(clock + 800));
    state.last_keyboard_hook_tick.store(static_cast<std::uint32_t>(clock + 790));
    check();
  }
  EXPECT_EQ(rearms, 0);
}

// An idle day: the cursor and the keys held cannot change without input, so once read after the
// last input they are not asked again; input since (the last-input time moves) reads them afresh,
// and a key whose press the hooks missed is still found at that check.
TEST_F(WatchdogTest, IdleChecksAskOnlyTheLastInputTimeUntilInputComes) {
  for (int i = 0; i < 4; ++i) check();  // past the first 3 s: the scan runs from here
  int cursors = capture.cursor_queries(), scans = capture.key_state_queries();
  for (int i = 0; i < 10; ++i) check();
  EXPECT_EQ(capture.cursor_queries(), cursors) << "cursor asked on an idle check";
  EXPECT_EQ(capture.key_state_queries(), scans) << "key states asked on an idle check";
  EXPECT_EQ(rearms, 0);

  // A key goes down that no hook told of; the system's last input moves with it.
  capture.set_key_state('G', true);
  capture.set_last_input_tick(static_cast<std::uint32_t>(clock + 100));
  check();
  EXPECT_GT(capture.key_state_queries(), scans);
  EXPECT_GT(capture.cursor_queries(), cursors);
  EXPECT_EQ(rearms, 1);
  // A scan that found something is repeated while it stands, input or not.
  scans = capture.key_state_queries();
  check();
  EXPECT_GT(capture.key_state_queries(), scans);
}

// Readings of the last-input time jitter by a few ms (the server's idle time read against this
// side's clock); an input that came just after a check still differs by more than that.
TEST_F(WatchdogTest, AnInputJustAfterACheckIsNotTakenForJitter) {
  for (int i = 0; i < 4; ++i) check();
  int scans = capture.key_state_queries();
  capture.set_last_input_tick(static_cast<std::uint32_t>(100000 - 3));  // the set-up's input, read 3 ms off
  check();
  EXPECT_EQ(capture.key_state_queries(), scans);
  // Input 10 ms before a check: that check reads afresh, and so does the next (the reading was
  // taken while the input was recent, so a press right after it could not be told apart).
  capture.set_last_input_tick(static_cast<std::uint32_t>(clock + 890));
  check();
  EXPECT_EQ(capture.key_state_queries(), scans + 1);
  capture.set_key_state('G', true);
  capture.set_last_input_tick(static_cast<std::uint32_t>(clock + 5));
  check();
  EXPECT_EQ(capture.key_state_queries(), scans + 2);
  EXPECT_EQ(rearms, 1);
}
