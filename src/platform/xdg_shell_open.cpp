#include "platform/xdg_shell_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace pimbrel::platform {
void XdgShellOpen::reap_ended_children() {
  std::lock_guard lock(children_lock_);
  std::erase_if(children_, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;  // ended (or no longer ours)
  });
}

Result<int> XdgShellOpen::spawn(std::string_view url, bool wait) {
  reap_ended_children();
  std::string program = program_;
  std::string target(url);
  char* argv[] = {program.data(), target.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener has nothing to read; its chatter stays out of the program's own output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(fmt::format("{} could not be started: {}", program_, std::strerror(rc)));
  if (!wait) {
    std::lock_guard lock(children_lock_);
    children_.push_back(pid);
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fmt::format("{}: {}", program_, std::strerror(errno)));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<void> XdgShellOpen::open(std::string_view url) {
  auto r = spawn(url, false);
  if (!r) return fail(r.error());
  return {};
}

Result<int> XdgShellOpen::open_and_wait(std::string_view url) { return spawn(url, true); }
}  // namespace pimbrel::platform
