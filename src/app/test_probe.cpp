#include "app/test_probe.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/threads.h"
#include "process/profile.h"

namespace pimbrel::shell {
std::unique_ptr<TestProbe> TestProbe::start_if_asked(Bridge& bridge) {
  auto folder = profile::read_env("PIMBREL_E2E_PROBE");
  if (!folder || folder->empty()) return nullptr;
  std::string fifo = (std::filesystem::path(*folder) / "emit").string();
  // Read and write: the FIFO then never reports end-of-file between two writers.
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log::line("probe", fmt::format("cannot open {}: {}", fifo, std::strerror(errno)));
    return nullptr;
  }
  return std::make_unique<TestProbe>(bridge, fd);
}

TestProbe::TestProbe(Bridge& bridge, int fd) : bridge_(bridge), fd_(fd) {
  thread_ = threads::start_named("test-probe", [this](std::stop_token st) { read_lines(st); });
}

TestProbe::~TestProbe() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  ::close(fd_);
}

void TestProbe::read_lines(std::stop_token stop) {
  std::string pending;
  char buf[4096];
  while (!stop.stop_requested() && !threads::quit_requested()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      auto tab1 = line.find('\t');
      auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
      if (tab2 == std::string::npos) continue;
      auto payload = json::parse_strict(std::string_view(line).substr(tab2 + 1));
      if (!payload) {
        log::line("probe", fmt::format("unreadable payload: {}", payload.error()));
        continue;
      }
      bridge_.emit(line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), *payload);
    }
  }
}
}  // namespace pimbrel::shell
