// The agent server and the hook client as agents meet them: the whole `pimbrel --hook` process
// against a running server beside `curl -s -X POST` of the same payload (median and p99 over
// 200 runs each), /health and tools/list throughput with 16 clients, and the memory 64 open
// connections cost.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "agent/mcp_server.h"
#include "settings/settings_file.h"

extern char** environ;

namespace {
using namespace pimbrel;

struct Server {
  std::uint16_t port = 0;
  std::atomic<bool> on{true};
  std::atomic<unsigned> open{0};  // the connections being served
  std::jthread thread;
  std::filesystem::path profile;
  Server() {
    profile = std::filesystem::temp_directory_path() / ("pimbrel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(profile);
    ::setenv("TOVUNA_PROFILE_DIR", profile.c_str(), 1);
    auto l = accept_loop::bind_loopback(0);
    port = l->port;
    auto state = std::make_shared<agent::McpServerState>();
    state->mcp_switch = &on;
    state->port = port;
    state->open_connections = &open;
    state->callbacks.event_sink = [](agent::AgentCompanionEvent) {};
    thread = std::jthread([l = *l, state](std::stop_token st) { agent::serve_mcp_http(l, state, st); });
    settings::AppSettings s = settings::default_settings();
    s.mcp_enabled = true;
    s.mcp_port = port;
    (void)settings::save_settings(s);
  }
};
Server& server() {
  static Server s;
  return s;
}

constexpr const char* payload = R"({"hook_event_name":"PreToolUse","tool_name":"Bash","session_id":"bench"})";

// Runs argv with `input` on standard input and standard output discarded; waits for it.
void run_process(const std::vector<std::string>& argv, const std::string& input) {
  int in[2];
  if (::pipe(in) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    ::close(in[0]);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status;
    ::waitpid(pid, &status, 0);
  } else {
    ::close(in[0]);
    ::close(in[1]);
  }
  posix_spawn_file_actions_destroy(&fa);
}

void round_trips(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input) {
  server();
  for (auto _ : state) {
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      run_process(argv, input);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
}

void BM_HookProcessRoundTrip(benchmark::State& state) { round_trips(state, {PIMBREL_EXE, "--hook"}, payload); }
void BM_CurlPostRoundTrip(benchmark::State& state) {
  std::string url = "http://127.0.0.1:" + std::to_string(server().port) + "/hook";
  round_trips(state, {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-", url}, payload);
}
BENCHMARK(BM_HookProcessRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPostRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

int connect_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server().port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}
void exchange(const std::string& request) {
  int fd = connect_server();
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

void BM_Health(benchmark::State& state) {
  std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port) + "\r\n\r\n";
  for (auto _ : state) exchange(req);
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_ToolsList(benchmark::State& state) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) exchange(req);
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Health)->Threads(16)->UseRealTime();
BENCHMARK(BM_ToolsList)->Threads(16)->UseRealTime();

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}
void BM_SixtyFourOpenConnections(benchmark::State& state) {
  server();
  for (auto _ : state) {
    long before = rss_kib();
    std::vector<int> fds;
    for (unsigned i = 0; i < agent::max_mcp_connections; ++i) fds.push_back(connect_server());
    while (server().open.load() < agent::max_mcp_connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["rss_added_kib"] = static_cast<double>(rss_kib() - before);
    for (int fd : fds) ::close(fd);
    while (server().open.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
BENCHMARK(BM_SixtyFourOpenConnections)->Iterations(1);
}  // namespace
