// The overlay server on a real loopback socket with the real embedded pages, driven with raw
// sockets and curl: the host and origin guard, the token, the routes, the limits on lines,
// headers, connections and streams, the event stream's bytes and the restart rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "agent/mcp_server.h"
#include "overlay/obs_server.h"
#include "overlay/obs_state.h"
#include "assets/web_assets.h"
#include "core/json.h"
#include "socket_support.h"
#include "test_support.h"

using namespace pimbrel;

namespace {
std::uint16_t free_port() {
  auto l = accept_loop::bind_loopback(0);
  EXPECT_TRUE(l.has_value());
  ::close(l->fd);
  return l->port;
}

using test_support::connect_to;
using test_support::read_all;
using test_support::read_until;
using test_support::run;
using test_support::send_text;
using Reply = test_support::HttpReply;

class ObsServerTest : public testing::Test {
protected:
  void SetUp() override {
    port_ = free_port();
    server_.sync(true, port_);
    ASSERT_EQ(server_.port(), port_);
    token_ = server_.token();
    ASSERT_EQ(token_.size(), 32u);
  }
  void TearDown() override {
    server_.stop();
    // Streams and replies end with the run; the next test starts from no connections.
    test_support::run_until([this] { return server_.open_connections() == 0; });
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  Reply request(std::string_view method, std::string_view target, std::string_view extra_headers = {}) {
    int fd = connect_to(port_);
    send_text(fd, std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host() + "\r\n" +
                      std::string(extra_headers) + "\r\n");
    Reply r{read_all(fd)};
    ::close(fd);
    return r;
  }
  Reply get(std::string_view target, std::string_view extra = {}) { return request("GET", target, extra); }
  Reply raw(std::string_view bytes) {
    int fd = connect_to(port_);
    send_text(fd, bytes);
    Reply r{read_all(fd)};
    ::close(fd);
    return r;
  }
  std::string with_token(std::string_view path) const { return std::string(path) + "?token=" + token_; }

  assets::WebAssets web_{assets::EmbeddedAssets(assets::embedded_table()), nullptr, nullptr};
  std::string state_doc_ = R"({"cats":[],"gameActive":false,"settings":{"obsPort":1}})";
  obs::Feed feed_;
  obs::ObsServer server_{obs::ServerSources{.assets = &web_,
                          .state_json = [this] { return state_doc_; },
                          .whale_model = [] { return std::optional<std::string>(std::string("glTF\x02\x00\x00\x00 twelve bytes", 20)); },
                          .accessory_spec =
                              [](std::string_view id) { return id == "community:hat-1" ? Json{{"id", id}} : Json(); },
                          .skin_assets = [](std::string_view id) { return Json{{"for", id}}; }},
                         feed_.hub};
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(ObsServerTest, HostOriginAndFetchSiteGuard) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name, headers;
    std::string status;
  } cases[] = {
      {"no_host", "", "403"},
      {"host_without_port", "Host: 127.0.0.1\r\n", "403"},
      {"host_other_port", "Host: 127.0.0.1:1\r\n", "403"},
      {"two_hosts", "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", "403"},
      {"foreign_host", "Host: example.com:" + p + "\r\n", "403"},
      {"at_after_port", "Host: 127.0.0.1:" + p + "@evil\r\n", "403"},
      {"origin_null", "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", "403"},
      {"origin_https", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://127.0.0.1:" + p + "\r\n", "403"},
      {"origin_other_port", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:1\r\n", "403"},
      {"origin_localhost", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", "200"},
      {"cross_site", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n", "403"},
      {"same_site", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-site\r\n", "403"},
      {"same_origin_any_case", "Host: 127.0.0.1:" + p + "\r\nsec-fetch-site: Same-ORIGIN\r\n", "200"},
      {"fetch_site_none", "Host: localhost:" + p + "\r\nSec-Fetch-Site: none\r\n", "200"},
  };
  for (const auto& c : cases) {
    Reply r = raw("GET " + with_token("/obs/state") + " HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(r.status(), c.status) << c.name;
    if (c.status == "403") EXPECT_EQ(r.body(), "Forbidden") << c.name;
  }
}

TEST_F(ObsServerTest, OnlyGetAndHeadInExactCase) {
  for (std::string_view method : {"POST", "OPTIONS", "get", "DELETE"}) {
    Reply r = request(method, "/obs");
    EXPECT_EQ(r.status(), "405") << method;
    EXPECT_TRUE(r.has_header("Allow: GET, HEAD")) << method;
    EXPECT_EQ(r.body(), "Method Not Allowed");
  }
}

TEST_F(ObsServerTest, TokenGuardsEveryDataRoute) {
  std::string short_token = token_.substr(0, 31);
  EXPECT_EQ(get("/obs/state").status(), "403");
  EXPECT_EQ(get("/obs/state?token=" + short_token).status(), "403");
  EXPECT_EQ(get("/obs/state?token=&token=" + token_).status(), "200");  // the first non-empty value decides
  EXPECT_EQ(get("/obs/state?x=1&token=" + token_, "X-Zuno-Obs-Token: wrong\r\n").status(), "200");
  EXPECT_EQ(get("/obs/state", "x-zuno-obs-token:  " + token_ + " \r\n").status(), "200");
  for (std::string path : {"/obs/events", "/obs/models/pelunar-body.glb", "/obs/wardrobe-accessory/a",
                           "/obs/wardrobe-skin-assets/a"})
    EXPECT_EQ(get(path + "?token=" + short_token).status(), "403") << path;
  // The id is only read after the token passed: a bad id without the token is still 403.
  EXPECT_EQ(get("/obs/wardrobe-accessory/..").status(), "403");
}

TEST_F(ObsServerTest, DataRoutesAnswerWithTheirDocuments) {
  Reply state = get(with_token("/obs/state"));
  EXPECT_EQ(state.status(), "200");
  EXPECT_EQ(state.body(), state_doc_);
  EXPECT_TRUE(state.has_header("Content-Type: application/json; charset=utf-8"));
  EXPECT_TRUE(state.has_header("Cache-Control: no-store"));
  EXPECT_TRUE(state.has_header("Cross-Origin-Resource-Policy: same-origin"));

  Reply model = get(with_token("/obs/models/pelunar-body.glb"));
  EXPECT_EQ(model.status(), "200");
  EXPECT_TRUE(model.has_header("Content-Type: model/gltf-binary"));
  EXPECT_EQ(model.body().size(), 20u);

  Reply spec = get(with_token("/obs/wardrobe-accessory/community%3Ahat-1"));
  EXPECT_EQ(spec.status(), "200");
  EXPECT_EQ(spec.body(), R"({"id":"community:hat-1"})");
  EXPECT_EQ(get(with_token("/obs/wardrobe-accessory/missing")).body(), "Not Found");
  EXPECT_EQ(get(with_token("/obs/wardrobe-skin-assets/cat_2")).body(), R"({"for":"cat_2"})");
  for (std::string bad : {std::string("plain:colon"), std::string("%2E%2E"), std::string(97, 'a')}) {
    Reply r = get(with_token("/obs/wardrobe-accessory/" + bad));
    EXPECT_EQ(r.status(), "400") << bad;
    EXPECT_EQ(r.body(), "Invalid accessory ID") << bad;
  }
  EXPECT_EQ(get(with_token("/obs/wardrobe-skin-assets/a%3Ab")).body(), "Invalid skin ID");
}

TEST_F(ObsServerTest, PageCarriesTheTokenAndItsPolicy) {
  std::string meta = "<meta name=\"zuno-obs-token\" content=\"" + token_ + "\" />";
  for (std::string path : {"/", "/obs", "/obs/?aspect=9x16", "/obs.html"}) {
    Reply r = get(path);
    ASSERT_EQ(r.status(), "200") << path;
    EXPECT_NE(r.body().find(meta), std::string::npos) << path;
    EXPECT_TRUE(r.has_header("Cache-Control: no-store")) << path;
    EXPECT_TRUE(r.has_header(std::string("Content-Security-Policy: ") + std::string(obs::obs_page_policy))) << path;
    EXPECT_TRUE(r.has_header("Content-Type: text/html; charset=utf-8")) << path;
  }
  Reply page = get("/obs");
  Reply head = request("HEAD", "/obs");
  EXPECT_EQ(head.status(), "200");
  EXPECT_EQ(head.body(), "");
  EXPECT_TRUE(head.has_header("Content-Length: " + std::to_string(page.body().size())));

  Reply wardrobe = get("/wardrobe");
  EXPECT_EQ(wardrobe.status(), "200");
  EXPECT_EQ(wardrobe.body().find("zuno-obs-token"), std::string::npos);
  EXPECT_TRUE(wardrobe.has_header("Cache-Control: no-store"));
  Reply unknown = get("/assets/none-such.js");
  EXPECT_EQ(unknown.status(), "200");  // answered with index.html
  EXPECT_TRUE(unknown.has_header("Cache-Control: public, max-age=3600"));
  for (std::string bad : {"/a/../obs.html", "/obs%2ehtml", "/C:/x", "/./obs.html"}) {
    Reply r = get(bad);
    EXPECT_EQ(r.status(), "400") << bad;
    EXPECT_EQ(r.body(), "Invalid path") << bad;
  }
}

TEST_F(ObsServerTest, LineAndHeaderLimits) {
  std::string target = with_token("/obs/state");
  std::string start = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
  // "X: " + filler + "\r\n" is exactly n bytes with its line feed.
  auto header_of = [](std::size_t n) { return "X: " + std::string(n - 5, 'a') + "\r\n"; };
  EXPECT_EQ(raw(start + header_of(8192) + "\r\n").status(), "200");
  Reply too_long = raw(start + header_of(8193) + "\r\n");
  EXPECT_EQ(too_long.status(), "431");
  EXPECT_EQ(too_long.body(), "Header Too Long");

  std::string many = start;  // Host is the first of 63
  for (int i = 0; i < 62; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(raw(many + "\r\n").status(), "200");
  Reply too_many = raw(many + "X-last: 1\r\n\r\n");
  EXPECT_EQ(too_many.status(), "431");
  EXPECT_EQ(too_many.body(), "Too Many Headers");

  EXPECT_EQ(raw("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").raw, "");
  EXPECT_EQ(raw("\r\n\r\n").raw, "");
}

// A connection gets its place once its head has come: 32 heads that never end hold none, and a
// request sent at once beside them is answered; they are closed unanswered at the head deadline.
TEST_F(ObsServerTest, UnendingHeadsHoldNoPlaceAndAreClosedAtTheDeadline) {
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(connect_to(port_));
    send_text(held.back(), "GET /obs HTTP/1.1\r\n");  // the head never ends
  }
  int extra = connect_to(port_);
  send_text(extra, "GET /obs HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(read_all(extra).substr(0, 15), "HTTP/1.1 200 OK");
  ::close(extra);
  EXPECT_TRUE(test_support::run_until([this] { return server_.open_connections() == 0; }))
      << "an unending head holds a place";
  auto start = std::chrono::steady_clock::now();
  for (int fd : held) EXPECT_EQ(read_all(fd), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(obs::obs_head_deadline_seconds - 1));
  for (int fd : held) ::close(fd);
}

TEST_F(ObsServerTest, DrippingClientIsCutOffByTheWholeRequestDeadline) {
  int fd = connect_to(port_);
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every second: each read is well inside any per-read time-out.
  for (int i = 0; i < 20 && !closed; ++i) {
    closed = ::send(fd, "X", 1, MSG_NOSIGNAL) < 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char c;
      closed = ::recv(fd, &c, 1, 0) <= 0;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  ::close(fd);
}

// The server reads no bodies: a request that declares a large one and sends its start at once is
// answered, and what it keeps dripping holds its place for no more than the short drain after
// the answer.
TEST_F(ObsServerTest, ADrippingBodyIsAnsweredAndHoldsNoPlaceAfterTheDrain) {
  const std::string started = "GET /obs HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 1000000\r\n\r\n" +
                              std::string(accept_loop::hall_body_bytes, ' ');
  int dripping = connect_to(port_);
  send_text(dripping, started);
  std::string got;
  read_until(dripping, got, "\r\n\r\n");
  EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
  bool freed = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!freed && std::chrono::steady_clock::now() < until) {
    (void)::send(dripping, " ", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    freed = server_.open_connections() == 0;
  }
  EXPECT_TRUE(freed) << "a dripping body held its place past the drain";
  ::close(dripping);
}

TEST_F(ObsServerTest, StreamOpensWithStateThenCarriesEventsOnOneLine) {
  int fd = connect_to(port_);
  send_text(fd, "GET " + with_token("/obs/events") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  std::string got;
  read_until(fd, got, "\n\n");
  ASSERT_GE(got.size(), 252u);
  EXPECT_EQ(got.substr(0, 252),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache, "
            "no-transform\r\nConnection: keep-alive\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: "
            "DENY\r\nCross-Origin-Resource-Policy: same-origin\r\nX-Accel-Buffering: no\r\n\r\n");
  EXPECT_EQ(got.substr(252), "event: state\ndata: " + state_doc_ + "\n\n");
  ASSERT_TRUE(test_support::run_until([this] { return feed_.hub.listed() == 1; }));
  feed_.broadcast("settings", "{\"a\":\r\n1,\n\"b\":2}");
  got.clear();
  read_until(fd, got, "\n\n");
  EXPECT_EQ(got, "event: settings\ndata: {\"a\": 1, \"b\":2}\n\n");
  // Switching the overlay off ends the stream at once.
  server_.sync(false, port_);
  got.clear();
  EXPECT_EQ(read_until(fd, got, "never", 3000), "");
  ::close(fd);
}

TEST_F(ObsServerTest, SeventeenthStreamIsRefusedAndTheOthersKeepRunning) {
  std::vector<int> streams;
  // All at once: the place is taken before anything is written, so a burst cannot slip past.
  for (int i = 0; i < 17; ++i) {
    streams.push_back(connect_to(port_));
    send_text(streams.back(), "GET " + with_token("/obs/events") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  }
  int refused = 0, open = 0, refused_fd = -1;
  for (int fd : streams) {
    std::string got;
    read_until(fd, got, "\r\n\r\n");
    if (got.starts_with("HTTP/1.1 503")) {
      ++refused;
      refused_fd = fd;
      got += read_all(fd);
      EXPECT_EQ(Reply{got}.body(), "Too Many OBS Clients");
    } else if (got.starts_with("HTTP/1.1 200")) {
      ++open;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(open, 16);
  ASSERT_TRUE(test_support::run_until([this] { return feed_.hub.listed() == 16; }));
  feed_.broadcast("cats", "[]");
  for (int fd : streams) {
    if (fd == refused_fd) continue;
    std::string got;
    EXPECT_NE(read_until(fd, got, "event: cats\ndata: []\n\n").find("event: cats"), std::string::npos);
  }
  for (int fd : streams) ::close(fd);
}

TEST_F(ObsServerTest, HeadOfTheStreamAndIdlePing) {
  Reply head = request("HEAD", with_token("/obs/events"));
  EXPECT_EQ(head.status(), "200");
  EXPECT_TRUE(head.has_header("Content-Type: text/event-stream; charset=utf-8"));
  EXPECT_TRUE(head.has_header("Content-Length: 0"));
  EXPECT_EQ(feed_.hub.count(), 0u);

  int fd = connect_to(port_);
  send_text(fd, "GET " + with_token("/obs/events") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  std::string got;
  read_until(fd, got, "event: state");
  got.clear();
  EXPECT_EQ(read_until(fd, got, ": ping\n\n", 17000), ": ping\n\n");
  ::close(fd);
}

TEST_F(ObsServerTest, RestartRules) {
  std::string first = token_;
  server_.sync(true, port_);
  EXPECT_EQ(server_.token(), first);  // same state: same run
  // Off and on again on the same port: the old listener is closed before the new one binds.
  server_.sync(false, port_);
  server_.sync(true, port_);
  ASSERT_EQ(server_.port(), port_);
  EXPECT_NE(server_.token(), first);
  token_ = server_.token();
  EXPECT_EQ(get(with_token("/obs/state")).status(), "200");

  std::uint16_t other = free_port();
  server_.sync(true, other);
  ASSERT_EQ(server_.port(), other);
  std::string old = token_;
  port_ = other;
  token_ = server_.token();
  EXPECT_NE(token_, old);
  EXPECT_EQ(get("/obs/state?token=" + old).status(), "403");
  EXPECT_EQ(get(with_token("/obs/state")).status(), "200");
}

TEST_F(ObsServerTest, CurlSeesTheSameRoutes) {
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' '" + base + "/obs/state'"), "403");
  EXPECT_EQ(run("curl -s '" + base + "/obs/state?token=" + token_ + "'"), state_doc_);
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://evil.example' '" + base + "/obs'"), "403");
  std::string page = run("curl -s '" + base + "/obs'");
  EXPECT_NE(page.find(token_), std::string::npos);
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -X POST '" + base + "/obs'"), "405");
}
}  // namespace
