// The agent server on a real loopback socket (an ephemeral port), driven with raw sockets and
// curl, and the built executable's --hook and --mcp modes run as processes against it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/hook_configs.h"
#include "agent/mcp_server.h"
#include "commands/bodies_agent.h"
#include "core/json.h"
#include "settings/settings_file.h"
#include "socket_support.h"
#include "test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
using test_support::connect_to;
using test_support::quote;
using test_support::read_all;
using test_support::run;
using Reply = test_support::HttpReply;

class AgentServer : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
    auto listener = accept_loop::bind_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->port;
    auto state = std::make_shared<agent::McpServerState>();
    state->mcp_switch = &switch_;
    state->port = port_;
    state->open_connections = &open_;
    state->callbacks.apply_settings = [this] { ++reloads_; };
    state->callbacks.event_sink = [this](agent::AgentCompanionEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(agent::agent_event_to_json(e));
    };
    server_ = std::jthread([l = *listener, state](std::stop_token st) { agent::serve_mcp_http(l, state, st); });
    // The short-lived modes read the same settings: on, and pointing at this server.
    settings::AppSettings s = settings::default_settings();
    s.mcp_enabled = true;
    s.mcp_port = port_;
    ASSERT_TRUE(settings::save_settings(s));
  }
  void TearDown() override {
    server_.request_stop();
    server_.join();
    ::unsetenv("TOVUNA_PROFILE_DIR");
    TempDirTest::TearDown();
  }

  Reply send(const std::string& request) {
    int fd = connect_to(port_);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    Reply r{read_all(fd)};
    ::close(fd);
    return r;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  Reply get(const std::string& path, const std::string& headers = "") {
    return send("GET " + path + " HTTP/1.1\r\n" + host() + headers + "\r\n");
  }
  Reply post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    return send("POST " + path + " HTTP/1.1\r\n" + host() + "Content-Type: " + type +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string exe(const std::string& args) const {
    return "TOVUNA_PROFILE_DIR=" + quote(dir().string()) + " " + PIMBREL_EXE + " " + args;
  }
  // Once the last answered request's thread has ended, no connection is being served, and none
  // starts for a while after (the prompt one was answered, so the hall has seen what came before it).
  bool holds_no_place() {
    if (!test_support::run_until([this] { return open_.load() == 0; })) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return open_.load() == 0;
  }
  // Ends each connection's request, waits until the server has closed it, and closes it.
  static void end_and_drain(std::vector<int>& fds) {
    for (int fd : fds) ::shutdown(fd, SHUT_WR);
    for (int fd : fds) {
      (void)read_all(fd);
      ::close(fd);
    }
    fds.clear();
  }
  // 64 reconnecting clients send `opening` (nothing: a head is trickled), then a byte a second.
  void answers_while_slow_clients_reconnect(const std::string& opening);

  std::uint16_t port_ = 0;
  std::atomic<bool> switch_{true};
  std::atomic<unsigned> open_{0};  // the connections being served
  std::atomic<int> reloads_{0};
  std::mutex mutex_;
  std::vector<Json> events_;
  std::jthread server_;
};

TEST_F(AgentServer, HealthByteForByte) {
  Reply r = send("GET /health HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n");
  std::string body = R"({"agentEventEndpoint":"/agent/event","hookEndpoint":"/hook","mcpEndpoint":"/mcp","name":"pimbrel","ok":true,"version":"0.6.3"})";
  EXPECT_EQ(r.raw, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(AgentServer, RefusesForeignHostsAndBrowsers) {
  const std::string p = std::to_string(port_);
  const std::string forbidden = R"({"error":"Forbidden origin or host"})";
  for (const std::string& head : std::vector<std::string>{"Host: 127.0.0.1\r\n", "Host: 127.0.0.1:1\r\n", "Host: evil.example:" + p + "\r\n",
                           "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", "",
                           "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n",
                           "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n"}) {
    Reply r = send("GET /health HTTP/1.1\r\n" + head + "\r\n");
    EXPECT_EQ(r.status_line(), "403 Forbidden") << head;
    EXPECT_EQ(r.body(), forbidden) << head;
  }
  EXPECT_EQ(get("/health", "Sec-Fetch-Site: NONE\r\n").status_line(), "200 OK");
  Reply options = send("OPTIONS /mcp HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(options.status_line(), "405 Method Not Allowed");
  EXPECT_NE(options.raw.find("Allow: GET, POST, DELETE\r\n"), std::string::npos);
  EXPECT_EQ(options.raw.find("Access-Control"), std::string::npos);
}

TEST_F(AgentServer, LiveSwitchRefusesEverythingUntilOnAgain) {
  switch_ = false;
  Reply off = get("/health");
  EXPECT_EQ(off.status_line(), "403 Forbidden");
  EXPECT_EQ(off.body(), R"({"error":"MCP server is disabled in Pimbrel settings"})");
  switch_ = true;
  EXPECT_EQ(get("/health").status_line(), "200 OK");
}

TEST_F(AgentServer, HeaderLimits) {
  auto fields = [](int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "X-F" + std::to_string(i) + ": v\r\n";
    return h;
  };
  EXPECT_EQ(get("/health", fields(62)).status_line(), "200 OK") << "Host and 62 more: 63 fields";
  Reply many = get("/health", fields(63));
  EXPECT_EQ(many.status_line(), "431 Request Header Fields Too Large");
  EXPECT_EQ(many.body(), R"({"error":"Too many headers"})");
  std::string at_limit = "X-Long: " + std::string(8192 - 10, 'a') + "\r\n";
  EXPECT_EQ(get("/health", at_limit).status_line(), "200 OK");
  Reply too_long = get("/health", "X-Long: " + std::string(8192 - 9, 'a') + "\r\n");
  EXPECT_EQ(too_long.body(), R"({"error":"Header line too long"})");
  EXPECT_EQ(send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n").raw, "") << "closed without a reply";
}

TEST_F(AgentServer, RoutesAndBodies) {
  EXPECT_EQ(post("/hook", "{}", "text/plain").status_line(), "415 Unsupported Media Type");
  EXPECT_EQ(send("POST /hook HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n{}").status_line(), "415 Unsupported Media Type");
  Reply big = send("POST /hook HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: 524289\r\n\r\n");
  EXPECT_EQ(big.status_line(), "413 Payload Too Large");
  EXPECT_NE(big.raw.find("Content-Type: application/json\r\n"), std::string::npos);
  std::string exact = "{\"text\":\"" + std::string(524288 - 11, 'x') + "\"}";
  EXPECT_EQ(post("/hook", exact, "Application/JSON; charset=utf-8").json()["dispatched"], true);

  EXPECT_EQ(post("/hook", "").body(), R"({"dispatched":false,"event":null,"ok":true})");
  Reply bad = post("/hook", "{");
  EXPECT_EQ(bad.status_line(), "400 Bad Request");
  EXPECT_TRUE(bad.json()["error"].get<std::string>().starts_with("Invalid JSON: "));
  Reply empty_rpc = post("/mcp", "");
  EXPECT_EQ(empty_rpc.status_line(), "400 Bad Request");
  EXPECT_EQ(empty_rpc.json()["error"]["code"], -32700);

  Reply ev = post("/agent/event?session=s9&source=ignored", R"({"kind":" Status ","status":"Coding","ttlMs":5})");
  EXPECT_EQ(ev.json()["dispatched"], true);
  EXPECT_EQ(ev.json()["event"]["status"], "working");
  EXPECT_EQ(ev.json()["event"]["session"], "s9");
  EXPECT_EQ(ev.json()["event"]["ttlMs"], 1000);
  EXPECT_FALSE(ev.json()["event"].contains("source"));
  EXPECT_EQ(post("/agent/event", R"({"kind":"dance"})").body(), R"({"dispatched":false,"event":null,"ok":true})");
  ASSERT_EQ(events().size(), 2u);

  EXPECT_EQ(post("/mcp", "[]").status_line(), "202 Accepted");
  Reply batch = post("/", R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"}])");
  EXPECT_EQ(batch.body(), R"([{"id":1,"jsonrpc":"2.0","result":{}}])");
  EXPECT_EQ(send("DELETE /mcp HTTP/1.1\r\n" + host() + "\r\n").status_line(), "204 No Content");
  EXPECT_EQ(send("DELETE /health HTTP/1.1\r\n" + host() + "\r\n").status_line(), "404 Not Found");
  Reply get_mcp = get("/mcp");
  EXPECT_EQ(get_mcp.body(), R"({"error":"Use POST /mcp for JSON-RPC requests"})");
  EXPECT_NE(get_mcp.raw.find("Allow: POST, DELETE\r\n"), std::string::npos);

  Reply chunked = send("POST /mcp HTTP/1.1\r\n" + host() +
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                       "5\r\n{\"id\"\r\nE;ext=1\r\n:7,\"method\":\"p\r\n4\r\ning\"\r\n1\r\n}\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body(), R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

TEST_F(AgentServer, CurlPostsAHookPayload) {
  std::string out = run("curl -s -X POST -H 'Content-Type: application/json' --data " +
                        quote(R"({"hook_event_name":"PreToolUse","tool_name":"Read"})") + " 'http://127.0.0.1:" +
                        std::to_string(port_) + "/hook?source=Claude%20Code&session=abc'");
  Json reply = Json::parse(out);
  EXPECT_EQ(reply["event"]["source"], "Claude%20Code") << "query values are used as they stand";
  EXPECT_EQ(reply["event"]["text"], "阅读代码中…");
}

// The places go to requests that have come: connections that have sent no head yet, or a head and
// not enough of its body, hold none; requests that sent a large part of their bodies hold all but
// the places kept for whole requests; and beyond the hall's room the oldest waiting connection is
// closed for the newest.
TEST_F(AgentServer, ConnectionCapClosesTheSixtyFifthAndSilentConnectionsHoldNoPlace) {
  std::vector<int> silent;
  for (unsigned i = 0; i < agent::max_mcp_connections; ++i) silent.push_back(connect_to(port_));
  EXPECT_EQ(get("/health").status_line(), "200 OK") << "silent connections kept a prompt request out";
  EXPECT_TRUE(test_support::run_until([this] { return open_.load() == 0; })) << "a silent connection holds a place";

  std::vector<int> held;
  std::string head_only = "POST /hook HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n";
  for (unsigned i = 0; i < agent::max_mcp_connections; ++i) {
    held.push_back(connect_to(port_));
    test_support::send_text(held.back(), head_only);
  }
  EXPECT_EQ(get("/health").status_line(), "200 OK") << "heads waiting for their bodies kept a prompt request out";
  EXPECT_TRUE(holds_no_place()) << "a head waiting for its body holds a place";
  // Their requests end short and each is answered on a place of its own: the next step starts once
  // every one has been served and left.
  end_and_drain(held);
  ASSERT_TRUE(test_support::run_until([this] { return open_.load() == 0; }));

  // Requests that sent the start of a large body take the places short of those kept for whole
  // requests; the next one is closed unanswered while a whole request is still answered, and the
  // ones that hold a place and send no more are cut by the body rate long before the body deadline.
  std::string waiting_for_body = "POST /hook HTTP/1.1\r\n" + host() +
                                 "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n" +
                                 std::string(accept_loop::hall_body_bytes, ' ');
  const unsigned open_to_started = agent::max_mcp_connections - agent::kept_mcp_places_for_whole;
  const auto body_start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < open_to_started; ++i) {
    held.push_back(connect_to(port_));
    test_support::send_text(held.back(), waiting_for_body);
  }
  ASSERT_TRUE(test_support::run_until([&] { return open_.load() == open_to_started; }));
  int extra = connect_to(port_);
  test_support::send_text(extra, waiting_for_body);
  EXPECT_EQ(read_all(extra), "") << "closed unanswered";
  ::close(extra);
  EXPECT_EQ(get("/health").status_line(), "200 OK") << "started bodies took the places kept for whole requests";
  for (int fd : held) EXPECT_EQ(read_all(fd), "") << "cut unanswered";
  EXPECT_LT(std::chrono::steady_clock::now() - body_start, std::chrono::seconds(agent::mcp_body_deadline_seconds - 2))
      << "the held bodies were cut by their deadline, not by the rate";
  for (int fd : held) ::close(fd);
  held.clear();
  end_and_drain(silent);  // out of the hall before it is filled again
  ASSERT_TRUE(test_support::run_until([this] { return open_.load() == 0; }));

  // A full hall: the next connection pushes out the oldest waiting one, well before its deadline.
  silent.clear();
  for (unsigned i = 0; i < agent::max_waiting_mcp_connections; ++i) silent.push_back(connect_to(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int newest = connect_to(port_);
  pollfd oldest{silent.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&oldest, 1, 1000), 1) << "the oldest waiting connection stayed";
  char c;
  EXPECT_EQ(::recv(silent.front(), &c, 1, 0), 0) << "closed unanswered";
  pollfd younger{silent[1], POLLIN, 0};
  EXPECT_EQ(::poll(&younger, 1, 0), 0) << "a younger one was closed too";
  for (int fd : silent) ::close(fd);
  ::close(newest);
  EXPECT_EQ(get("/health").status_line(), "200 OK");
}

// 64 clients trickle a head that never ends, or a whole head and then its body, or a head and the
// first 16 KiB of a large body, a byte a second, and connect again as soon as they are cut off, so
// every place would always be taken by one of them; a client posting a hook once a second is
// still answered.
TEST_F(AgentServer, APromptClientIsAnsweredWhileSlowClientsKeepReconnecting) {
  const std::string json_post = "POST /hook HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string opening;
  } loads[] = {
      {"trickled heads", ""},
      {"trickled bodies", json_post + "Content-Length: 4096\r\n\r\n{"},
      {"large bodies started at once", json_post + "Content-Length: 100000\r\n\r\n" + std::string(accept_loop::hall_body_bytes, ' ')},
  };
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    answers_while_slow_clients_reconnect(load.opening);
  }
}

void AgentServer::answers_while_slow_clients_reconnect(const std::string& opening) {
  std::atomic<bool> done{false};
  std::atomic<int> reconnects{0};
  std::thread slow_clients([&] {
    auto open = [&] {
      int fd = connect_to(port_);
      if (!opening.empty()) test_support::send_text(fd, opening);
      return fd;
    };
    std::vector<int> fds;
    for (unsigned i = 0; i < agent::max_mcp_connections; ++i) fds.push_back(open());
    auto next_drip = std::chrono::steady_clock::now();
    while (!done.load()) {
      bool drip = std::chrono::steady_clock::now() >= next_drip;
      if (drip) next_drip += std::chrono::seconds(1);
      for (int& fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        bool cut = ::poll(&p, 1, 0) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
        if (!cut && drip) cut = ::send(fd, opening.empty() ? "G" : " ", 1, MSG_NOSIGNAL) < 0;
        if (cut) {
          ::close(fd);
          fd = open();
          ++reconnects;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : fds) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  constexpr int posts = 15;
  int answered = 0;
  for (int i = 0; i < posts; ++i) {
    auto at = std::chrono::steady_clock::now();
    if (post("/hook?source=Prompt", R"({"hook_event_name":"Stop"})").status() == "200") ++answered;
    std::this_thread::sleep_until(at + std::chrono::seconds(1));
  }
  done = true;
  slow_clients.join();
  EXPECT_GT(reconnects.load(), 0) << "the slow clients were never cut off: the load did not run";
  EXPECT_GE(answered * 10, posts * 9) << answered << " of " << posts << " hook posts answered";
  EXPECT_TRUE(test_support::run_until([this] { return open_.load() == 0; }));
}

TEST_F(AgentServer, UnfinishedRequestTimesOut) {
  int fd = connect_to(port_);
  std::string partial = "GET /health HTTP/1.1\r\n" + host();
  (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(fd), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::close(fd);
}

// Regression: each trickled byte used to restart the 5 s read time-out, so 64 clients sending a
// byte a second held every place and every normal request was closed unanswered. Half of them
// trickle the header, half a declared body; each must be cut off (unanswered) by its phase's
// deadline while it is still sending, and the server must then answer again.
TEST_F(AgentServer, TricklingClientsAreCutOffAndCannotStarveOthers) {
  struct Slow {
    int fd;
    std::string opening;  // sent at once
    char drip;            // then one of these a second, never finishing the request
    bool closed = false;
    std::string got;
  };
  std::vector<Slow> slow;
  for (unsigned i = 0; i < agent::max_mcp_connections; ++i) {
    bool in_body = i % 2 == 1;
    std::string opening = in_body ? "POST /hook HTTP/1.1\r\n" + host() +
                                        "Content-Type: application/json\r\nContent-Length: 4096\r\n\r\n{"
                                  : "GET /health HTTP/1.1\r\n" + host() + "X-Slow: ";
    slow.push_back({connect_to(port_), opening, in_body ? ' ' : 'a'});
  }
  for (auto& s : slow) test_support::send_text(s.fd, s.opening);
  // Both kinds wait in the hall and hold no place.
  EXPECT_EQ(get("/health").status_line(), "200 OK") << "trickled requests kept a prompt request out";
  EXPECT_TRUE(holds_no_place()) << "a trickled request holds a place";

  const auto start = std::chrono::steady_clock::now();
  const auto give_up = start + std::chrono::seconds(agent::mcp_body_deadline_seconds + 8);
  auto all_closed = [&] { return std::all_of(slow.begin(), slow.end(), [](const Slow& s) { return s.closed; }); };
  for (int tick = 0; !all_closed() && std::chrono::steady_clock::now() < give_up; ++tick) {
    for (auto& s : slow) {
      if (s.closed) continue;
      if (tick % 4 == 0) (void)::send(s.fd, &s.drip, 1, MSG_NOSIGNAL);  // one byte a second
      pollfd p{s.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
      if (n > 0) s.got.append(buf, static_cast<std::size_t>(n));
      else s.closed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow[i].closed) << (i % 2 ? "body" : "header") << " trickler " << i << " still held its place";
    EXPECT_EQ(slow[i].got, "") << "cut off unanswered";
    ::close(slow[i].fd);
  }
  EXPECT_LT(took, std::chrono::seconds(agent::mcp_body_deadline_seconds + 6));
  ASSERT_TRUE(test_support::run_until([this] { return open_.load() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(get("/health").status_line(), "200 OK");
}

// One fixture file per coding agent: its documented hook payloads, fed through the real
// `pimbrel --hook` process into this server.
TEST_F(AgentServer, HookProcessForwardsEachAgentsPayload) {
  int cases = 0;
  for (const auto& file : fs::directory_iterator(fs::path(PIMBREL_INTEGRATION_DIR) / "hooks")) {
    Json list = Json::parse(test_support::read(file.path()));
    for (const auto& c : list) {
      SCOPED_TRACE(file.path().filename().string() + " " + c["name"].get<std::string>());
      std::size_t before = events().size();
      std::string args = "--hook";
      for (const auto& a : c["args"]) args += " " + quote(a.get<std::string>());
      std::string out = run("printf '%s' " + quote(c["payload"].dump()) + " | " + exe(args));
      EXPECT_EQ(Json::parse(out), c["reply"]);
      EXPECT_EQ(out.back(), '\n');
      ASSERT_EQ(events().size(), before + 1);
      Json got = events().back();
      for (auto it = c["event"].begin(); it != c["event"].end(); ++it) EXPECT_EQ(got[it.key()], it.value()) << it.key();
      ++cases;
    }
  }
  EXPECT_GE(cases, 10);
}

// Each snippet of the setup document, its command run by /bin/sh exactly as an agent runs it,
// from an install folder whose name a shell would expand, with that agent's payload on stdin.
TEST_F(AgentServer, EverySetupSnippetReachesTheServer) {
  fs::path awkward = dir() / "it's $HOME dir" / "pimbrel";
  fs::create_directories(awkward.parent_path());
  fs::create_symlink(PIMBREL_EXE, awkward);
  settings::AppSettings s = settings::load_settings();
  s.language = "en-US";
  std::string text = commands::agent_hooks_text(s, dir(), awkward.string());
  Json doc = Json::parse(text.substr(text.find("\n```json\n") + 9, text.rfind("\n```") - text.find("\n```json\n") - 9));
  const struct { const char* snippet; const char* event; const char* key; Json payload; const char* source, *status; } rows[] = {
      {"claude_code_hooks", "Stop", "command", {{"hook_event_name", "Stop"}, {"session_id", "cl-1"}}, "Claude", "done"},
      {"workbuddy_hooks", "UserPromptSubmit", "command",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "cb-1"}, {"prompt", "x"}}, "WorkBuddy", "thinking"},
      {"qwen_code_hooks", "Stop", "command", {{"hook_event_name", "Stop"}, {"session_id", "q-1"}}, "Qwen", "done"},
      {"codex_hooks_json", "Stop", "command", {{"hook_event_name", "Stop"}, {"session_id", "cx-1"}}, "Codex", "done"},
      {"deepseek_harness_hooks_claude_bridge", "Stop", "command", {{"hook_event_name", "Stop"}}, "DeepSeek", "done"},
      {"antigravity_hooks_json", "Stop", "command", {{"hook_event_name", "Stop"}}, "Antigravity", "done"},
      {"gemini_cli_hooks", "BeforeTool", "command",
       {{"hook_event_name", "BeforeTool"}, {"session_id", "g-1"}, {"tool_name", "run_shell_command"}}, "Gemini", "working"},
      {"copilot_hooks_json", "UserPromptSubmit", "bash",
       {{"hook_event_name", "UserPromptSubmit"}, {"sessionId", "cp-1"}, {"prompt", "x"}}, "Copilot", "thinking"},
      {"cursor_hooks_json", "stop", "command",
       {{"hook_event_name", "stop"}, {"conversation_id", "c-1"}, {"status", "completed"}}, "Cursor", "done"},
      {"windsurf_hooks_json", "pre_run_command", "command",
       {{"agent_action_name", "pre_run_command"}, {"trajectory_id", "t-1"}, {"tool_info", {{"command_line", "ls"}}}},
       "Windsurf", "working"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.snippet);
    const Json& entry = doc[r.snippet]["hooks"][r.event][0];
    std::string command = (entry.contains("hooks") ? entry["hooks"][0] : entry)[r.key];
    std::size_t before = events().size();
    run("printf '%s' " + quote(r.payload.dump()) + " | TOVUNA_PROFILE_DIR=" + quote(dir().string()) + " /bin/sh -c " +
        quote(command));
    ASSERT_EQ(events().size(), before + 1) << command;
    EXPECT_EQ(events().back()["source"], r.source);
    EXPECT_EQ(events().back()["status"], r.status);
  }
  // Codex's TOML as Python's reader sees it, and its notify command run with the JSON last.
  fs::path toml = dir() / "config.toml";
  std::ofstream(toml) << doc["codex_config_toml"].get<std::string>();
  std::string script =
      "import json, subprocess, sys, tomllib\n"
      "c = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "assert c['features']['codex_hooks'] is True\n"
      "assert c['mcp_servers']['pimbrel'] == {'command': sys.argv[2], 'args': ['--mcp']}, c\n"
      "assert c['notify'][0] == sys.argv[2] and c['notify'][1:] == ['--hook', '--source', 'Codex'], c\n"
      "p = json.dumps({'type': 'agent-turn-complete', 'thread-id': 'th-9'})\n"
      "subprocess.run(c['notify'] + [p], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)\n"
      "print('ok')\n";
  fs::path py = dir() / "codex.py";
  std::ofstream(py) << script;
  std::size_t before = events().size();
  EXPECT_EQ(run("TOVUNA_PROFILE_DIR=" + quote(dir().string()) + " python3 " + quote(py.string()) + " " +
                quote(toml.string()) + " " + quote(awkward.string())),
            "ok\n");
  ASSERT_EQ(events().size(), before + 1);
  EXPECT_EQ(events().back()["session"], "th-9");
  EXPECT_EQ(events().back()["status"], "done");
}

TEST_F(AgentServer, HookProcessRules) {
  // The hook's own time, apart from the producer that keeps the pipe open behind it.
  auto timed = [this](const std::string& producer, const std::string& args) {
    std::string out = run("(" + producer + ") | (t0=$(date +%s%N); " + exe(args) +
                          "; echo \"ms=$(( ($(date +%s%N) - t0) / 1000000 ))\")");
    auto at = out.rfind("ms=");
    return std::pair{out.substr(0, at), std::stol(out.substr(at + 3))};
  };
  // --event without a payload argument never reads standard input (here a pipe that stays open).
  auto [out, ms] = timed("sleep 2", "--hook --event done --port " + std::to_string(port_));
  EXPECT_EQ(out, "{}\n");
  EXPECT_LT(ms, 1000);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["text"], "任务完成！");
  // A pipe left open after a whole payload: the hook does not wait for its end.
  auto [ask, ask_ms] = timed("printf '%s' '{\"hookEventName\":\"PreToolUse\",\"toolCall\":{\"name\":\"x\"}}'; sleep 2", "--hook");
  EXPECT_LT(ask_ms, 1000);
  EXPECT_TRUE(ask.starts_with(R"({"decision":"ask")")) << ask;
  EXPECT_EQ(events().size(), 2u);
  // A pipe that stays silent: the read ends at its deadline.
  auto [silent, silent_ms] = timed("sleep 2", "--hook");
  EXPECT_EQ(silent, "{}\n");
  EXPECT_LT(silent_ms, 1000);
  // With the switch off in the saved settings nothing is sent, and the reply is the same.
  settings::AppSettings s = settings::load_settings();
  s.mcp_enabled = false;
  ASSERT_TRUE(settings::save_settings(s));
  EXPECT_EQ(run(exe("--hook --text hi '{}'")), "{}\n");
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(AgentServer, HookProcessWithoutAServerStillAnswers) {
  auto listener = accept_loop::bind_loopback(0);  // a port nobody serves
  ASSERT_TRUE(listener);
  std::uint16_t dead = listener->port;
  ::close(listener->fd);
  EXPECT_EQ(run(exe("--hook --status working --port " + std::to_string(dead))), "{}\n");
}

TEST_F(AgentServer, McpProcessLines) {
  std::string input = std::string(R"({"id":1,"method":"tools/call","params":{"name":"set_agent_status","arguments":{"status":"done"}}})") +
                      "\r\n   \n{\n" + "\xff\xfe\n" +
                      R"({"id":2,"method":"tools/call","params":{"name":"switch_cat","arguments":{"id":"calico"}}})" + "\n" +
                      R"({"method":"tools/call","params":{"name":"switch_cat","arguments":{"id":"tuxedo"}}})" + "\n" +
                      R"({"id":3,"method":"ping"})";
  fs::path in = dir() / "in.txt";
  std::ofstream(in, std::ios::binary) << input;
  std::string out = run(exe("--mcp < " + quote(in.string())));
  std::vector<Json> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    lines.push_back(Json::parse(out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0]["result"]["isError"], false);
  EXPECT_EQ(lines[1]["error"]["code"], -32700);
  EXPECT_EQ(lines[2]["error"]["code"], -32700) << "a line that is not UTF-8 is one bad message";
  EXPECT_EQ(lines[3]["id"], 2);
  EXPECT_EQ(lines[4], Json::parse(R"({"id":3,"jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(settings::load_settings().cat_breed, "calico") << "the call without an id did not run";
  ASSERT_EQ(events().size(), 1u) << "the status tool posted to the running server";
  EXPECT_EQ(events()[0]["source"], "MCP");
}
// The official agent protocol client, over stdio against --mcp and over HTTP against this server.
TEST_F(AgentServer, SdkClientOverStdioAndHttp) {
  fs::path script = fs::path(PIMBREL_INTEGRATION_DIR) / "sdk_client.mjs";
  if (!fs::exists(fs::path(PIMBREL_INTEGRATION_DIR) / "node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "scripts/install-deps.sh installs the client";
  std::string out = run("node " + quote(script.string()) + " " + PIMBREL_EXE + " " + quote(dir().string()) + " " +
                        std::to_string(port_) + " 2>&1");
  EXPECT_NE(out.find("SDK-OK 2"), std::string::npos) << out;
  EXPECT_GE(events().size(), 4u) << "status and action events from both transports";
  EXPECT_GE(reloads_.load(), 1) << "tools over HTTP reload the running program";
}
}  // namespace
