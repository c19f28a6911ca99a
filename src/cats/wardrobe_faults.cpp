#include "cats/wardrobe_faults.h"

#include <mutex>

namespace pimbrel::wardrobe {
namespace {
// Test seam: a failing step that only tests install (set_save_fault_for_tests).
std::mutex fault_mutex;
SaveFault save_fault;
}  // namespace

void set_save_fault_for_tests(SaveFault fault) {
  std::lock_guard g(fault_mutex);
  save_fault = std::move(fault);
}

Result<void> check_fault(std::string_view step) {
  std::lock_guard g(fault_mutex);
  if (save_fault) return save_fault(step);
  return {};
}
}  // namespace pimbrel::wardrobe
