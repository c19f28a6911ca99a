// The way out on the fake desktop: once the loop has ended, a connection whose handler waits on
// the main thread still gets its answer while the servers stop, instead of holding the exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/accept_loop.h"
#include "core/http.h"
#include "platform/fake/fake_desktop.h"
#include "test_support.h"

using namespace pimbrel;
using namespace std::chrono_literals;

namespace {
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}
}  // namespace

// A connection that asked the main thread for work (posted before or after the loop ended) was
// left waiting for a task nobody ran, and stopping its server joined it for ever: the exit then
// waited for the exit guard.
TEST(ShutdownTest, AConnectionWaitingOnTheMainThreadIsAnsweredWhileTheServersStop) {
  fake::Desktop host;
  host.quit(0);
  EXPECT_EQ(host.run(), 0);  // the loop has ended: nothing posted from here on runs by itself

  auto listener = accept_loop::bind_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener->port;
  std::atomic<bool> waiting{false};
  std::jthread server([&](std::stop_token st) {
    accept_loop::run(*listener, {.connection_thread_name = "test-connection", .max_connections = 4}, [&](int fd) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1) return;
      waiting.store(true);
      // The answer comes a little after the stop began, as on a busy main thread: the stop must
      // still let it out.
      int answer = host.post_and_wait([] {
        std::this_thread::sleep_for(50ms);
        return 7;
      });
      (void)http::write_all(fd, std::to_string(answer));
    }, st);
  });
  int client = connect_to(port);
  ASSERT_EQ(::send(client, "x", 1, 0), 1);
  ASSERT_TRUE(test_support::run_until([&] { return waiting.load(); }));
  std::this_thread::sleep_for(20ms);  // into post_and_wait

  const auto start = std::chrono::steady_clock::now();
  host.serve_posts_during([&] {
    server.request_stop();
    server.join();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(read_to_end(client), "7");
  ::close(client);
}
