#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace pimbrel::log {
namespace {
// Process-wide like stderr, which it guards: a test silences the lines it provokes on purpose,
// whichever module writes them; the product never sets it.
std::atomic<bool> quiet_{false};
}

void line(std::string_view operation, std::string_view detail) {
  if (quiet_.load(std::memory_order_relaxed)) return;
  std::string text = "[pimbrel] ";
  text.append(operation);
  text.append(": ");
  text.append(detail);
  text.push_back('\n');
  // One fwrite per line so lines of several threads never interleave.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void set_quiet(bool quiet) { quiet_.store(quiet, std::memory_order_relaxed); }
}  // namespace pimbrel::log
