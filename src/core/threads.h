// Named threads. Linux keeps 15 bytes of a thread's name; the program's thread names are
// longer, so each is shortened the same way every time (os_name) and a table keeps the known
// ones readable in `top -H`. Quit is one flag that every background loop reads.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace pimbrel::threads {
// The name the kernel gets for a program thread name: at most 15 bytes.
std::string os_name(std::string_view name);
void name_current(std::string_view name);

// Starts a named jthread (an empty name keeps the name it inherits); a thread that cannot be
// created gives an empty (non-joinable) one. The one way the program starts a thread.
template <class F>
std::jthread start_named(std::string_view name, F&& body) {
  try {
    return std::jthread([n = std::string(name), f = std::forward<F>(body)](std::stop_token st) mutable {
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

// The quit flag; set once by the quit path, read by every background loop.
// A global still, though no C callback needs it: the loops that poll it sit on four floors, and
// handing one flag to each changes every loop's signature; that is a wiring step of its own.
std::atomic<bool>& quit_requested();

// Sets the quit flag and wakes every wait_while_running() at once, so that a loop resting
// between slow ticks ends with the quit, not a period later.
void request_quit();

// Sleeps for `period` unless a stop is requested or the quit flag is set first (checked before
// the wait too); true when the full period passed and the loop may go on. A blocking wait, not
// a poll: the thread does not wake until one of the three happens.
bool wait_while_running(std::stop_token stop, std::chrono::milliseconds period);
}  // namespace pimbrel::threads
