#include "commands/capability.h"

#include <algorithm>

namespace pimbrel::capability {
bool in_capability(std::string_view label) {
  return std::ranges::find(capability_windows, label) != capability_windows.end();
}

bool window_op_granted(std::string_view op) {
  return std::ranges::find(granted_window_ops, op) != granted_window_ops.end();
}
}  // namespace pimbrel::capability
