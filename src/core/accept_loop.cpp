#include "core/accept_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/threads.h"

namespace pimbrel::accept_loop {
Result<Listener> bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(fmt::format("bind 127.0.0.1:{}: {}", port, why));
  }
  socklen_t len = sizeof addr;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return Listener{fd, ntohs(addr.sin_port)};
}

namespace {
struct Connection {
  int fd;          // -1 once closed; guarded by the set's mutex
  bool done = false;
  std::jthread thread;
};

class ConnectionSet {
public:
  explicit ConnectionSet(const Options& options) : options_(options) {}
  ~ConnectionSet() { stop_all(); }

  // Serves fd on a new thread; closes it when the set is full or no thread can be made.
  void add(int fd, const Handler& handler) {
    reap();
    std::lock_guard lock(mutex_);
    if (open_ >= options_.max_connections) {
      ::close(fd);
      return;
    }
    auto& c = *open_list_.emplace_back(std::make_unique<Connection>(Connection{fd}));
    count(+1);
    // The thread takes the lock to finish, so it cannot end before it is stored below.
    c.thread = threads::start_named(options_.connection_thread_name, [this, &c, &handler] {
      handler(c.fd);
      std::lock_guard done_lock(mutex_);
      ::close(c.fd);
      c.fd = -1;
      c.done = true;
      count(-1);
      ended_.notify_all();
    });
    if (!c.thread.joinable()) {
      ::close(c.fd);
      open_list_.pop_back();
      count(-1);
    }
  }

  // Wakes every open connection and joins them all. Reads end first, so a handler waiting for
  // its request wakes while one that already has its answer (say, from the main thread serving
  // posts during the stop) can still write it; whatever is still open after a short grace, such
  // as a send to a client that does not read, is shut down both ways.
  void stop_all() {
    std::list<std::unique_ptr<Connection>> all;
    {
      std::unique_lock lock(mutex_);
      for (auto& c : open_list_)
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RD);
      ended_.wait_for(lock, kAnswerGrace, [this] { return open_ == 0; });
      for (auto& c : open_list_)
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      all.swap(open_list_);
    }
    for (auto& c : all)
      if (c->thread.joinable()) c->thread.join();
  }

private:
  void count(int delta) {
    open_ += delta;
    if (options_.open_count) options_.open_count->fetch_add(static_cast<unsigned>(delta));
  }

  // Joins the connections that have ended (their join does not wait).
  void reap() {
    std::list<std::unique_ptr<Connection>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = open_list_.begin(); it != open_list_.end();) {
        auto next = std::next(it);
        if ((*it)->done) ended.splice(ended.end(), open_list_, it);
        it = next;
      }
    }
    for (auto& c : ended) c->thread.join();
  }

  static constexpr std::chrono::milliseconds kAnswerGrace{200};

  const Options& options_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<std::unique_ptr<Connection>> open_list_;
  unsigned open_ = 0;
};
}  // namespace

void run(Listener listener, const Options& options, const Handler& handler, std::stop_token stop) {
  ConnectionSet connections(options);
  {
    // Shutting the listener down wakes a blocked accept().
    std::stop_callback wake(stop, [fd = listener.fd] { ::shutdown(fd, SHUT_RDWR); });
    while (!stop.stop_requested()) {
      int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or memory: retrying at once would spin without end.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (stop.stop_requested()) {
        ::close(fd);
        break;
      }
      connections.add(fd, handler);
    }
  }
  ::close(listener.fd);
  connections.stop_all();
}
}  // namespace pimbrel::accept_loop
