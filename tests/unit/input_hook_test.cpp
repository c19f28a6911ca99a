#include <gtest/gtest.h>

#include <thread>

#include "input/hook_channel.h"
#include "input/input_hook.h"
#include "platform/keymap.h"
#include "settings/hotkeys.h"
#include "platform/fake/fake_input_capture.h"
#include "test_support.h"

using namespace pimbrel;
using input::HookKind;
using input::HookMessage;
using platform::MouseButton;

namespace {
class HookProceduresTest : public testing::Test {
protected:
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  input::SharedState state;
  std::vector<HookMessage> sent;
  input_hook::HookProcedures proc{state, [this](const HookMessage& m) { sent.push_back(m); return true; },
                                  [this] { return now; }};
  void key(std::uint32_t vk, bool down, std::uint32_t scan = 0, bool extended = false, bool alt = false) {
    proc.key({vk, scan, extended, down, alt});
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
};
}  // namespace

TEST_F(HookProceduresTest, PadEnterIsItsOwnKeyBothWaysAndMainEnterStays) {
  key(input::vk::enter, true, 0x1C, true);
  key(input::vk::enter, false, 0x1C, true);
  key(input::vk::enter, true, 0x1C, false);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].kind, HookKind::key_down);
  EXPECT_EQ(sent[0].vk, 269u);
  EXPECT_EQ(sent[1].kind, HookKind::key_up);
  EXPECT_EQ(sent[1].vk, 269u);
  EXPECT_EQ(sent[2].vk, 13u);
  EXPECT_EQ(sent[2].scan, 0x1Cu);
}

TEST_F(HookProceduresTest, InputMethodKeysBecomeLettersThatMatchOnRelease) {
  state.ime_substitute_counter.store(0);
  key(input::vk::processkey, true, 5);
  key(input::vk::processkey, false, 5);
  key(input::vk::packet, true, 5);
  key(input::vk::packet, false, 5);
  ASSERT_EQ(sent.size(), 4u);
  std::uint32_t first = static_cast<unsigned char>(input_hook::HookProcedures::ime_letters[(5 ^ 0) & 15]);
  std::uint32_t second = static_cast<unsigned char>(input_hook::HookProcedures::ime_letters[(5 ^ 1) & 15]);
  EXPECT_EQ(sent[0].vk, first);
  EXPECT_EQ(sent[1].vk, first);
  EXPECT_EQ(sent[2].vk, second);  // consecutive counter values
  EXPECT_EQ(sent[3].vk, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(state.ime_substitute_counter.load(), 2u);
  EXPECT_GE(first, 0x41u);
  EXPECT_LE(first, 0x5Au);
}

TEST_F(HookProceduresTest, TypingTickSkipsCtrlAndAltButKeysAreStillSent) {
  key(input::vk::lcontrol, true);
  EXPECT_TRUE(state.hook_ctrl_down.load());
  key('A', true);
  EXPECT_EQ(state.last_typing_tick.load(), 0u);
  key(input::vk::lcontrol, false);
  EXPECT_FALSE(state.hook_ctrl_down.load());
  key('A', true, 0, false, /*alt=*/true);
  EXPECT_EQ(state.last_typing_tick.load(), 0u);
  key(input::vk::f1, true);  // not a typing key
  EXPECT_EQ(state.last_typing_tick.load(), 0u);
  key('A', true);
  EXPECT_NE(state.last_typing_tick.load(), 0u);
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_NE(state.last_keyboard_hook_tick.load(), 0u);
}

TEST_F(HookProceduresTest, MovesAreThinnedAndTheHeldBackOneFollowsAtTheWindowsEnd) {
  proc.move({100, 100}, 1000, false);  // the first move is always sent
  proc.move({101, 101}, 1005, false);  // within 1 px
  proc.move({103, 100}, 1010, false);  // 2 px, 10 ms after the last accepted one: held back
  ASSERT_EQ(sent.size(), 1u);
  auto due = proc.pending_move_due();
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->count(), 24);
  proc.flush_pending_move();  // not due yet
  EXPECT_EQ(sent.size(), 1u);
  advance(24);
  proc.flush_pending_move();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].kind, HookKind::move);
  EXPECT_EQ(sent[1].x, 103);
  EXPECT_FALSE(proc.pending_move_due().has_value());
  proc.move({110, 100}, 1100, false);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].x, 110);
}

TEST_F(HookProceduresTest, ComingBackNextToTheLastSentPointOwesNothing) {
  proc.move({100, 100}, 1000, false);
  proc.move({110, 100}, 1005, false);  // held back
  proc.move({101, 100}, 1010, false);  // back beside the sent point
  EXPECT_FALSE(proc.pending_move_due().has_value());
  EXPECT_EQ(sent.size(), 1u);
}

// A thread resting until the user does something is woken by every input the hook sees, also by
// the moves thinned out before the page (they are moves all the same).
TEST_F(HookProceduresTest, EveryInputCountsForThoseWaitingOnTheUser) {
  std::uint64_t before = state.hook_input.count();
  proc.move({100, 100}, 1000, false);
  proc.move({101, 101}, 1005, false);  // within 1 px: not sent
  proc.move({103, 100}, 1010, false);  // held back
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(state.hook_input.count() - before, 3u);
  key('A', true);
  key('A', false);
  proc.button(platform::MouseButton::left, true, false);
  proc.wheel(120, false);
  EXPECT_EQ(state.hook_input.count() - before, 7u);
}

TEST_F(HookProceduresTest, ButtonsWheelAndPenStamps) {
  proc.button(MouseButton::left, true, false);
  EXPECT_TRUE(state.left_button_down.load());
  auto mouse_stamp = state.last_mouse_input_ms.load();
  EXPECT_NE(mouse_stamp, 0u);
  proc.button(MouseButton::left, false, false);
  EXPECT_FALSE(state.left_button_down.load());
  EXPECT_EQ(state.last_pen_input_ms.load(), 0u);  // a mouse button up stamps nothing
  proc.button(MouseButton::right, true, true);
  auto pen_down = state.last_pen_input_ms.load();
  EXPECT_NE(pen_down, 0u);
  state.last_pen_input_ms.store(0);
  proc.button(MouseButton::right, false, true);
  EXPECT_NE(state.last_pen_input_ms.load(), 0u);  // a pen tap stamps on the up too
  proc.wheel(-120, false);
  EXPECT_NE(state.last_wheel_input_ms.load(), 0u);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].kind, HookKind::mouse_down);
  EXPECT_STREQ(sent[0].button, "left");
  EXPECT_STREQ(sent[2].button, "right");
  EXPECT_EQ(sent[3].kind, HookKind::mouse_up);
  EXPECT_EQ(sent[4].kind, HookKind::wheel);
  EXPECT_EQ(sent[4].delta, -120);
}

struct DecodeCase {
  const char* name;
  std::uint32_t code;
  std::optional<platform::Hotkey> expected;
};
const DecodeCase decode_cases[] = {
    {"alt_shift_p", input_hook::default_pause_code, platform::Hotkey{'P', false, true, true}},
    {"ctrl_shift_h", input_hook::default_boss_code, platform::Hotkey{'H', true, false, true}},
    {"plain_f8", (1u << 30) | 0x77, platform::Hotkey{0x77, false, false, false}},
    {"no_valid_bit", (1u << 17) | 'P', std::nullopt},
    {"no_key", (1u << 30) | (1u << 16), std::nullopt},
    {"zero", 0, std::nullopt},
};
class HotkeyDecode : public testing::TestWithParam<DecodeCase> {};
TEST_P(HotkeyDecode, TurnsCodesIntoKeysAndModifiers) {
  EXPECT_EQ(input_hook::decode_hotkey_code(GetParam().code), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, HotkeyDecode, testing::ValuesIn(decode_cases),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {
// The hook running over the fake capture on a thread of its own, as in the program.
class InputHookTest : public testing::Test {
protected:
  void TearDown() override { stop(); }
  void start() {
    thread = std::jthread([this](std::stop_token st) { (void)capture.run(hook, st); });
    ASSERT_TRUE(capture.wait_running());
    capture.sync();
  }
  void stop() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }
  std::vector<HookMessage> messages() {
    std::lock_guard lock(mutex);
    return sent;
  }
  fake::InputCapture capture;
  input::SharedState state;
  input_hook::HotkeyCodes codes;
  std::mutex mutex;
  std::vector<HookMessage> sent;
  input_hook::InputHook hook{capture, state, codes, [this](const HookMessage& m) {
                               std::lock_guard lock(mutex);
                               sent.push_back(m);
                               return true;
                             }};
  std::jthread thread;
};
}  // namespace

TEST_F(InputHookTest, StartBindsTheDefaultHotkeysObservesAndReportsActive) {
  start();
  auto rec = capture.record();
  EXPECT_TRUE(rec.keys_observed);
  EXPECT_TRUE(rec.mouse_observed);
  EXPECT_TRUE(state.mouse_observed.load());
  ASSERT_EQ(rec.bound.size(), 3u);
  EXPECT_EQ(rec.bound[input_hook::hotkey_id_pause], (platform::Hotkey{'P', false, true, true}));
  EXPECT_EQ(rec.bound[input_hook::hotkey_id_boss], (platform::Hotkey{'H', true, false, true}));
  EXPECT_EQ(rec.bound[input_hook::hotkey_id_clipboard_compress], (platform::Hotkey{'M', true, false, true}));
  EXPECT_EQ(state.pause_hotkey_status.load(), 1u);
  EXPECT_NE(state.keyboard_hook_installed_ms.load(), 0u);
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].kind, HookKind::pause_hotkey_status);
  EXPECT_STREQ(m[0].status, "active");
}

// The clipboard compressor's shortcut is the one the user chose; the default Ctrl+Shift+M is not
// grabbed besides it (a second grab would take the key from every other program for nothing).
TEST_F(InputHookTest, TheClipboardShortcutIsGrabbedAsChosenAndOnlyThat) {
  codes.clipboard.store(input_hook::code_valid_bit | input_hook::code_ctrl | input_hook::code_alt | 'C');
  start();
  capture.post([this] { hook.register_global_hotkeys(); });
  capture.sync();
  auto rec = capture.record();
  ASSERT_TRUE(rec.bound.contains(input_hook::hotkey_id_clipboard_compress));
  EXPECT_EQ(rec.bound[input_hook::hotkey_id_clipboard_compress], (platform::Hotkey{'C', true, true, false}));
  for (const auto& [id, key] : rec.bound) EXPECT_FALSE(key == (platform::Hotkey{'M', true, false, true})) << "id " << id;
}

TEST_F(InputHookTest, PauseStatusIsDisabledForNoCodeAndConflictWhenTaken) {
  codes.pause.store(0);
  capture.take_hotkey({'H', true, false, true});
  start();
  auto rec = capture.record();
  EXPECT_FALSE(rec.bound.contains(input_hook::hotkey_id_pause));
  EXPECT_FALSE(rec.bound.contains(input_hook::hotkey_id_boss));  // a boss conflict is silent
  EXPECT_EQ(state.pause_hotkey_status.load(), 0u);
  EXPECT_STREQ(messages().at(0).status, "disabled");

  capture.take_hotkey({'K', true, true, false});
  codes.pause.store(input_hook::code_valid_bit | input_hook::code_ctrl | input_hook::code_alt | 'K');
  capture.post([this] { hook.register_global_hotkeys(); });
  capture.sync();
  EXPECT_EQ(state.pause_hotkey_status.load(), 2u);
  EXPECT_STREQ(messages().back().status, "conflict");
}

TEST_F(InputHookTest, HotkeysBecomeMessagesAndEventsFlowOnlyWhileObserved) {
  start();
  capture.hotkey(input_hook::hotkey_id_boss);
  capture.hotkey(input_hook::hotkey_id_clipboard_compress);
  capture.press('A', true, 0x1E);
  capture.click(MouseButton::middle, true);
  capture.sync();
  auto m = messages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[1].kind, HookKind::pause_hotkey_pressed);
  EXPECT_EQ(m[2].kind, HookKind::clipboard_hotkey_pressed);
  EXPECT_EQ(m[3].kind, HookKind::key_down);
  EXPECT_EQ(m[3].scan, 0x1Eu);
  EXPECT_STREQ(m[4].button, "middle");

  // Suspended: observation stops, the hotkeys stay and still work.
  state.input_suspended.store(true);
  capture.post([this] { hook.apply_hook_state(); });
  capture.press('B', true);
  capture.hotkey(input_hook::hotkey_id_pause);
  capture.sync();
  EXPECT_FALSE(capture.record().keys_observed);
  EXPECT_EQ(state.keyboard_hook_installed_ms.load(), 0u);
  EXPECT_FALSE(state.mouse_observed.load()) << "no pointer move is seen while suspended";
  m = messages();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[5].kind, HookKind::pause_hotkey_pressed);

  state.input_suspended.store(false);
  capture.post([this] { hook.apply_hook_state(); });
  capture.press('C', true);
  capture.sync();
  EXPECT_TRUE(capture.record().keys_observed);
  EXPECT_TRUE(state.mouse_observed.load());
  EXPECT_EQ(messages().back().vk, static_cast<std::uint32_t>('C'));
}

TEST_F(InputHookTest, FailedRearmKeepsTheOldSubscription) {
  start();
  // The hook's clock counts from the process's first reading, and each test runs in a process of
  // its own: a small stamp such as 5 ms is one the successful re-arm can write itself.
  constexpr std::uint64_t old_stamp = 1'000'000'000;
  state.keyboard_hook_installed_ms.store(old_stamp);
  capture.fail_next_observe(true);
  capture.post([this] { hook.rearm(false); });
  capture.sync();
  EXPECT_EQ(state.keyboard_hook_installed_ms.load(), old_stamp);
  EXPECT_TRUE(capture.record().keys_observed);
  capture.post([this] { hook.rearm(false); });
  capture.sync();
  EXPECT_NE(state.keyboard_hook_installed_ms.load(), old_stamp);
  EXPECT_EQ(capture.record().rearm_calls, 2);
}

TEST(InputHookThread, SuspendingFromAnyThreadReachesTheRunningHook) {
  input::SharedState state;
  auto channel = std::make_shared<input::HookChannel>();
  fake::InputCapture capture;
  input_hook::HotkeyCodes codes;
  input_hook::HookLink link;
  std::jthread thread([&](std::stop_token st) { input_hook::run_hook_thread(&capture, state, codes, *channel, link, st); });
  ASSERT_TRUE(capture.wait_running());
  ASSERT_TRUE(test_support::run_until([&] { return link.running(); }));
  capture.sync();
  EXPECT_TRUE(capture.record().keys_observed);

  state.left_button_down.store(true);
  state.alt_held.store(true);
  link.set_input_suspended(state, true);
  capture.sync();
  EXPECT_FALSE(capture.record().keys_observed);
  EXPECT_FALSE(state.left_button_down.load());
  EXPECT_FALSE(state.alt_held.load());
  link.set_input_suspended(state, false);
  capture.sync();
  EXPECT_TRUE(capture.record().keys_observed);

  capture.press('Q', true);
  capture.sync();
  input::HookMessage m;
  bool key_seen = false;
  while (channel->receive(m, std::chrono::steady_clock::now()) == input::HookChannel::Wait::message)
    if (m.kind == HookKind::key_down && m.vk == 'Q') key_seen = true;
  EXPECT_TRUE(key_seen);

  thread.request_stop();
  thread.join();
  EXPECT_FALSE(link.running());
  EXPECT_TRUE(capture.record().bound.empty());  // released at the end
}

// The settings' hotkey writer and the running hook thread share the cells they are both handed:
// a shortcut typed in the settings is the one bound, and one cleared leaves nothing bound.
TEST(InputHookThread, ShortcutsWrittenToTheHandedCellsAreTheOnesBound) {
  input::SharedState state;
  auto channel = std::make_shared<input::HookChannel>();
  fake::InputCapture capture;
  input_hook::HotkeyCodes codes;
  input_hook::HookLink link;
  std::jthread thread([&](std::stop_token st) { input_hook::run_hook_thread(&capture, state, codes, *channel, link, st); });
  ASSERT_TRUE(capture.wait_running());
  ASSERT_TRUE(test_support::run_until([&] { return link.running(); }));
  capture.sync();
  EXPECT_EQ(capture.record().bound[input_hook::hotkey_id_pause], (platform::Hotkey{'P', false, true, true}));

  hotkeys::update_pause_hotkey(codes, &link, "ctrl + alt + k", &state);
  hotkeys::update_boss_hotkey(codes, &link, "off");
  ASSERT_TRUE(test_support::run_until([&] {
    capture.sync();
    auto rec = capture.record();
    return rec.bound.contains(input_hook::hotkey_id_pause) && rec.bound[input_hook::hotkey_id_pause] == platform::Hotkey{'K', true, true, false} &&
           !rec.bound.contains(input_hook::hotkey_id_boss);
  })) << "bound " << capture.record().bound.size();

  thread.request_stop();
  thread.join();
}

TEST(HookChannelTest, BoundedNeverWaitsAndDrainsBeforeClosing) {
  input::HookChannel channel;
  for (std::size_t i = 0; i < input::HookChannel::capacity; ++i) ASSERT_TRUE(channel.try_send(HookMessage::wheel_step(1)));
  EXPECT_FALSE(channel.try_send(HookMessage::wheel_step(2)));  // full: dropped
  channel.close();
  EXPECT_FALSE(channel.try_send(HookMessage::wheel_step(3)));
  HookMessage m;
  std::size_t drained = 0;
  while (channel.receive(m, std::nullopt) == input::HookChannel::Wait::message) ++drained;
  EXPECT_EQ(drained, input::HookChannel::capacity);
  input::HookChannel empty;
  EXPECT_EQ(empty.receive(m, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), input::HookChannel::Wait::timeout);
}
