// One instance per user session. The running instance holds an exclusive flock on a lock file
// (the kernel drops it when the process dies, however it dies) and listens on a Unix socket
// beside it; a second start leaves its invite in the wake file, connects to the socket to ask
// the first to show itself, and ends. Hand-off events (--handoff-event) are sockets of the same
// kind in the same folder.
//
// The windowed start makes the one InstanceLock, takes it in the hand-off and hands it to the
// quit path (which gives it up) and to the show-existing waiter (which listens on its socket).
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace pimbrel::single_instance {
namespace fs = std::filesystem;

// $XDG_RUNTIME_DIR/pimbrel (created 0700), or the profile folder when there is no runtime dir.
fs::path runtime_folder();
inline constexpr std::string_view lock_name = "Pimbrel.SingleInstance.lock";
inline constexpr std::string_view show_existing_name = "Pimbrel.ShowExisting.sock";
inline constexpr std::string_view wake_file_name = "pending-invite.wake";

// The socket a hand-off event of that name stands for; nullopt for a name that is not a plain
// word (it comes from the command line and must not reach outside the folder).
std::optional<fs::path> handoff_event_path(const fs::path& folder, std::string_view name);

enum class Acquire {
  owned,        // this process holds the lock (and listens for show-existing signals)
  busy,         // another live instance holds it
  unprotected,  // the lock file could not be opened: run without single-instance protection
};
// The lock and the show-existing socket of this process. acquire() on the main thread at start;
// the rest from any thread. Both descriptors close with the object (the kernel would at exit).
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock in `folder` and binds the show-existing socket there.
  Acquire acquire(const fs::path& folder);
  // Gives the lock up; a second call does nothing. The listening socket stays open for the
  // waiter thread: a successor that takes the lock binds a socket of its own at the same path.
  void release();
  bool held() const;
  // The show-existing socket of the owning instance (-1 when none). The waiter thread accepts on it.
  int show_existing_fd() const;

private:
  std::atomic<int> lock_fd_{-1};
  std::atomic<int> listen_fd_{-1};
};

// Sets an event: connects to the socket at `path` and sends one byte. An absent listener is an
// error the callers ignore.
Result<void> signal_event(const fs::path& path);

// A listening event socket: wait() returns true for each signal from a process of this user (or
// of root: an elevated copy of the program knocks on this user's hand-off socket), false when
// stopped. Closing happens in the destructor; a socket that listen() made is removed then too.
class EventListener {
public:
  static Result<EventListener> listen(const fs::path& path);
  explicit EventListener(int fd, bool owns) : fd_(fd), owns_(owns) {}
  EventListener(EventListener&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), owns_(o.owns_), path_(std::exchange(o.path_, {})) {}
  EventListener& operator=(EventListener&&) = delete;
  ~EventListener();
  bool wait(std::stop_token stop);
  // Waits at most `limit` for a signal or for `other_fd` (-1: none) to become readable.
  enum class Woken { signalled, other, timed_out, stopped };
  Woken wait_for(std::chrono::milliseconds limit, int other_fd, std::stop_token stop);
  int fd() const { return fd_; }
private:
  Woken wait_until(std::optional<std::chrono::steady_clock::time_point> deadline, int other_fd, std::stop_token stop);
  int fd_ = -1;
  bool owns_ = true;
  fs::path path_;
};

// The second start's invite for the running instance (UTF-8, no line end). Errors ignored.
void write_wake_file(const fs::path& profile, std::string_view code);
// Reads and deletes the wake file; nullopt when there is none.
std::optional<std::string> take_wake_file(const fs::path& profile);
}  // namespace pimbrel::single_instance
