// The shared HTTP pieces on real sockets: line and body limits, chunked bodies, the Host
// check and the Content-Type check.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/http.h"

using namespace pimbrel;

namespace {
// A connected socket pair: the test writes `input` on one end (then closes it) and reads the other.
class Wire {
public:
  explicit Wire(std::string input) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    read_fd_ = fds[0];
    writer_ = std::thread([fd = fds[1], input = std::move(input)] {
      (void)http::write_all(fd, input);
      ::close(fd);
    });
  }
  ~Wire() {
    writer_.join();
    ::close(read_fd_);
  }
  int fd() const { return read_fd_; }
private:
  int read_fd_ = -1;
  std::thread writer_;
};

TEST(HttpLine, LimitCountsTheNewline) {
  Wire w(std::string(8191, 'a') + "\n" + std::string(8192, 'b') + "\nlast");
  http::Reader r(w.fd());
  auto first = http::read_http_line(r, 8192);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size(), 8192u);
  auto second = http::read_http_line(r, 8192);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), http::ReadError::line_too_long);
}

TEST(HttpLine, LastLineWithoutNewlineThenEndAndInvalidBytesReplaced) {
  Wire w("GET /\xff HTTP/1.1\r\ntail");
  http::Reader r(w.fd());
  EXPECT_EQ(**http::read_http_line(r, 100), "GET /\uFFFD HTTP/1.1\r\n");
  EXPECT_EQ(**http::read_http_line(r, 100), "tail");
  auto end = http::read_http_line(r, 100);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

struct BodyCase {
  const char* name;
  std::string wire;
  std::uint64_t length;
  bool chunked;
  std::size_t limit;
  std::expected<std::string, http::ReadError> expected;
};
const BodyCase body_cases[] = {
    {"exact_length", "hello world", 5, false, 10, "hello"},
    {"length_over_limit_before_reading", "", 11, false, 10, std::unexpected(http::ReadError::too_large)},
    {"stream_ends_early", "abc", 5, false, 10, std::unexpected(http::ReadError::io)},
    {"chunks_with_extension_and_trailer", "3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", 999, true, 10, "abcde"},
    {"chunks_over_limit", "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n", 0, true, 10,
     std::unexpected(http::ReadError::too_large)},
    {"bad_chunk_size", "zz\r\n", 0, true, 10, std::unexpected(http::ReadError::bad_chunk)},
    {"no_last_chunk", "2\r\nab\r\n", 0, true, 10, std::unexpected(http::ReadError::eof)},
    {"huge_chunk_size_saturates", "ffffffffffffffff\r\n", 0, true, 10, std::unexpected(http::ReadError::too_large)},
    {"chunk_line_too_long", std::string(1100, '1'), 0, true, 10, std::unexpected(http::ReadError::line_too_long)},
};
class HttpBody : public testing::TestWithParam<BodyCase> {};
TEST_P(HttpBody, Reads) {
  Wire w(GetParam().wire);
  http::Reader r(w.fd());
  EXPECT_EQ(http::read_http_body(r, GetParam().length, GetParam().chunked, GetParam().limit), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, HttpBody, testing::ValuesIn(body_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// What the accept loop's hall waits for before a connection gets its place (enough body: 16 bytes).
TEST(HttpRequestArrival, TheHeadThenTheDeclaredBodyOrEnoughOfIt) {
  const std::string post = "POST /hook HTTP/1.1\r\nHost: localhost:1\r\n";
  using enum http::Arrival;
  const struct {
    const char* name;
    std::string got;
    http::Arrival arrival;
  } cases[] = {
      {"head_unfinished", "GET /health HTTP/1.1\r\nHost: localhost:1\r\n", unfinished},
      {"head_without_body", "GET /health HTTP/1.1\r\n\r\n", whole},
      {"bare_newlines", "GET / HTTP/1.1\nContent-Length: 2\n\nab", whole},
      {"length_unmet", post + "Content-Length: 5\r\n\r\nabcd", unfinished},
      {"length_met", post + "content-length:  5 \r\n\r\nabcde", whole},
      {"length_met_past_enough", post + "Content-Length: 20\r\n\r\n" + std::string(20, 'x'), whole},
      {"length_past_enough_partly_sent", post + "Content-Length: 999\r\n\r\n" + std::string(16, 'x'), started},
      {"length_past_enough_short", post + "Content-Length: 999\r\n\r\n" + std::string(15, 'x'), unfinished},
      {"length_unreadable_is_answered", post + "Content-Length: five\r\n\r\n", whole},
      {"length_in_the_body_is_not_a_header", post + "\r\nContent-Length: 9", whole},
      {"chunked_to_the_last_chunk", post + "Transfer-Encoding: Chunked\r\n\r\n2;x\r\nab\r\n1\r\nc\r\n0\r\n", whole},
      {"chunked_unfinished_chunk", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nab", unfinished},
      {"chunked_no_last_chunk", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", unfinished},
      {"chunked_size_line_unfinished", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1", unfinished},
      {"chunked_bad_size_is_answered", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", whole},
      {"chunked_large_chunk_unmet", post + "Transfer-Encoding: chunked\r\n\r\nffffffff0\r\nab", unfinished},
      {"chunked_large_chunk_enough", post + "Transfer-Encoding: chunked\r\n\r\n100\r\n" + std::string(11, 'x'), started},
      {"chunked_whole_past_enough", post + "Transfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'x') + "\r\n0\r\n",
       whole},
  };
  for (const auto& c : cases) EXPECT_EQ(http::request_arrival(c.got, 16), c.arrival) << c.name;
}

// A body read with a minimum rate over a real socket: each 500 ms window must bring 1000 bytes.
// A writer that sends the start at once and trickles the rest is cut within two windows, long
// before the reader's 10 s deadline; one that keeps up, or that sends everything and stops, is read.
TEST(HttpBodyRate, CutsATrickleButNotAClientThatKeepsUp) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::size_t at_once, piece;
    std::chrono::milliseconds every;
    bool read;
  } cases[] = {
      {"all_at_once", 6000, 0, 0ms, true},
      {"start_at_once_then_a_byte_every_20ms", 1500, 1, 20ms, false},
      {"start_at_once_then_stalls", 4000, 0, 0ms, false},
      {"keeps_up_over_three_windows", 0, 250, 50ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t length = 6000;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&, fd = fds[1]] {
      std::string body(length, 'b');
      std::size_t sent = std::min(c.at_once, length);
      (void)http::write_all(fd, std::string_view(body).substr(0, sent));
      while (c.piece > 0 && sent < length && !stop.load()) {
        std::this_thread::sleep_for(c.every);
        std::size_t n = std::min(c.piece, length - sent);
        (void)http::write_all(fd, std::string_view(body).substr(sent, n));
        sent += n;
      }
      while (!stop.load()) std::this_thread::sleep_for(5ms);  // stays open: the reader sees no end
      ::close(fd);
    });
    http::Reader r(fds[0]);
    auto start = std::chrono::steady_clock::now();
    r.set_deadline(start + 10s);
    r.set_min_rate(1000, 500ms);
    auto body = http::read_http_body(r, length, false, 1 << 20);
    auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(body.has_value(), c.read);
    if (c.read) EXPECT_EQ(body->size(), length);
    else EXPECT_EQ(body.error(), http::ReadError::io);
    EXPECT_LT(took, 4s) << "the rate, not the deadline, decided";
  }
}

struct HostCase {
  const char* value;
  bool accepted;
  std::optional<std::uint16_t> port;
};
const HostCase host_cases[] = {
    {"127.0.0.1:27520", true, 27520}, {"LOCALHOST:80", true, 80},   {"[::1]:9", true, 9},
    {"localhost", true, std::nullopt}, {" [::1] ", true, std::nullopt}, {"localhost:0", false, {}},
    {"localhost:65536", false, {}},   {"localhost:", false, {}},     {"localhost:1:2", false, {}},
    {"evil.com:80", false, {}},       {"127.0.0.1:80@evil", false, {}}, {"[::1", false, {}},
    {"[::1]x", false, {}},            {"local host:80", false, {}},  {"", false, {}},
    {"127.0.0.2:80", false, {}},      {"localhost:+80", false, {}},  {"localhost:8\x7f", false, {}},
};
TEST(HttpHost, OnlyLoopbackNames) {
  for (const auto& c : host_cases) {
    auto h = http::parse_local_host_header(c.value);
    EXPECT_EQ(h.has_value(), c.accepted) << c.value;
    if (h && c.accepted) EXPECT_EQ(h->port, c.port) << c.value;
  }
}

TEST(HttpContentType, MediaTypeIgnoringCase) {
  EXPECT_TRUE(http::is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(http::is_json_content_type(" application/json "));
  EXPECT_FALSE(http::is_json_content_type("text/plain"));
  EXPECT_FALSE(http::is_json_content_type("application/json5"));
  EXPECT_FALSE(http::is_json_content_type(std::nullopt));
}

TEST(HttpResponse, ByteForByte) {
  EXPECT_EQ(http::format_response("204 No Content", "text/plain", "", "Allow: GET\r\n"),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nAllow: GET\r\nConnection: close\r\n\r\n");
}
}  // namespace
