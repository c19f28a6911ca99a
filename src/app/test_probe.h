// Test-only: lets the end-to-end suite make the program emit an event from a thread other than
// the main one, as background work does. Off unless PIMBREL_E2E_PROBE names a folder holding
// a FIFO "emit"; then a thread reads "<label>\t<event>\t<payload JSON>" lines from it and emits
// each through the bridge from that thread. Never on by default.
#pragma once
#include <memory>
#include <thread>

#include "commands/bridge.h"

namespace pimbrel::shell {
class TestProbe {
public:
  // nullptr unless asked for (and the FIFO is there). The bridge outlives the probe.
  static std::unique_ptr<TestProbe> start_if_asked(Bridge& bridge);
  TestProbe(Bridge& bridge, int fd);
  ~TestProbe();

private:
  void read_lines(std::stop_token stop);
  Bridge& bridge_;
  int fd_;
  std::jthread thread_;
};
}  // namespace pimbrel::shell
