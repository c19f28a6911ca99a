#include "process/quit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/threads.h"
#include "platform/window_host.h"
#include "process/profile.h"
#include "process/startup_job.h"

namespace pimbrel::quit {
namespace {
// The write end of the running ExitGuard's pipe. A global because the signal handler, a plain C
// callback, has no other way to reach it; -1 while no guard runs.
std::atomic<int> guard_pipe{-1};

constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};

void on_signal(int sig) {
  // Only async-signal-safe work here: one byte to the guard's thread.
  int fd = guard_pipe.load();
  unsigned char byte = static_cast<unsigned char>(sig);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

void tell_guard(unsigned char byte) {
  if (int fd = guard_pipe.load(); fd >= 0) (void)!::write(fd, &byte, 1);
}

constexpr unsigned char byte_quit = 'q', byte_stop = 's';
}  // namespace

void QuitPath::request_app_quit() {
  quit_.set();
  const Hooks& h = hooks_;
  if (h.stop_overlay_server) h.stop_overlay_server();
  if (platform::WindowHost* host = host_) {
    // Window work belongs to the main thread; from there it runs at once.
    auto close_live = [host] {
      if (host->has_window("live")) (void)host->close_window("live");
    };
    if (host->is_main_thread()) close_live();
    else host->post(close_live);
  }
  if (profile::is_win7_layered_mode() && h.destroy_layered_window) h.destroy_layered_window();
  // Before the lock goes: a successor reads the settings once it holds it.
  if (h.save_unreadable_settings) h.save_unreadable_settings();
  if (h.release_instance_lock) h.release_instance_lock();
}

void QuitPath::quit_application(int code) {
  request_app_quit();
  on_run_event(RunEvent::exit_requested);
  exit_code_.store(code);
  tell_guard(byte_quit);  // the exit deadline starts now
  if (host_) host_->quit(code);
}

struct ExitGuard::State {
  QuitPath* path = nullptr;
  std::function<void(int)> end_process;
  int read_fd = -1, write_fd = -1;
  int deadline_ms = exit_deadline_ms;
  std::jthread thread;
};

ExitGuard::ExitGuard(QuitPath& path, std::function<void(int)> end_process, int deadline_ms)
    : state_(std::make_unique<State>()) {
  state_->path = &path;
  state_->deadline_ms = deadline_ms;
  state_->end_process = end_process ? std::move(end_process) : [](int code) {
    startup_job::end_processes();
    std::_Exit(code);
  };
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    log::line("quit", "no pipe for the signal road; signals end the process at once");
    return;
  }
  state_->read_fd = fds[0];
  state_->write_fd = fds[1];
  guard_pipe.store(fds[1]);
  State* st = state_.get();
  state_->thread = threads::start_named("pimbrel-quit", [st](std::stop_token) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd p{st->read_fd, POLLIN, 0};
      int n = ::poll(&p, 1, timeout);
      if (n == 0 && deadline) {
        log::line("quit", fmt::format("still running {} ms after the exit request; ending the process", st->deadline_ms));
        st->end_process(st->path->exit_code());
        return;
      }
      if (n < 0) continue;  // EINTR
      unsigned char bytes[16];
      ssize_t got = ::read(st->read_fd, bytes, sizeof bytes);
      for (ssize_t i = 0; i < got; ++i) {
        unsigned char b = bytes[i];
        if (b == byte_stop) return;
        if (b == byte_quit) {
          if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(st->deadline_ms);
          continue;
        }
        // A termination signal: the quit road; a second one of the same kind then ends at once.
        log::line("quit", fmt::format("signal {}: quitting", ::strsignal(b)));
        ::signal(b, SIG_DFL);
        st->path->quit_application(0);
      }
    }
  });
  struct sigaction sa {};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : handled_signals) ::sigaction(sig, &sa, nullptr);
}

ExitGuard::~ExitGuard() {
  if (state_->write_fd < 0) return;
  for (int sig : handled_signals) ::signal(sig, SIG_DFL);
  unsigned char stop = byte_stop;
  (void)!::write(state_->write_fd, &stop, 1);
  if (state_->thread.joinable()) state_->thread.join();
  guard_pipe.store(-1);
  ::close(state_->read_fd);
  ::close(state_->write_fd);
}

void QuitPath::on_run_event(RunEvent event) {
  if (event != RunEvent::exit_requested && event != RunEvent::exit) return;
  if (hooks_.flush_activity_stats) hooks_.flush_activity_stats();
}
}  // namespace pimbrel::quit
