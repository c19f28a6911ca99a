// The one quit path and the exit events. request_app_quit() sets the quit flag first (so the
// windows removed next are not taken for user actions), stops the overlay server, removes the
// live window, ends the layered window where there is one and gives up the single-instance lock
// so that a successor can start while this process still finishes. It never leaves the event
// loop: its caller does. on_run_event() flushes the day's statistics on the exit request and on
// the final exit. Any thread for the quit path; the run events come on the main thread.
#pragma once
#include <functional>
#include <memory>
#include <mutex>

namespace pimbrel::platform { class WindowHost; }

namespace pimbrel::quit {
// What other parts hand the quit path; each is optional (absent: the step is skipped).
struct Hooks {
  std::function<void()> stop_overlay_server;
  std::function<void()> destroy_layered_window;  // layered mode only
  std::function<void()> flush_activity_stats;
};
void set_hooks(Hooks hooks);
// The host whose "live" window the quit path removes; stored by set-up (only the first counts).
void set_host(platform::WindowHost* host);

void request_app_quit();

// The one road out for every quit (the tray item, quit_app, the menu window, a termination
// signal): request_app_quit(), the exit request's statistics flush, then the loop is asked to end
// with `code`. A process that has not ended `exit_deadline` after that request ends itself (the
// web processes first): with the lock already given up, a process that lingers would leave its
// pet, tray icon and agent port beside a successor's. Any thread; `host` may be null (no loop).
void quit_application(platform::WindowHost* host, int code = 0);
inline constexpr int exit_deadline_ms = 10000;

// Termination signals (SIGTERM, SIGINT, SIGHUP) take the same road, and the exit deadline is
// watched, on the thread "pimbrel-quit" for the life of this object. One at a time; main thread.
// `end_process` is what the deadline does (tests give their own; default: end the web
// processes, then _exit).
class ExitGuard {
public:
  explicit ExitGuard(platform::WindowHost* host, std::function<void(int code)> end_process = {},
                     int deadline_ms = exit_deadline_ms);
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class RunEvent { ready, exit_requested, exit, other };
void on_run_event(RunEvent event);

void reset_for_tests();
}  // namespace pimbrel::quit
