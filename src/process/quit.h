// The one quit path and the exit events. request_app_quit() sets the quit flag first (so the
// windows removed next are not taken for user actions), stops the overlay server, removes the
// live window, ends the layered window where there is one, writes the running settings over a
// settings.json left unreadable and gives up the single-instance lock
// so that a successor can start while this process still finishes. It never leaves the event
// loop: its caller does. on_run_event() flushes the day's statistics on the exit request and on
// the final exit. The windowed start builds one QuitPath and hands it to whoever quits (the tray,
// the quit command, the exit guard). Any thread for the quit path; the run events come on the
// main thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "core/threads.h"

namespace pimbrel::platform { class WindowHost; }

namespace pimbrel::quit {
// What other parts hand the quit path; each is optional (absent: the step is skipped).
struct Hooks {
  std::function<void()> stop_overlay_server;
  std::function<void()> destroy_layered_window;  // layered mode only
  std::function<void()> flush_activity_stats;
  // A settings.json left unreadable gets the running record, so the next start finds it.
  std::function<void()> save_unreadable_settings;
  std::function<void()> release_instance_lock;  // so that a successor can start while this one ends
};

enum class RunEvent { ready, exit_requested, exit, other };

class QuitPath {
public:
  // `host`: whose "live" window the path removes and whose loop it ends; may be null (no loop).
  // `quit`: the flag the path sets first, which the polling loops read.
  QuitPath(platform::WindowHost* host, Hooks hooks, threads::QuitFlag& quit)
      : host_(host), hooks_(std::move(hooks)), quit_(quit) {}
  QuitPath(const QuitPath&) = delete;
  QuitPath& operator=(const QuitPath&) = delete;

  void request_app_quit();

  // The one road out for every quit (the tray item, quit_app, the menu window, a termination
  // signal): request_app_quit(), the exit request's statistics flush, then the loop is asked to
  // end with `code`. A process that has not ended `exit_deadline` after that request ends itself
  // (the web processes first): with the lock already given up, a process that lingers would leave
  // its pet, tray icon and agent port beside a successor's. Any thread.
  void quit_application(int code = 0);

  void on_run_event(RunEvent event);

  platform::WindowHost* host() const { return host_; }
  int exit_code() const { return exit_code_.load(); }

private:
  platform::WindowHost* const host_;
  const Hooks hooks_;
  threads::QuitFlag& quit_;
  std::atomic<int> exit_code_{0};
};
inline constexpr int exit_deadline_ms = 10000;

// Termination signals (SIGTERM, SIGINT, SIGHUP) take the same road, and the exit deadline is
// watched, on the thread "pimbrel-quit" for the life of this object. One at a time; main thread.
// `end_process` is what the deadline does (tests give their own; default: end the web
// processes, then _exit).
class ExitGuard {
public:
  explicit ExitGuard(QuitPath& path, std::function<void(int code)> end_process = {},
                     int deadline_ms = exit_deadline_ms);
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace pimbrel::quit
