// The Linux opener: runs `xdg-open <url>` (found on PATH) as a child process with the address as
// its only argument, and reaps it on a named thread so no zombie is left behind. Needs no desktop
// library, so the executable's light modes may use it too.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace pimbrel::platform {
class XdgShellOpen final : public ShellOpen {
public:
  explicit XdgShellOpen(std::string program = "xdg-open") : program_(std::move(program)) {}
  Result<void> open(std::string_view url) override;
  // For tests: the same, but waits for the child and reports its exit status.
  Result<int> open_and_wait(std::string_view url);
private:
  Result<int> spawn(std::string_view url, bool wait);
  void reap_ended_children();
  std::string program_;
  // Children still running when they were last looked at. xdg-open may wait for the browser it
  // starts, so nobody blocks on it: each new open reaps whatever has ended since.
  std::mutex children_lock_;
  std::vector<pid_t> children_;
};
}  // namespace pimbrel::platform
