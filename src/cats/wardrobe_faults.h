// A test seam for the wardrobe folder's writes (the record's file, the imported assets).
// Any thread.
#pragma once
#include <functional>
#include <string_view>

#include "core/result.h"

namespace pimbrel::wardrobe {
// Test seam: called with the step name before each fallible step of every wardrobe save
// ("wardrobe-dir", "wardrobe-write"); an error fails that step.
using SaveFault = std::function<Result<void>(std::string_view step)>;
void set_save_fault_for_tests(SaveFault fault);
Result<void> check_fault(std::string_view step);
}  // namespace pimbrel::wardrobe
