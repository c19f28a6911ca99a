// The overlay's fan-out as streaming software meets it: 16 event streams open on the real
// overlay server (raw sockets, one reader thread each), then 1,000 input-sized events broadcast
// in one burst. Reported per burst: the time until the last stream has read the last event, the
// program's CPU for it (the process's CPU minus the reader threads' own), and how many events
// the slowest stream got (a full per-stream queue drops events for that stream only).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "agent/mcp_server.h"
#include "overlay/obs_server.h"
#include "overlay/obs_state.h"

namespace {
using namespace pimbrel;
using Clock = std::chrono::steady_clock;

constexpr int streams = 16;
constexpr int events = 1000;

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int open_stream(std::uint16_t port, const std::string& token) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = "GET /obs/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// One stream's reader: waits for the opening state, then counts events until the last one.
struct Reader {
  int fd = -1;
  int received = 0;
  bool saw_last = false;
  Clock::time_point last_at{};
  double cpu = 0;
};

void read_stream(Reader& r, std::latch& joined, const std::string& last_marker, Clock::time_point give_up) {
  std::string have;
  bool opened = false;
  char buf[65536];
  double cpu_start = thread_cpu_seconds();
  while (Clock::now() < give_up && !r.saw_last) {
    pollfd p{r.fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(r.fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    have.append(buf, static_cast<std::size_t>(n));
    if (!opened) {
      auto at = have.find("event: state\n");
      if (at == std::string::npos) continue;
      auto end = have.find("\n\n", at);
      if (end == std::string::npos) continue;
      opened = true;
      have.erase(0, end + 2);
      joined.count_down();
    }
    // Whole events only; a partial one stays for the next read.
    std::size_t pos = 0;
    for (std::size_t end; (end = have.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
      std::string_view ev(have.data() + pos, end - pos);
      if (!ev.starts_with("event: input\n")) continue;
      ++r.received;
      if (ev.find(last_marker) != std::string_view::npos) {
        r.saw_last = true;
        r.last_at = Clock::now();
      }
    }
    have.erase(0, pos);
  }
  if (!opened) joined.count_down();
  r.cpu = thread_cpu_seconds() - cpu_start;
}

void BM_ObsFanOut16Streams1000Events(benchmark::State& state) {
  obs::Feed feed;
  obs::ObsServer server({.state_json = [] { return std::string(R"({"settings":{}})"); }}, feed.hub);
  double wall_ms = 0, cpu_ms = 0;
  int slowest = events, complete = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A run of its own per burst: stopping it ends the streams at once (a stream whose reader
    // left would otherwise hold its place until the next ping).
    auto l = accept_loop::bind_loopback(0);
    if (!l) return state.SkipWithError("no loopback port");
    std::uint16_t port = l->port;
    ::close(l->fd);
    server.sync(true, port);
    if (server.port() != port) return state.SkipWithError("the overlay server did not start");
    const std::string token = server.token();
    std::vector<Reader> readers(streams);
    std::latch joined(streams);
    const std::string last_marker = "\"seq\":" + std::to_string(events - 1) + ",";
    auto give_up = Clock::now() + std::chrono::seconds(20);
    std::vector<std::jthread> threads;
    for (auto& r : readers) {
      r.fd = open_stream(port, token);
      threads.emplace_back([&r, &joined, &last_marker, give_up] { read_stream(r, joined, last_marker, give_up); });
    }
    joined.wait();
    // Every stream's queue is in the hub once its opening state has been read.
    state.ResumeTiming();

    double cpu_before = process_cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
      std::string data = R"({"seq":)" + std::to_string(i) +
                         R"(,"type":"keydown","vk":65,"code":"KeyA","x":812,"y":455,"t":)" + std::to_string(1000 + i) + "}";
      feed.broadcast("input", data);
    }
    for (auto& t : threads) t.join();
    double cpu_after = process_cpu_seconds();

    state.PauseTiming();
    Clock::time_point last = start;
    double readers_cpu = 0;
    int done = 0, least = events;
    for (auto& r : readers) {
      readers_cpu += r.cpu;
      least = std::min(least, r.received);
      if (r.saw_last) {
        ++done;
        last = std::max(last, r.last_at);
      }
      ::close(r.fd);
    }
    wall_ms += std::chrono::duration<double, std::milli>(last - start).count();
    cpu_ms += (cpu_after - cpu_before - readers_cpu) * 1e3;
    slowest = std::min(slowest, least);
    complete += done;
    ++runs;
    server.stop();
    while (feed.hub.count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  state.counters["last_event_ms"] = wall_ms / runs;
  state.counters["program_cpu_ms"] = cpu_ms / runs;
  state.counters["slowest_stream_events"] = slowest;
  state.counters["streams_with_last_event"] = static_cast<double>(complete) / runs;
}
BENCHMARK(BM_ObsFanOut16Streams1000Events)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
}  // namespace
