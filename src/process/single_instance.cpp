#include "process/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  return fd;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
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
  return EventListener(fd, true);
}

EventListener::~EventListener() {
  if (fd_ >= 0 && owns_) ::close(fd_);
}

bool EventListener::wait(std::stop_token stop) {
  // Blocks on the socket and on a wake-up descriptor that a stop request writes to: the thread
  // sleeps until a second start knocks or the program ends, with no wake-ups in between.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return false;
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
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    bool ours = same_user(client);
    char byte = 0;
    pollfd c{client, POLLIN, 0};
    bool got = ::poll(&c, 1, 500) > 0 && ::recv(client, &byte, 1, 0) == 1;
    ::close(client);
    if (ours && got) return true;
  }
  return false;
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
