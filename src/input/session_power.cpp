#include "input/session_power.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/threads.h"

namespace pimbrel::session_power {

Change State::settle(bool was) {
  Change c;
  if (asleep() != was) c.asleep = asleep();
  return c;
}

Change State::apply(platform::SessionEvent event, std::optional<bool> hint) {
  bool was = asleep();
  bool woke = false;
  switch (event) {
    case platform::SessionEvent::lock: locked_ = true; break;
    case platform::SessionEvent::unlock: woke = true; break;
    case platform::SessionEvent::locked_hint:
      if (hint && *hint) locked_ = true;
      else if (hint && locked_) woke = true;  // the locker unlocked without the login manager
      break;
    case platform::SessionEvent::suspend: suspended_ = true; break;
    case platform::SessionEvent::resume:
      suspended_ = false;
      display_off_ = false;
      break;
  }
  if (woke) {
    locked_ = false;
    display_off_ = false;
  }
  // A session that came back at the lock screen (a reconnect, a resume while locked) says so in
  // its hint: it stays locked whatever the event.
  if (hint && *hint) locked_ = true;
  Change c = settle(was);
  c.rearm = woke || event == platform::SessionEvent::resume;
  return c;
}

Change State::display(bool off) {
  bool was = asleep();
  display_off_ = off;
  return settle(was);
}

void run_session_power(std::stop_token stop, Env env) {
  // The set-up table starts this thread without a name of its own; one here lets `top -H` and
  // the CPU benchmark tell it apart.
  threads::name_current("pimbrel-session");
  auto now = [&env] { return env.now_ms ? env.now_ms() : input::monotonic_ms(); };
  // Shared with the backend's sink, which may still deliver an event after this thread ended:
  // from then on it finds `open` false and drops it.
  struct Inbox {
    std::mutex m;
    std::condition_variable_any cv;
    std::deque<platform::SessionEvent> events;
    bool open = true;
  };
  auto inbox = std::make_shared<Inbox>();
  std::mutex& m = inbox->m;
  std::condition_variable_any& cv = inbox->cv;
  std::deque<platform::SessionEvent>& events = inbox->events;
  if (env.power)
    env.power->start([inbox](platform::SessionEvent e) {
      {
        std::lock_guard lock(inbox->m);
        if (!inbox->open) return;
        inbox->events.push_back(e);
      }
      inbox->cv.notify_all();
    });
  State state;
  std::optional<std::uint64_t> rearm_at;
  std::jthread trim;
  auto take = [&](const Change& c) {
    if (c.rearm) rearm_at = now() + rearm_delay_ms;
    if (!c.asleep) return;
    env.state->display_asleep.store(*c.asleep);
    env.state->display_changes.notify_all();
    if (env.announce) env.announce(*c.asleep);
    if (*c.asleep && env.trim) {
      if (trim.joinable()) trim.join();  // the last one is long done: a trim takes milliseconds
      trim = threads::start_named("zuno-win-sleep-trim", [fn = env.trim] { fn(); });
    }
  };
  std::uint64_t next_poll = 0;
  std::unique_lock lock(m);
  while (!stop.stop_requested()) {
    std::uint64_t t = now();
    std::uint64_t wake = next_poll;
    if (rearm_at && *rearm_at < wake) wake = *rearm_at;
    auto wait = std::chrono::milliseconds(wake > t ? wake - t : 0);
    cv.wait_for(lock, stop, wait, [&] { return !events.empty(); });
    if (stop.stop_requested()) break;
    while (!events.empty()) {
      platform::SessionEvent e = events.front();
      events.pop_front();
      lock.unlock();
      // Re-read after every event: a reconnect at the lock screen stays locked.
      std::optional<bool> hint = env.power ? env.power->locked_hint() : std::nullopt;
      take(state.apply(e, hint));
      lock.lock();
    }
    t = now();
    if (t >= next_poll) {
      next_poll = t + display_poll_ms;
      lock.unlock();
      std::optional<bool> off = env.power ? env.power->display_off() : std::nullopt;
      if (off) take(state.display(*off));
      lock.lock();
    }
    if (rearm_at && now() >= *rearm_at) {
      rearm_at.reset();
      if (env.rearm) env.rearm();
    }
  }
  inbox->open = false;  // still under the lock
}
}  // namespace pimbrel::session_power
