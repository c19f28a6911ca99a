// One instance per user session. The running instance holds an exclusive flock on a lock file
// (the kernel drops it when the process dies, however it dies) and listens on a Unix socket
// beside it; a second start leaves its invite in the wake file, connects to the socket to ask
// the first to show itself, and ends. Hand-off events (--handoff-event) are sockets of the same
// kind in the same folder.
//
// The lock cell is one per process: acquire() on the main thread at start, release() from any
// thread (the quit path), at most once effective. A global because the lock is the process's
// own (one flock, kept until release or exit), not a service's: whoever ends the process drops it.
#pragma once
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
// Takes the lock in `folder` and binds the show-existing socket there.
Acquire acquire(const fs::path& folder);
// Gives the lock up (and stops listening); a second call does nothing. Any thread.
void release();
bool held();

// The show-existing socket of the owning instance (-1 when none). The waiter thread accepts on it.
int show_existing_fd();

// Sets an event: connects to the socket at `path` and sends one byte. An absent listener is an
// error the callers ignore.
Result<void> signal_event(const fs::path& path);

// A listening event socket: wait() returns true for each signal from a process of this user,
// false when stopped. Closing happens in the destructor.
class EventListener {
public:
  static Result<EventListener> listen(const fs::path& path);
  explicit EventListener(int fd, bool owns) : fd_(fd), owns_(owns) {}
  EventListener(EventListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), owns_(o.owns_) {}
  EventListener& operator=(EventListener&&) = delete;
  ~EventListener();
  bool wait(std::stop_token stop);
  int fd() const { return fd_; }
private:
  int fd_ = -1;
  bool owns_ = true;
};

// The second start's invite for the running instance (UTF-8, no line end). Errors ignored.
void write_wake_file(const fs::path& profile, std::string_view code);
// Reads and deletes the wake file; nullopt when there is none.
std::optional<std::string> take_wake_file(const fs::path& profile);
}  // namespace pimbrel::single_instance
