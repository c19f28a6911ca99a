// Named threads. Linux keeps 15 bytes of a thread's name; the program's thread names are
// longer, so each is shortened the same way every time (os_name) and a table keeps the known
// ones readable in `top -H`. Quit is one flag that the polling background loops read.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pimbrel::threads {
// The name the kernel gets for a program thread name: at most 15 bytes.
std::string os_name(std::string_view name);
void name_current(std::string_view name);

namespace detail {
inline thread_local std::stop_token own_stop;
}  // namespace detail
// The stop token of the calling thread when start_named started it (a body that takes none has
// one all the same), else one that never stops. A wait deep in a thread's work reads it, so a
// thread whose owner is stopping and joining it gives that wait up instead of holding the join.
inline std::stop_token own_stop() { return detail::own_stop; }

// Starts a named jthread (an empty name keeps the name it inherits); a thread that cannot be
// created gives an empty (non-joinable) one. The one way the program starts a thread.
template <class F>
std::jthread start_named(std::string_view name, F&& body) {
  try {
    return std::jthread([n = std::string(name), f = std::forward<F>(body)](std::stop_token st) mutable {
      detail::own_stop = st;
      if (!n.empty()) name_current(n);
      if constexpr (std::is_invocable_v<F, std::stop_token>) f(st);
      else f();
    });
  } catch (const std::system_error&) {
    return {};
  }
}

// A guard's thread body: names the thread, then calls tick once per period (the first one at
// once when at_once, else after the first period) until stop is requested; a stop ends the wait
// at once, and no tick starts after it.
void run_ticks(std::stop_token stop, std::string_view name, std::chrono::milliseconds period, bool at_once,
               const std::function<void()>& tick);

// The quit flag: set once by the quit path (and by the windowed start when its loop has ended),
// read by the loops that poll rather than wait on a stop_token, and by waits on the main thread
// that must give up once the loop no longer takes work. The windowed start makes one and hands
// it to the quit path and to each reader. Any thread.
class Wakeup;

class QuitFlag {
public:
  // Sets the flag and wakes every wait() at once, so a loop resting between slow ticks ends
  // with the quit, not a period later.
  void set();
  bool is_set() const { return set_.load(); }
  // Sleeps for `period` unless a stop is requested or the flag is set first (checked before the
  // wait too); true when the full period passed and the loop may go on. A blocking wait, not a
  // poll: the thread does not wake until one of the three happens.
  bool wait(std::stop_token stop, std::chrono::milliseconds period) const;
private:
  friend class Wakeup;
  std::atomic<bool> set_{false};
  mutable std::mutex m_;
  mutable std::condition_variable_any cv_;
  // Wakeup::wait() calls resting on this flag too, woken by set() as well.
  mutable std::vector<const Wakeup*> also_;
};

// An event count a thread can rest on: notify() counts one event and wakes the waiters. A thread
// that sleeps "until the next event or the period's end" passes the count it last looked at, so
// an event between that look and the wait is not missed. notify() costs one atomic add while
// nobody waits, so a source as busy as pointer motion may call it on every event. Any thread.
class Wakeup {
public:
  void notify();
  std::uint64_t count() const { return count_.load(); }
  // Sleeps up to `period` until the count differs from `seen`, a stop is requested or `quit`
  // (when given) is set, whichever comes first; true when the count moved.
  bool wait(std::stop_token stop, std::chrono::milliseconds period, std::uint64_t seen, const QuitFlag* quit) const;
private:
  friend class QuitFlag;
  void wake() const;
  std::atomic<std::uint64_t> count_{0};
  mutable std::atomic<int> waiters_{0};
  mutable std::mutex m_;
  mutable std::condition_variable_any cv_;
};

// The Wakeups a source of notices also wakes: each thread resting on it hands in its own and
// takes it back before it goes. Any thread.
class WakeList {
public:
  void add(Wakeup* w);
  void remove(Wakeup* w);
  void notify_all();
private:
  std::mutex m_;
  std::vector<Wakeup*> list_;
};
}  // namespace pimbrel::threads
