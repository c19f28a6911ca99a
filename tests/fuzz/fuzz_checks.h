// What every fuzz target shares: a broken promise stops the run where it happened, so libFuzzer
// keeps the input that broke it.
#pragma once

namespace pimbrel::fuzz {
inline void require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace pimbrel::fuzz
