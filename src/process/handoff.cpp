#include "process/handoff.h"

#include <cctype>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/log.h"
#include "core/text.h"

namespace pimbrel::handoff {
namespace {
std::optional<std::uint32_t> read_pid(const std::string& s) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> trimmed_non_empty(const std::string& s) {
  auto t = text::trim(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }
}  // namespace

HandoffOptions read_handoff_options(const std::vector<std::string>& args) {
  HandoffOptions out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takes_value = a == "--wait-pid" || a == "--handoff-event" || a == "--cleanup-old-exe";
    if (!takes_value) continue;
    if (i + 1 >= args.size()) {
      // A switch at the end has no value: it is absent again.
      if (a == "--wait-pid") out.wait_pid.reset();
      continue;
    }
    const std::string& value = args[++i];
    if (a == "--wait-pid") {
      out.wait_pid = read_pid(value);
    } else if (a == "--handoff-event") {
      if (auto v = trimmed_non_empty(value)) out.handoff_event = *v;
    } else if (auto v = trimmed_non_empty(value)) {
      out.cleanup_old_exe = *v;
    }
  }
  return out;
}

WaitOutcome wait_for_exit(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      ::close(fd);
      return r > 0 ? WaitOutcome::ended : WaitOutcome::timed_out;
    }
  }
  if (errno == ESRCH) return WaitOutcome::gone;
  // No pidfds (an old kernel, or a sandbox that filters the call): poll for the process.
  if (!process_exists(pid)) return WaitOutcome::gone;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!process_exists(pid)) return WaitOutcome::ended;
  }
  return WaitOutcome::timed_out;
}

bool wait_for_previous(const HandoffOptions& options, std::chrono::milliseconds limit) {
  bool unconfirmed = true;
  if (!options.wait_pid || *options.wait_pid == 0 || *options.wait_pid == static_cast<std::uint32_t>(::getpid()))
    return unconfirmed;
  unconfirmed = wait_for_exit(static_cast<int>(*options.wait_pid), limit) == WaitOutcome::timed_out;
  // The predecessor may still be releasing what it held (the lock, the socket) when it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return unconfirmed;
}

fs::path old_exe_sibling(const fs::path& exe) {
  fs::path out = exe;
  out += ".old";
  return out;
}

namespace {
fs::path normal(const fs::path& p) {
  std::error_code ec;
  // The folder is resolved (links included); the name itself is kept, so a link named like the
  // leftover is removed as a link and never followed.
  fs::path parent = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
  return parent / p.filename();
}
}  // namespace

fs::path program_folder_of(const fs::path& exe) {
  fs::path folder = exe.parent_path();
  return folder.filename() == "bin" ? folder.parent_path() : folder;
}

bool is_old_program_folder(const fs::path& candidate, const fs::path& exe) {
  if (candidate.empty() || candidate.filename().empty()) return false;
  fs::path c = normal(candidate);
  fs::path folder = normal(program_folder_of(exe));
  if (c.parent_path() != folder.parent_path()) return false;
  const std::string prefix = folder.filename().string() + ".old-";
  const std::string name = c.filename().string();
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char ch : std::string_view(name).substr(prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(ch))) return false;
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(candidate, ec));
}

bool is_removable_old_exe(const fs::path& candidate, const fs::path& exe, const std::optional<fs::path>& updater_folder) {
  if (candidate.empty() || candidate.filename().empty()) return false;
  fs::path c = normal(candidate);
  if (c == normal(old_exe_sibling(exe))) return true;
  if (is_old_program_folder(candidate, exe)) return true;
  if (updater_folder && !updater_folder->empty()) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(*updater_folder, ec), ec);
    fs::path rel = c.lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void cleanup_old_exe(const fs::path& candidate, const fs::path& exe, const std::optional<fs::path>& updater_folder,
                     const Sleeper& sleep) {
  if (!is_removable_old_exe(candidate, exe, updater_folder)) {
    log::line("cleanup-old-exe", "refused to delete " + candidate.string() + ": not this program's old executable");
    return;
  }
  // Only the previous program folder is removed with what it holds; anything else must be a file.
  const bool whole_folder = is_old_program_folder(candidate, exe);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return;
    if (whole_folder ? fs::remove_all(candidate, ec) > 0 && !ec : fs::remove(candidate, ec) && !ec) return;
    sleep(std::chrono::milliseconds(200));
  }
}

void sweep_old_exe(const fs::path& exe) {
  std::error_code ec;
  fs::path old = old_exe_sibling(exe);
  if (fs::exists(fs::symlink_status(old, ec))) fs::remove(old, ec);
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::vector<std::string> collect_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace pimbrel::handoff
