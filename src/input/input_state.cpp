#include "input/input_state.h"

#include <time.h>

#include <chrono>
#include <limits>

namespace pimbrel::input {

std::uint64_t monotonic_ms() {
  static const auto start = std::chrono::steady_clock::now();
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  auto value = static_cast<std::uint64_t>(since);
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::uint32_t tick_count_nonzero() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  auto tick = static_cast<std::uint32_t>(ms);
  return tick == 0 ? 1 : tick;
}

const char* pause_hotkey_status_text(const SharedState& state) {
  switch (state.pause_hotkey_status.load()) {
    case 1: return "active";
    case 2: return "conflict";
    default: return "disabled";
  }
}
}  // namespace pimbrel::input
