// Hands a web address to the user's own browser. Callers check the address first
// (process/shell_open.h); an implementation opens what it is given, as one argument, and never
// through a command interpreter.
#pragma once
#include <string_view>

#include "core/result.h"

namespace pimbrel::platform {
class ShellOpen {
public:
  virtual ~ShellOpen() = default;
  // Starts the opening and returns; an error only when it could not even be started.
  virtual Result<void> open(std::string_view url) = 0;
};
}  // namespace pimbrel::platform
