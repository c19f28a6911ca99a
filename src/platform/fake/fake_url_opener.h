// The test desktop's opener: records each address instead of starting a browser.
#pragma once
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace pimbrel::fake {
class ShellOpen : public platform::ShellOpen {
public:
  Result<void> open(std::string_view url) override {
    if (refuse) return fail("the opener could not be started");
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
  bool refuse = false;
};
}  // namespace pimbrel::fake
