#include "process/admin_restart.h"

#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <cstdio>

#include <fmt/format.h>

#include "core/log.h"
#include "core/messages.h"
#include "core/threads.h"
#include "process/autostart.h"
#include "process/profile.h"
#include "process/single_instance.h"
#include "process/startup_job.h"

extern char** environ;

namespace pimbrel::admin_restart {
namespace {
constexpr int declined_status = 126;  // pkexec: the prompt was dismissed or the password refused

// 128 random bits: the socket's name is not guessable, so no other program of this user can
// fire it before the copy does.
std::optional<std::string> random_event_name() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  std::string name = "admin-";
  for (unsigned char b : bytes) name += fmt::format("{:02x}", b);
  return name;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The copy's exit status when it has ended (reaped here), else nullopt.
std::optional<int> ended_status(int pid) {
  int status = 0;
  pid_t done;
  do done = ::waitpid(pid, &status, WNOHANG);
  while (done < 0 && errno == EINTR);
  if (done != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Waits at most `limit` for the copy to end; its status when it did.
std::optional<int> wait_for_end(int pid, int pidfd, std::chrono::milliseconds limit, std::stop_token stop) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stop.stop_requested()) {
    if (auto status = ended_status(pid)) return status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  return std::nullopt;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> handed_on_environment(const fs::path& profile) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
    if (auto value = profile::read_env(name)) out.emplace_back(name, *value);
  out.emplace_back("TOVUNA_PROFILE_DIR", profile.string());
  return out;
}

std::vector<std::string> PkexecLauncher::argv(const std::string& pkexec, const std::vector<std::string>& command) const {
  std::vector<std::string> out{pkexec, "/usr/bin/env"};
  for (const auto& [name, value] : environment_) out.push_back(name + "=" + value);
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

Launch PkexecLauncher::launch(const std::vector<std::string>& command) {
  if (command.empty() || command.front().find('=') != std::string::npos) return {.error = EINVAL};
  auto pkexec = autostart::find_pkexec(path_var_);
  if (!pkexec) return {.error = ENOENT};
  std::vector<std::string> owned = argv(*pkexec, command);
  std::vector<char*> args;
  for (std::string& a : owned) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, pkexec->c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {.error = rc};
  // The copy outlives this process: the end of this one must not end it.
  startup_job::leave(static_cast<int>(pid));
  return {.pid = static_cast<int>(pid)};
}

Restarter::~Restarter() {
  stop_relaunch();
  std::lock_guard lock(watchdog_mutex_);
  exit_watchdog_.request_stop();
  if (exit_watchdog_.joinable()) exit_watchdog_.join();
}

bool Restarter::begin() {
  if (options_.elevated && options_.elevated()) return false;
  auto exe = options_.exe ? options_.exe() : std::nullopt;
  if (!exe) return false;
  bool idle = false;
  if (!in_progress_.compare_exchange_strong(idle, true)) return false;
  std::string language = options_.language ? options_.language() : std::string("zh-CN");
  std::lock_guard lock(threads_mutex_);
  // A previous attempt ended (its flag is down): only its thread's last steps may remain.
  if (relaunch_thread_.joinable()) relaunch_thread_.join();
  relaunch_thread_ = threads::start_named("pimbrel-elevate", [this, exe = *exe, language](std::stop_token stop) {
    relaunch(stop, exe, language);
  });
  if (!relaunch_thread_.joinable()) {
    fail_end();
    return false;
  }
  return true;
}

void Restarter::stop_relaunch() {
  std::lock_guard lock(threads_mutex_);
  relaunch_thread_.request_stop();
  if (relaunch_thread_.joinable()) relaunch_thread_.join();
}

void Restarter::relaunch(std::stop_token stop, std::string exe, std::string language) {
  auto warn = [&](std::optional<std::string> detail) {
    if (hooks_.warn) hooks_.warn(language, detail);
  };
  // The hand-off socket; without one the copy is started with --wait-pid alone.
  std::optional<single_instance::EventListener> event;
  std::vector<std::string> command{exe, "--wait-pid", std::to_string(options_.pid)};
  if (auto name = random_event_name())
    if (auto path = single_instance::handoff_event_path(options_.event_folder, *name)) {
      if (auto listening = single_instance::EventListener::listen(*path)) {
        event.emplace(std::move(*listening));
        command.push_back("--handoff-event");
        command.push_back(*name);
      } else {
        log::line("admin restart", listening.error());
      }
    }
  Launch launched = launcher_.launch(command);
  if (launched.pid < 0) {
    event.reset();
    warn(fmt::format(fmt::runtime(messages::autostart_helper_launch), launched.error));
    return fail_end();
  }
  Fd pidfd{open_pidfd(launched.pid)};
  // An early end: the prompt declined (nothing shown), or the copy failed to start.
  auto ended_early = [&](int status) {
    if (status != declined_status) warn(std::nullopt);
    fail_end();
  };
  if (event) {
    auto woken = event->wait_for(options_.confirm_limit, pidfd.fd, stop);
    event.reset();
    if (woken == single_instance::EventListener::Woken::stopped) return fail_end();
    if (woken != single_instance::EventListener::Woken::signalled) {
      if (auto status = ended_status(launched.pid)) return ended_early(*status);
      warn(std::nullopt);
      return fail_end();
    }
  } else if (auto status = wait_for_end(launched.pid, pidfd.fd, options_.no_event_limit, stop)) {
    return ended_early(*status);
  } else if (stop.stop_requested()) {
    return fail_end();
  }

  // Handed off: this process winds down; in_progress stays set, so no second relaunch starts.
  if (hooks_.hand_off) hooks_.hand_off();
  std::lock_guard lock(watchdog_mutex_);
  exit_watchdog_ = threads::start_named("pimbrel-handoff", [this](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock hold(m);
    if (cv.wait_for(hold, st, options_.exit_limit, [] { return false; })) return;
    if (st.stop_requested()) return;
    log::line("admin restart", "still running after the hand-off; ending the process");
    if (hooks_.force_exit) hooks_.force_exit();
  });
}
}  // namespace pimbrel::admin_restart
