#include "core/accept_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/http.h"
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

  // Serves fd on a new thread; closes it when the set is full (short of the places kept for
  // whole requests, unless `whole`) or no thread can be made.
  void add(int fd, const Handler& handler, bool whole = true) {
    reap();
    std::lock_guard lock(mutex_);
    unsigned kept = whole ? 0 : std::min(options_.kept_for_whole, options_.max_connections);
    if (open_ >= options_.max_connections - kept) {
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

// The hall: accepted connections whose request has not come yet, each watched by one
// epoll set on the accept thread (edge-triggered, since what came so far is only peeked at and
// stays unread for the handler), in the order they came, which is the order of their deadlines.
class Hall {
public:
  using Clock = std::chrono::steady_clock;
  Hall(const Options& options, ConnectionSet& connections, const Handler& handler)
      : options_(options), connections_(connections), handler_(handler), peek_(head_peek_bytes) {}
  ~Hall() {
    for (const Waiting& w : queue_) ::close(w.fd);
  }

  void add(int epoll_fd, int fd) {
    if (queue_.size() >= options_.max_waiting && !queue_.empty()) drop(epoll_fd, queue_.begin());
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return;
    }
    queue_.push_back({fd, Clock::now() + options_.head_wait});
    where_[fd] = std::prev(queue_.end());
    // What came with the connection itself gives no edge of its own.
    ready(epoll_fd, fd, false);
  }

  // Something came on fd, or the peer ended its side (what it sent is all there will be): hands
  // it on once its request is there.
  void ready(int epoll_fd, int fd, bool ended) {
    auto it = where_.find(fd);
    if (it == where_.end()) return;
    ssize_t n = ::recv(fd, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // A peer that left without a word (or a connection that failed) has nothing to be answered:
    // closed here, it takes no thread and no place (a burst of them would keep prompt clients out).
    if (n <= 0) return drop(epoll_fd, it->second);
    std::string_view got(peek_.data(), static_cast<std::size_t>(n));
    // What an ended peer sent is all the handler will get: it answers or closes without waiting.
    auto arrival = ended ? http::Arrival::whole : http::request_arrival(got, hall_body_bytes);
    if (arrival == http::Arrival::unfinished && got.size() >= peek_.size()) arrival = http::Arrival::started;
    if (arrival == http::Arrival::unfinished) return;
    auto at = it->second;
    forget(epoll_fd, at);
    connections_.add(fd, handler_, arrival == http::Arrival::whole);
  }

  // Closes the ones whose request did not come in time; the wait until the next deadline (-1: none).
  int expire(int epoll_fd) {
    auto now = Clock::now();
    while (!queue_.empty() && queue_.front().deadline <= now) drop(epoll_fd, queue_.begin());
    if (queue_.empty()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(queue_.front().deadline - now).count();
    return static_cast<int>(std::max<long long>(1, left));
  }

private:
  struct Waiting {
    int fd;
    Clock::time_point deadline;
  };
  using Iter = std::list<Waiting>::iterator;

  void forget(int epoll_fd, Iter at) {
    (void)::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, at->fd, nullptr);
    where_.erase(at->fd);
    queue_.erase(at);
  }
  void drop(int epoll_fd, Iter at) {
    int fd = at->fd;
    forget(epoll_fd, at);
    ::close(fd);
  }

  const Options& options_;
  ConnectionSet& connections_;
  const Handler& handler_;
  std::vector<char> peek_;
  std::list<Waiting> queue_;
  std::unordered_map<int, Iter> where_;
};

// Accepts with the hall in front: the listener, the hall's connections and a stop signal in one
// epoll set. False when the set cannot be made (then the plain loop serves).
bool run_with_hall(int listen_fd, const Options& options, ConnectionSet& connections, const Handler& handler,
                   std::stop_token stop) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return false;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd;
  bool ok = wake >= 0 && ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev) == 0;
  ev.data.fd = wake;
  ok = ok && ::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) == 0;
  if (!ok) {
    if (wake >= 0) ::close(wake);
    ::close(ep);
    return false;
  }
  {
    Hall hall(options, connections, handler);
    std::stop_callback on_stop(stop, [wake] {
      std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    });
    epoll_event events[64];
    while (!stop.stop_requested()) {
      int n = ::epoll_wait(ep, events, 64, hall.expire(ep));
      if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (int i = 0; i < n && !stop.stop_requested(); ++i) {
        int fd = events[i].data.fd;
        if (fd == wake) continue;
        if (fd != listen_fd) {
          hall.ready(ep, fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
          continue;
        }
        int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) hall.add(ep, c);
        // Out of descriptors or memory: retrying at once would spin without end.
        else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ::close(wake);
  ::close(ep);
  return true;
}
}  // namespace

void run(Listener listener, const Options& options, const Handler& handler, std::stop_token stop) {
  ConnectionSet connections(options);
  if (options.head_wait.count() > 0 && options.max_waiting > 0 &&
      run_with_hall(listener.fd, options, connections, handler, stop)) {
    ::close(listener.fd);
    connections.stop_all();
    return;
  }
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
