// Restarting the pet with administrator rights. A copy of the executable starts through pkexec
// with "--wait-pid <this pid> --handoff-event <name>"; the copy knocks on the hand-off socket of
// that name as soon as it starts (handoff.h), and this instance then quits so that the copy can
// take the single-instance lock. A copy that does not knock within 15 s, or ends before it does,
// leaves this instance running with a warning; a declined password prompt (pkexec's status 126)
// leaves it running without one. One relaunch at a time; after a hand-off no second one starts.
//
// pkexec starts its program with a clean environment, so the copy is started through `env` with
// the few variables a desktop program needs to reach this user's session and profile, and nothing
// else (handed_on_environment).
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pimbrel::admin_restart {
namespace fs = std::filesystem;

// What starting the elevated copy gave: its process id (a child of this process), or the errno
// of a start that did not happen.
struct Launch {
  int pid = -1;
  int error = 0;
};

class Launcher {
public:
  virtual ~Launcher() = default;
  // `command`: the executable first, then its switches.
  virtual Launch launch(const std::vector<std::string>& command) = 0;
};

// The variables the elevated copy receives, in this order, each only when set in this process:
// DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS; and TOVUNA_PROFILE_DIR, always,
// as `profile` (so the copy, whose home is root's, keeps this user's profile).
std::vector<std::pair<std::string, std::string>> handed_on_environment(const fs::path& profile);

// "<pkexec> /usr/bin/env NAME=value ... <command>", pkexec found on `path_var` the way the
// elevated autostart finds it. Not found: ENOENT; an executable path holding "=" (env would take
// it for a variable): EINVAL. The copy leaves the start-up job (the end of this process must not
// end it) in a session of its own.
class PkexecLauncher final : public Launcher {
public:
  PkexecLauncher(std::string path_var, std::vector<std::pair<std::string, std::string>> environment)
      : path_var_(std::move(path_var)), environment_(std::move(environment)) {}
  // The whole argv pkexec is started with, from the pkexec found.
  std::vector<std::string> argv(const std::string& pkexec, const std::vector<std::string>& command) const;
  Launch launch(const std::vector<std::string>& command) override;

private:
  std::string path_var_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

struct Options {
  fs::path event_folder;                                // where the hand-off socket is made
  std::function<std::optional<std::string>()> exe;      // the running executable
  std::function<bool()> elevated;                       // nothing to do when true
  std::function<std::string()> language;                // the interface tag, read at the request
  int pid = 0;                                          // this process
  std::chrono::milliseconds confirm_limit{15000};       // for the copy's knock
  std::chrono::milliseconds no_event_limit{300};        // without a hand-off socket: an early end
  std::chrono::milliseconds exit_limit{3500};           // from the hand-off to the forced end
};

struct Hooks {
  // The handoff_timeout message in `language`, with a detail or none. Must not block.
  std::function<void(const std::string& language, const std::optional<std::string>& detail)> warn;
  // The copy took over: input suspended, the overlay stopped, the loop asked to end (posted to
  // the main thread). Called once, on the relaunch thread.
  std::function<void()> hand_off;
  // exit_limit after the hand-off, when the process still runs: the lock given up, the process
  // ended at once.
  std::function<void()> force_exit;
};

class Restarter {
public:
  Restarter(Launcher& launcher, Options options, Hooks hooks)
      : launcher_(launcher), options_(std::move(options)), hooks_(std::move(hooks)) {}
  ~Restarter();
  Restarter(const Restarter&) = delete;
  Restarter& operator=(const Restarter&) = delete;

  // Starts one relaunch on a thread of its own and returns at once. False when the request is
  // dropped: elevated already, no executable, or a relaunch under way (or handed off). Any thread.
  bool begin();
  bool in_progress() const { return in_progress_.load(); }
  // Ends a relaunch still waiting for its copy (as a copy that never knocks, without the warning)
  // and joins it; the forced end after a hand-off keeps running. The loop's end calls it.
  void stop_relaunch();

private:
  void relaunch(std::stop_token stop, std::string exe, std::string language);
  void fail_end() { in_progress_.store(false, std::memory_order_release); }

  Launcher& launcher_;
  const Options options_;
  const Hooks hooks_;
  std::atomic<bool> in_progress_{false};
  std::mutex threads_mutex_;  // the relaunch thread (which never takes it)
  std::jthread relaunch_thread_;
  std::mutex watchdog_mutex_;
  std::jthread exit_watchdog_;
};
}  // namespace pimbrel::admin_restart
