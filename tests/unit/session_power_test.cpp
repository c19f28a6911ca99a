// Session and display power: the display-asleep rule over the login manager's events and the
// display's state, and the thread's announcements, trims and re-arms over a real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "input/session_power.h"
#include "platform/fake/fake_session_signals.h"

namespace {
using namespace pimbrel;
using platform::SessionEvent;
using session_power::Change;

struct Step {
  enum Kind { event, display } kind;
  SessionEvent e = SessionEvent::lock;
  std::optional<bool> hint_or_off;
  std::optional<bool> asleep;  // the announced change
  bool rearm = false;
};
struct RuleCase {
  const char* name;
  std::vector<Step> steps;
};
Step ev(SessionEvent e, std::optional<bool> hint, std::optional<bool> asleep, bool rearm = false) {
  return {Step::event, e, hint, asleep, rearm};
}
Step dpy(bool off, std::optional<bool> asleep) { return {Step::display, SessionEvent::lock, off, asleep, false}; }
const RuleCase rule_cases[] = {
    {"lock_then_unlock", {ev(SessionEvent::lock, false, true), ev(SessionEvent::unlock, false, false, true)}},
    {"lock_while_the_display_is_off_says_nothing",
     {dpy(true, true), ev(SessionEvent::lock, false, std::nullopt), dpy(false, std::nullopt),
      ev(SessionEvent::unlock, false, false, true)}},
    {"unlock_also_clears_the_display", {dpy(true, true), ev(SessionEvent::unlock, false, false, true)}},
    {"a_second_lock_says_nothing", {ev(SessionEvent::lock, false, true), ev(SessionEvent::lock, false, std::nullopt)}},
    {"sleep_and_resume", {ev(SessionEvent::suspend, false, true), ev(SessionEvent::resume, false, false, true)}},
    {"resume_at_the_lock_screen_stays_asleep",
     {ev(SessionEvent::suspend, false, true), ev(SessionEvent::resume, true, std::nullopt, true)}},
    {"unlock_signal_while_the_hint_says_locked_stays_locked",
     {ev(SessionEvent::lock, true, true), ev(SessionEvent::unlock, true, std::nullopt, true)}},
    // The locker's hint alone (no signals from the login manager).
    {"hint_on_then_off", {ev(SessionEvent::locked_hint, true, true), ev(SessionEvent::locked_hint, false, false, true)}},
    {"hint_off_while_unlocked_says_nothing", {ev(SessionEvent::locked_hint, false, std::nullopt)}},
    {"unreadable_hint_changes_nothing", {ev(SessionEvent::lock, std::nullopt, true), ev(SessionEvent::locked_hint, std::nullopt, std::nullopt)}},
    {"display_off_and_on", {dpy(true, true), dpy(true, std::nullopt), dpy(false, false)}},
};
class SessionRule : public testing::TestWithParam<RuleCase> {};
TEST_P(SessionRule, Steps) {
  session_power::State s;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    Change c = step.kind == Step::event ? s.apply(step.e, step.hint_or_off) : s.display(*step.hint_or_off);
    EXPECT_EQ(c.asleep, step.asleep) << "step " << i;
    EXPECT_EQ(c.rearm, step.rearm) << "step " << i;
    ++i;
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, SessionRule, testing::ValuesIn(rule_cases),
                         [](const auto& p) { return std::string(p.param.name); });

template <class F>
bool eventually(F f, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

TEST(SessionPowerThread, LockAnnouncesOnceAndTrimsOnceUnlockAnnouncesAndRearms800msLater) {
  fake::SessionPower power;  // a login manager and a display the test drives
  input::SharedState state;
  std::mutex m;
  std::vector<bool> said;
  std::atomic<int> trims{0}, rearms{0};
  std::atomic<std::int64_t> unlocked_at{0}, rearmed_at{0};
  auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  std::jthread t([&](std::stop_token st) {
    session_power::run_session_power(st, {.power = &power,
                                          .state = &state,
                                          .announce = [&](bool a) {
                                            std::lock_guard lock(m);
                                            said.push_back(a);
                                          },
                                          .trim = [&] { ++trims; },
                                          .rearm = [&] {
                                            rearmed_at = ms();
                                            ++rearms;
                                          }});
  });
  ASSERT_TRUE(eventually([&] { return power.started(); }));
  power.send(SessionEvent::lock);
  power.send(SessionEvent::lock);
  ASSERT_TRUE(eventually([&] { return state.display_asleep.load(); }));
  EXPECT_TRUE(eventually([&] { return trims.load() == 1; }));
  power.off = true;  // the display goes off while locked: nothing more
  int reads = power.display_reads.load();
  ASSERT_TRUE(eventually([&] { return power.display_reads.load() > reads; }));  // the thread saw it
  power.off = false;
  unlocked_at = ms();
  power.send(SessionEvent::unlock);
  ASSERT_TRUE(eventually([&] { return !state.display_asleep.load(); }));
  ASSERT_TRUE(eventually([&] { return rearms.load() == 1; }));
  EXPECT_GE(rearmed_at - unlocked_at, 780);
  t.request_stop();
  t.join();
  EXPECT_EQ(said, (std::vector<bool>{true, false}));
  EXPECT_EQ(trims.load(), 1);
}
}  // namespace
