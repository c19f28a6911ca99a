// The outgoing HTTP client against real loopback servers (tls_server.py): a TLS server under a
// throwaway authority, one under an authority nobody trusts, one with another host's name, plain
// HTTP, a CONNECT proxy and a dead port.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "python_server.h"
#include "socket_support.h"

namespace {
namespace hc = pimbrel::http_client;
using namespace std::chrono_literals;

test_support::PythonServer* servers = nullptr;

class HttpClient : public testing::Test {
protected:
  static void SetUpTestSuite() {
    servers = new test_support::PythonServer("tls_server.py", "http-client");
    ASSERT_TRUE(servers->ports.is_object()) << "the test servers did not start";
    ::setenv("TOVUNA_CA_FILE", servers->ports["ca"].get<std::string>().c_str(), 1);
    pimbrel::log::set_quiet(true);
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
    pimbrel::log::set_quiet(false);
  }
  void SetUp() override {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
  }
  void TearDown() override { SetUp(); }

  static int port(const char* name) { return servers->ports[name].get<int>(); }
  static std::string url(const char* server, const std::string& path) {
    return std::string(std::string_view(server) == "http" ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(port(server)) + path;
  }
  static hc::Request get(std::string u) {
    hc::Request r;
    r.url = std::move(u);
    r.user_agent = "Pimbrel/0.6.3 (linux)";
    r.timeouts = {2000ms, 3000ms, 0ms};
    return r;
  }
  // Requests seen per path (and proxy tunnels), asked directly.
  static int hits(const std::string& key) {
    auto r = hc::perform([] {
      auto q = get(url("https", "/hits"));
      q.proxy = hc::Proxy::direct;
      return q;
    }());
    if (!r) return -1;
    auto j = pimbrel::Json::parse(r->body);
    return j.contains(key) ? j[key].get<int>() : 0;
  }
};

// The program maps libcurl and the TLS libraries under it only once it makes a request: a start
// that makes none (here the agent's stdio mode, which links what the windowed start links) has
// none of them, and a request in this process loads them.
TEST(HttpClientLibrary, LoadedWithTheFirstRequestNotAtStart) {
  auto mapped = [](const std::string& maps_of) {
    return test_support::run("grep -cE '/lib(curl|ssl|crypto|gnutls)\\.so' " + maps_of + " || true");
  };
  // The mode reads its stdin from a FIFO held open meanwhile, and ends when it closes.
  std::string fifo = testing::TempDir() + "pimbrel-curl-" + std::to_string(::getpid());
  std::string script = "rm -f " + fifo + "; mkfifo " + fifo + "; " + std::string(PIMBREL_EXE) + " --mcp < " + fifo +
                       " > /dev/null & p=$!; exec 3> " + fifo + "; "
                       "for i in $(seq 100); do grep -q libsodium /proc/$p/maps 2>/dev/null && break; sleep 0.05; done; "
                       "grep -q libsodium /proc/$p/maps && { grep -cE '/lib(curl|ssl|crypto|gnutls)\\.so' /proc/$p/maps || true; }; "
                       "exec 3>&-; wait; rm -f " + fifo;
  EXPECT_EQ(test_support::run("sh -c " + test_support::quote(script)), "0\n") << "mapped at start (or the mode never started)";

  hc::Request r;
  r.url = "https://127.0.0.1:9/";  // nothing listens: the request fails, after loading the library
  r.timeouts = {500ms, 500ms, 0ms};
  pimbrel::log::set_quiet(true);
  EXPECT_FALSE(hc::perform(r));
  pimbrel::log::set_quiet(false);
  EXPECT_NE(mapped("/proc/" + std::to_string(::getpid()) + "/maps"), "0\n");
}

TEST(HttpClientUrl, SplitsAsTheTableSays) {
  struct Row { const char* url; const char* host; int port; const char* path; bool secure; const char* error; };
  const Row rows[] = {
      {"https://example.com/a/b?c=1", "example.com", 443, "/a/b?c=1", true, nullptr},
      {"http://example.com", "example.com", 80, "/", false, nullptr},
      {"https://example.com:8443/x", "example.com", 8443, "/x", true, nullptr},
      {"https://example.com:99999/x", "example.com:99999", 443, "/x", true, nullptr},
      {"https://example.com:+81", "example.com", 81, "/", true, nullptr},
      {"ftp://example.com/", nullptr, 0, nullptr, false, "不支持的更新地址协议: ftp://example.com/"},
      {"HTTPS://example.com/", nullptr, 0, nullptr, false, "不支持的更新地址协议: HTTPS://example.com/"},
      {"https:///path", nullptr, 0, nullptr, false, "更新地址缺少主机名"},
  };
  for (const auto& row : rows) {
    auto t = hc::split_url(row.url);
    if (row.error) {
      ASSERT_FALSE(t) << row.url;
      EXPECT_EQ(t.error(), row.error);
      continue;
    }
    ASSERT_TRUE(t) << row.url;
    EXPECT_EQ(t->host, row.host) << row.url;
    EXPECT_EQ(t->port, row.port) << row.url;
    EXPECT_EQ(t->path, row.path) << row.url;
    EXPECT_EQ(t->secure, row.secure) << row.url;
  }
}

TEST(HttpClientUrl, ReadsVersionTriplets) {
  struct Row { const char* text; hc::Triplet want; };
  const Row rows[] = {
      {"v0.7.0-beta.2", {0, 7, 0}}, {"0.7.0+build5", {0, 7, 0}}, {"1.2", {1, 2, 0}}, {"1.x.3", {1, 0, 3}},
      {"99999999999999999999.1.1", {0, 1, 1}}, {"", {0, 0, 0}}, {"  Vv2.3.4.5 ", {2, 3, 4}}, {"1.+2.3", {1, 0, 0}},
  };
  for (const auto& row : rows) EXPECT_EQ(hc::parse_version_triplet(row.text), row.want) << row.text;
  EXPECT_LT(hc::parse_version_triplet("0.6.3"), hc::parse_version_triplet("0.6.10"));
}

TEST(HttpClientUrl, ProxyFailureCodes) {
  EXPECT_TRUE(hc::is_proxy_failure_code(5));    // could not resolve the proxy
  EXPECT_TRUE(hc::is_proxy_failure_code(97));   // the proxy's handshake failed
  EXPECT_FALSE(hc::is_proxy_failure_code(7));   // could not connect
  EXPECT_FALSE(hc::is_proxy_failure_code(28));  // timed out
}

TEST_F(HttpClient, CapsHoldInTheWriteCallback) {
  struct Row { std::uint64_t cap; std::uint64_t body; const char* cap_message; const char* error; };
  const Row rows[] = {
      {1000, 1000, "", nullptr},
      {1000, 1001, "", "下载内容超过 1000 字节安全上限"},
      {hc::text_cap_bytes, hc::text_cap_bytes, "下载内容超过 2 MB 安全上限", nullptr},
      {hc::text_cap_bytes, hc::text_cap_bytes + 1, "下载内容超过 2 MB 安全上限", "下载内容超过 2 MB 安全上限"},
  };
  for (const auto& row : rows) {
    auto r = get(url("https", "/bytes?n=" + std::to_string(row.body)));
    r.max_bytes = row.cap;
    r.cap_message = row.cap_message;
    std::uint64_t sunk = 0;
    auto out = hc::perform(r, [&](std::span<const char> chunk) -> std::expected<void, std::string> {
      sunk += chunk.size();
      return {};
    });
    if (row.error) {
      ASSERT_FALSE(out) << row.body;
      EXPECT_EQ(out.error().message, row.error);
      EXPECT_FALSE(out.error().code);
      EXPECT_LE(sunk, row.cap) << "bytes past the cap reached the caller";
    } else {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(out->body_bytes, row.body);
      EXPECT_EQ(sunk, row.body);
    }
  }
}

TEST_F(HttpClient, KeepsTheBodyAndSendsTheCallersRequest) {
  auto r = get(url("https", "/echo"));
  r.method = "POST";
  r.body = R"({"operation":"x"})";
  r.headers = {"Content-Type: application/json", "Authorization: Bearer a.b-c_d"};
  auto out = hc::perform(r);
  ASSERT_TRUE(out) << out.error().message;
  auto echo = pimbrel::Json::parse(out->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], r.body);
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer a.b-c_d");
  EXPECT_EQ(echo["headers"]["user-agent"], "Pimbrel/0.6.3 (linux)");
  EXPECT_FALSE(echo["headers"].contains("expect"));
}

TEST_F(HttpClient, StatusOutsideSuccessFailsUnlessAsked) {
  for (int code : {304, 404, 500}) {
    auto out = hc::perform(get(url("https", "/status?code=" + std::to_string(code))));
    ASSERT_FALSE(out) << code;
    EXPECT_EQ(out.error().message, "127.0.0.1 返回 HTTP " + std::to_string(code));
    EXPECT_EQ(out.error().status, code);
    EXPECT_FALSE(out.error().code);
  }
  auto r = get(url("https", "/status?code=404&body=gone"));
  r.any_status = true;
  auto out = hc::perform(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 404);
  EXPECT_EQ(out->body, "gone");
}

TEST_F(HttpClient, HttpsOnlyRedirectsIncluded) {
  auto plain = hc::perform(get(url("http", "/bytes?n=3")));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "不支持的更新地址协议: " + url("http", "/bytes?n=3"));

  auto loopback = get(url("http", "/bytes?n=3"));
  loopback.allow_loopback_http = true;
  EXPECT_TRUE(hc::perform(loopback));
  for (const char* other : {"http://example.invalid/", "http://localhost:80@example.invalid/"}) {
    auto r = get(other);
    r.allow_loopback_http = true;
    auto out = hc::perform(r);
    ASSERT_FALSE(out) << other;
    EXPECT_EQ(out.error().message, std::string("不支持的更新地址协议: ") + other);
  }

  std::string target = url("https", "/bytes?n=5");
  auto followed = hc::perform(get(url("https", "/redirect?to=" + target)));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "xxxxx");

  // A loopback plain request may not be redirected to plain HTTP either.
  int before = hits("/bytes");
  std::string downgrade = url("http", "/bytes?n=5");
  for (const char* from : {"https", "http"}) {
    auto r = get(url(from, "/redirect?to=" + downgrade));
    r.allow_loopback_http = true;
    auto out = hc::perform(r);
    ASSERT_FALSE(out) << from;
    EXPECT_EQ(out.error().message, "不支持的更新地址协议: " + downgrade);
  }
  EXPECT_EQ(hits("/bytes"), before) << "the downgraded address was fetched";
}

TEST_F(HttpClient, ChecksTheCertificateAndItsName) {
  EXPECT_TRUE(hc::perform(get(url("https", "/bytes?n=1"))));
  for (const char* server : {"foreign", "misnamed"}) {
    auto out = hc::perform(get(url(server, "/bytes?n=1")));
    ASSERT_FALSE(out) << server;
    EXPECT_TRUE(out.error().code) << server;
    EXPECT_EQ(out.error().message.rfind("连接 127.0.0.1 超时或失败 (错误码 ", 0), 0u) << out.error().message;
  }
  // The trusted server is trusted only through the added bundle.
  std::string ca = std::getenv("TOVUNA_CA_FILE");
  ::unsetenv("TOVUNA_CA_FILE");
  auto without = hc::perform(get(url("https", "/bytes?n=1")));
  ::setenv("TOVUNA_CA_FILE", ca.c_str(), 1);
  EXPECT_FALSE(without);
  ::setenv("TOVUNA_CA_FILE", (servers->dir / "missing.pem").c_str(), 1);
  auto unreadable = hc::perform(get(url("https", "/bytes?n=1")));
  ::setenv("TOVUNA_CA_FILE", ca.c_str(), 1);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message.find("missing.pem"), std::string::npos);
}

TEST_F(HttpClient, ProxyRows) {
  std::string proxy = "http://127.0.0.1:" + std::to_string(port("proxy"));
  std::string dead = "http://127.0.0.1:" + std::to_string(port("dead"));
  hc::Timeouts retry{1000ms, 3000ms, 0ms};

  ::setenv("https_proxy", proxy.c_str(), 1);
  int tunnels = hits("proxy-tunnel");
  auto through = hc::perform(get(url("https", "/bytes?n=4")));
  ASSERT_TRUE(through) << through.error().message;
  EXPECT_EQ(hits("proxy-tunnel"), tunnels + 1);
  auto direct = get(url("https", "/bytes?n=4"));
  direct.proxy = hc::Proxy::direct;
  ASSERT_TRUE(hc::perform(direct));
  EXPECT_EQ(hits("proxy-tunnel"), tunnels + 1) << "direct went through the proxy";

  // A reply of any status is never repeated without the proxy.
  int seen = hits("/status");
  auto missing = hc::perform_with_proxy_fallback(get(url("https", "/status?code=404")), retry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(hits("/status"), seen + 1);
  EXPECT_EQ(hits("proxy-tunnel"), tunnels + 2);

  // A dead proxy: the first try fails before any reply, the direct retry gets through.
  ::setenv("https_proxy", dead.c_str(), 1);
  auto failed = hc::perform(get(url("https", "/bytes?n=4")));
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().code);
  auto rescued = hc::perform_with_proxy_fallback(get(url("https", "/bytes?n=4")), retry);
  ASSERT_TRUE(rescued) << rescued.error().message;
  EXPECT_EQ(rescued->body, "xxxx");

  // No proxy configured and a plain connect failure: no second try, the first message stands.
  ::unsetenv("https_proxy");
  EXPECT_FALSE(hc::has_system_proxy());
  ::setenv("ALL_PROXY", "  ", 1);
  EXPECT_FALSE(hc::has_system_proxy()) << "a blank variable counts as set";
  auto refused = hc::perform_with_proxy_fallback(get(url("dead", "/")), retry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "连接 127.0.0.1 失败 (错误码 7)");
}

TEST_F(HttpClient, SpeedFloorAndTimeLimitOnTheRequestClock) {
  // The clock jumps once `at_bytes` have arrived, as though that many had taken `jump`.
  struct Row { const char* name; std::uint64_t at_bytes; std::chrono::milliseconds jump; const char* error; };
  const Row rows[] = {
      {"slow_window_fails", 100000, 5000ms, "下载速度过慢"},
      {"fast_window_restarts", 160000, 5000ms, nullptr},
      {"under_five_seconds_not_measured", 10000, 4999ms, nullptr},
      {"exactly_180_s_passes", 150000, 180000ms, nullptr},
      {"181_s_fails", 50000, 181000ms, "下载总耗时超时"},
  };
  for (const auto& row : rows) {
    auto start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    auto r = get(url("https", "/bytes?n=200000"));
    r.max_bytes = 0;
    r.pace = hc::Pace{};
    if (std::string_view(row.name) == "exactly_180_s_passes") r.pace->min_bytes_per_second = 0;
    r.clock = [&] { return start + (received >= row.at_bytes ? row.jump : 0ms); };
    auto out = hc::perform(r, [&](std::span<const char> chunk) -> std::expected<void, std::string> {
      received += chunk.size();
      return {};
    });
    if (row.error) {
      ASSERT_FALSE(out) << row.name;
      EXPECT_EQ(out.error().message, row.error) << row.name;
      EXPECT_LT(received, 200000u) << row.name;
    } else {
      ASSERT_TRUE(out) << row.name << ": " << out.error().message;
      EXPECT_EQ(received, 200000u);
    }
  }
}

TEST_F(HttpClient, SinkFailureAndSilenceEndTheRequest) {
  auto r = get(url("https", "/bytes?n=100"));
  auto refused = hc::perform(r, [](std::span<const char>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("写入安装包失败: No space left on device"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "写入安装包失败: No space left on device");

  auto late = get(url("https", "/stall-head?ms=4000"));
  late.timeouts.receive = 1000ms;
  auto out = hc::perform(late);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, 28);
  EXPECT_EQ(out.error().message, "等待 127.0.0.1 响应失败 (错误码 28)");
}

}  // namespace
