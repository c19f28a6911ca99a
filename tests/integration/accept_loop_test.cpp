// The servers' one accept loop on real loopback sockets: every connection is served on its own
// named thread, a full set turns the extra one away, and stopping joins every open connection.
#include <gtest/gtest.h>
#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "core/accept_loop.h"
#include "core/threads.h"
#include "integration/socket_support.h"
#include "test_support.h"

using namespace pimbrel;
using test_support::connect_to;
using test_support::read_all;
using test_support::send_text;

namespace {
// Reads one line and answers it with the serving thread's name; a peer that never sends keeps
// the handler blocked in recv.
void answer_with_thread_name(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  if (line.empty()) return;
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  send_text(fd, line + " " + name + "\n");
}

class AcceptLoop : public testing::Test {
protected:
  void start(unsigned max_connections, accept_loop::Handler handler = answer_with_thread_name) {
    start_with({"pimbrel-test-c", max_connections, &open_}, std::move(handler));
  }
  void start_with(accept_loop::Options options, accept_loop::Handler handler) {
    auto listener = accept_loop::bind_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->port;
    handler_ = std::move(handler);
    options_ = options;
    loop_ = threads::start_named("pimbrel-test-acc", [this, l = *listener](std::stop_token st) {
      accept_loop::run(l, options_, handler_, st);
      returned_ = true;
    });
  }
  void TearDown() override {
    loop_.request_stop();
    if (loop_.joinable()) loop_.join();
  }
  std::uint16_t port_ = 0;
  std::atomic<unsigned> open_{0};
  std::atomic<bool> returned_{false};
  accept_loop::Options options_;
  accept_loop::Handler handler_;
  std::jthread loop_;
};
}  // namespace

TEST_F(AcceptLoop, ManyConcurrentConnectionsEachGetTheirOwnNamedThread) {
  start(64);
  constexpr int clients = 48;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < clients; ++i)
    replies.push_back(std::async(std::launch::async, [this, i] {
      int fd = connect_to(port_);
      send_text(fd, "hello-" + std::to_string(i) + "\n");
      std::string got = read_all(fd);
      ::close(fd);
      return got;
    }));
  for (int i = 0; i < clients; ++i) EXPECT_EQ(replies[i].get(), "hello-" + std::to_string(i) + " pimbrel-test-c\n");
  // Every handler thread ended and its connection was closed by the loop.
  EXPECT_TRUE(test_support::run_until([&] { return open_.load() == 0; }));
}

TEST_F(AcceptLoop, StopWhileConnectionsAreOpenWakesAndJoinsThemAll) {
  std::atomic<int> handlers_ended{0};
  start(64, [&handlers_ended](int fd) {
    answer_with_thread_name(fd);  // blocked: these peers never send
    ++handlers_ended;
  });
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect_to(port_));
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 10; }));

  loop_.request_stop();
  ASSERT_TRUE(test_support::run_until([&] { return returned_.load(); })) << "the loop did not return";
  // run() joins before it returns: every handler has ended by now, none is left running.
  EXPECT_EQ(handlers_ended.load(), 10);
  EXPECT_EQ(open_.load(), 0u);
  for (int fd : idle) {
    EXPECT_EQ(read_all(fd), "");  // the server closed its end
    ::close(fd);
  }
  // The listener is closed: nobody accepts on the port any more.
  int late = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(late);
}

TEST_F(AcceptLoop, AFullSetClosesTheExtraConnectionAndServesAgainOnceOneEnds) {
  start(2);
  int first = connect_to(port_), second = connect_to(port_);
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 2; }));
  int extra = connect_to(port_);
  EXPECT_EQ(read_all(extra), "");  // turned away at once, unserved
  ::close(extra);
  EXPECT_EQ(open_.load(), 2u);

  send_text(first, "one\n");
  EXPECT_EQ(read_all(first), "one pimbrel-test-c\n");
  ::close(first);
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 1; }));
  int next = connect_to(port_);
  send_text(next, "again\n");
  EXPECT_EQ(read_all(next), "again pimbrel-test-c\n");
  ::close(next);
  ::close(second);
}

// With the hall, requests that sent only the start of a large body take places short of the ones
// kept for whole requests: the next such one is closed at once, a whole request is still served,
// and once a place frees a started one gets it again.
TEST_F(AcceptLoop, PlacesKeptForWholeRequests) {
  // Reads the head; a POST then holds its place until the peer ends, anything else is answered.
  start_with({"pimbrel-test-c", 3, &open_, std::chrono::seconds(5), 16, 1}, [](int fd) {
    std::string got;
    char buf[65536];
    ssize_t n;
    while (got.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
    if (got.starts_with("POST")) while (::recv(fd, buf, sizeof buf, 0) > 0) {}
    send_text(fd, "served\n");
  });
  const std::string started = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(accept_loop::hall_body_bytes, 'x');
  auto closed_at_once = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 2000) == 1 && ::recv(fd, &c, 1, 0) <= 0;  // closed with our bytes unread: a reset
  };
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect_to(port_));
    send_text(held.back(), started);
  }
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 2; }));
  int third = connect_to(port_);
  send_text(third, started);
  EXPECT_TRUE(closed_at_once(third)) << "a started request took the place kept for whole ones";
  ::close(third);
  EXPECT_EQ(open_.load(), 2u);

  int whole = connect_to(port_);
  send_text(whole, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_all(whole), "served\n");
  ::close(whole);

  ::shutdown(held.front(), SHUT_WR);  // its request ends: it is answered and its place frees
  EXPECT_EQ(read_all(held.front()), "served\n");
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 1; }));
  int again = connect_to(port_);
  send_text(again, started);
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == 2; })) << "a freed place was not given again";
  ::shutdown(again, SHUT_WR);
  EXPECT_EQ(read_all(again), "served\n");
  ::close(again);
  for (int fd : held) ::close(fd);
}

// With the hall, a peer that ends its side having sent nothing has nothing to be answered: it is
// closed without a thread or a place, so a burst of them cannot keep a prompt client out.
TEST_F(AcceptLoop, APeerThatLeavesWithoutAWordTakesNoPlace) {
  std::atomic<int> calls{0};
  start_with({"pimbrel-test-c", 2, &open_, std::chrono::seconds(5), 16, 0}, [&calls](int fd) {
    ++calls;
    answer_with_thread_name(fd);
  });
  for (int i = 0; i < 4; ++i) {
    int fd = connect_to(port_);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "") << "closed unanswered";  // the loop has seen it once this returns
    ::close(fd);
  }
  EXPECT_EQ(calls.load(), 0) << "a peer that sent nothing was given a thread";
  int prompt = connect_to(port_);
  send_text(prompt, "hello\n");
  ::shutdown(prompt, SHUT_WR);
  EXPECT_EQ(read_all(prompt), "hello pimbrel-test-c\n");
  ::close(prompt);
  EXPECT_EQ(calls.load(), 1);
}
