#include "process/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "process/profile.h"

namespace pimbrel::single_instance {
namespace {
// A socket address for `path`. Profile folders can be deeper than the 107 bytes an address
// holds; then the folder is reached through an open descriptor of it (/proc/self/fd/N/name),
// which `folder_fd` keeps open for the caller's bind or connect.
std::optional<sockaddr_un> address_of(const fs::path& path, int& folder_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string s = path.native();
  folder_fd = -1;
  if (s.size() >= sizeof(addr.sun_path)) {
    folder_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return std::nullopt;
    s = fmt::format("/proc/self/fd/{}/{}", folder_fd, path.filename().string());
    if (s.size() >= sizeof(addr.sun_path)) return std::nullopt;
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

struct FdCloser {
  int& fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The elevated pet in this user's runtime folder: the lock and the sockets it makes there stay the
// user's, so the user's own next start can still open the lock and knock. By descriptor for the
// lock; a socket has none, and lchown never follows a link put in its place.
void give_to_folder_owner(const fs::path& path, int fd) {
  if (::geteuid() != 0) return;
  struct stat st {};
  if (::stat(path.parent_path().c_str(), &st) != 0 || st.st_uid == 0) return;
  if (fd >= 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
  else (void)!::lchown(path.c_str(), st.st_uid, st.st_gid);
}

int bind_listener(const fs::path& path) {
  int folder_fd = -1;
  auto addr = address_of(path, folder_fd);
  FdCloser closer{folder_fd};
  if (!addr) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A socket file left by an instance that died: the caller holds the lock (or owns the event
  // name), so nobody else listens on it.
  ::unlink(path.c_str());
  // Created 0600 from the start: no other user may connect between bind and a later chmod.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  give_to_folder_owner(path, -1);
  return fd;
}

// This user, or root (an elevated copy of the program in this user's session).
bool trusted_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}
}  // namespace

fs::path runtime_folder() {
  if (auto run = profile::read_env("XDG_RUNTIME_DIR"); run && !run->empty() && run->front() == '/') {
    fs::path folder = fs::path(*run) / "pimbrel";
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    if (fs::is_directory(folder, ec)) return folder;
  }
  return profile::profile_dir();
}

std::optional<fs::path> handoff_event_path(const fs::path& folder, std::string_view name) {
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return std::nullopt;
  }
  if (name.front() == '.') return std::nullopt;
  return folder / fmt::format("Pimbrel.Handoff.{}.sock", name);
}

Acquire InstanceLock::acquire(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path lock = folder / lock_name;
  // O_CLOEXEC: the web processes and anything else we start must not keep the lock alive.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::line("single-instance", fmt::format("cannot open {}: {}", lock.string(), std::strerror(errno)));
    return Acquire::unprotected;
  }
  give_to_folder_owner(lock, fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Acquire::busy;
    log::line("single-instance", fmt::format("cannot lock {}: {}", lock.string(), std::strerror(err)));
    return Acquire::unprotected;
  }
  if (int old = lock_fd_.exchange(fd); old >= 0) ::close(old);
  int sock = bind_listener(folder / show_existing_name);
  if (sock < 0) log::line("single-instance", fmt::format("cannot listen on {}: {}", (folder / show_existing_name).string(), std::strerror(errno)));
  if (int old = listen_fd_.exchange(sock); old >= 0) ::close(old);
  return Acquire::owned;
}

void InstanceLock::release() {
  if (int fd = lock_fd_.exchange(-1); fd >= 0) ::close(fd);
}

InstanceLock::~InstanceLock() {
  release();
  if (int fd = listen_fd_.exchange(-1); fd >= 0) ::close(fd);
}

bool InstanceLock::held() const { return lock_fd_.load() >= 0; }

int InstanceLock::show_existing_fd() const { return listen_fd_.load(); }

Result<void> signal_event(const fs::path& path) {
  int folder_fd = -1;
  auto addr = address_of(path, folder_fd);
  FdCloser closer{folder_fd};
  if (!addr) return fail("event: socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("event: socket: {}", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("event: connect {}: {}", path.string(), std::strerror(err)));
  }
  char one = '1';
  ssize_t n = ::send(fd, &one, 1, MSG_NOSIGNAL);
  ::close(fd);
  if (n != 1) return fail("event: send failed");
  return {};
}

Result<EventListener> EventListener::listen(const fs::path& path) {
  int fd = bind_listener(path);
  if (fd < 0) return fail(fmt::format("event: cannot listen on {}: {}", path.string(), std::strerror(errno)));
  EventListener made(fd, true);
  made.path_ = path;
  return made;
}

EventListener::~EventListener() {
  if (fd_ >= 0 && owns_) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool EventListener::wait(std::stop_token stop) { return wait_until(std::nullopt, -1, stop) == Woken::signalled; }

EventListener::Woken EventListener::wait_for(std::chrono::milliseconds limit, int other_fd, std::stop_token stop) {
  return wait_until(std::chrono::steady_clock::now() + limit, other_fd, stop);
}

EventListener::Woken EventListener::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline,
                                               int other_fd, std::stop_token stop) {
  // Blocks on the socket and on a wake-up descriptor that a stop request writes to: the thread
  // sleeps until a second start knocks or the program ends, with no wake-ups in between.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Woken::stopped;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_wake{wake};
  // Declared after the descriptor's closer, so it is gone before the descriptor is.
  std::stop_callback on_stop(stop, [wake] {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Woken::timed_out;
      timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    pollfd p[3] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}, {other_fd, POLLIN, 0}};
    int r = ::poll(p, other_fd >= 0 ? 3 : 2, timeout);
    if (r < 0 && errno != EINTR) return Woken::stopped;
    if (r <= 0) continue;
    // A knock first: a copy that knocked and then ended has still knocked.
    if (p[0].revents & POLLIN) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        bool ours = trusted_peer(client);
        char byte = 0;
        pollfd c{client, POLLIN, 0};
        bool got = ::poll(&c, 1, 500) > 0 && ::recv(client, &byte, 1, 0) == 1;
        ::close(client);
        if (ours && got) return Woken::signalled;
      }
    }
    if (other_fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) return Woken::other;
  }
  return Woken::stopped;
}

void write_wake_file(const fs::path& profile, std::string_view code) {
  std::error_code ec;
  fs::create_directories(profile, ec);
  (void)files::atomic_write(profile / wake_file_name, code);
}

std::optional<std::string> take_wake_file(const fs::path& profile) {
  fs::path path = profile / wake_file_name;
  auto read = files::read_capped(path, 4096);
  std::error_code ec;
  fs::remove(path, ec);
  if (!read || !*read) return std::nullopt;
  return **read;
}
}  // namespace pimbrel::single_instance
