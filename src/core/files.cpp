#include "core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace pimbrel::files {
namespace {
// Process-wide on purpose. The rename step is a test seam that only tests replace (the product
// never does); handing a renamer to every store that writes through atomic_write would widen a
// dozen constructors for the sake of one fault test.
std::atomic<RenameFn> rename_fn{&::rename};
// Temporary names must differ across every store and thread of this process, so the counter
// belongs to the process, not to a store.
std::atomic<unsigned> tmp_counter{0};

std::string sys_error() { return std::strerror(errno); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The elevated pet (euid 0) writes into the user's own profile: what it makes there stays the
// user's. A new file or folder takes the owner of the folder it goes into; a replaced file keeps
// its owner. Only by descriptor, so a link swapped in meanwhile is never followed.
struct Owner {
  uid_t uid;
  gid_t gid;
};

std::optional<Owner> owner_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Owner{st.st_uid, st.st_gid};
}

// The folders create_directories is about to make, outermost first, and the owner of the
// nearest folder above them that exists.
std::pair<std::vector<fs::path>, std::optional<Owner>> folders_to_make(const fs::path& folder) {
  std::vector<fs::path> missing;
  fs::path at = folder;
  std::optional<Owner> above;
  while (!at.empty()) {
    if ((above = owner_of(at))) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  std::ranges::reverse(missing);
  return {missing, above};
}

void give_folders(const std::vector<fs::path>& made, Owner owner) {
  for (const fs::path& folder : made) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::fchown(fd, owner.uid, owner.gid) != 0)
      log::line("atomic_write", fmt::format("owner of {}: {}", folder.string(), std::strerror(errno)));
    ::close(fd);
  }
}

enum class Placed { yes, changed, failed, unsupported };

// Puts tmp in target's place only while target is still the file `expected` names. The swap is
// one atomic exchange, after which the file taken out is looked at: when it is another writer's,
// it goes straight back (in one more exchange) and tmp, ours again, is left for the caller.
Placed replace_if_unchanged(const fs::path& tmp, const fs::path& target, const std::optional<Stamp>& expected) {
  auto unsupported = [] { return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP; };
  if (!expected) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Placed::yes;
    if (errno == EEXIST) return Placed::changed;
    return unsupported() ? Placed::unsupported : Placed::failed;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return Placed::changed;  // removed meanwhile
    return unsupported() ? Placed::unsupported : Placed::failed;
  }
  if (stamp_of(tmp) == expected) {
    ::unlink(tmp.c_str());  // the file read, now replaced
    return Placed::yes;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Placed::changed;
  // The other writer's file must not be the one removed: back over ours, or else left beside it.
  if (::rename(tmp.c_str(), target.c_str()) == 0) return Placed::changed;
  log::line("atomic_write", fmt::format("{} was replaced meanwhile; the other copy is kept as {}", target.string(), tmp.string()));
  return Placed::yes;
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::optional<int> stale_temp_writer(std::string_view name) {
  // "<name>.tmp-<pid>-<n>", as atomic_write names them: both numbers decimal, a name before.
  auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + 5);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) return std::nullopt;
  int pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::size_t remove_stale_temp_files(const fs::path& folder) {
  auto alive = [](int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; };
  std::size_t removed = 0;
  auto sweep = [&](const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      auto pid = stale_temp_writer(entry.path().filename().string());
      if (!pid || alive(*pid)) continue;
      if (fs::remove(entry.path(), ec)) ++removed;
    }
  };
  sweep(folder);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) sweep(entry.path());
  if (removed) log::line("start", fmt::format("removed {} temporary file(s) left by an interrupted save", removed));
  return removed;
}

void set_rename_for_tests(RenameFn fn) { rename_fn.store(fn ? fn : &::rename); }

Result<void> atomic_write(const fs::path& target, std::string_view bytes, WriteOptions options) {
  fs::path folder = target.parent_path();
  std::error_code ec;
  const bool as_root = ::geteuid() == 0;
  if (options.create_parent && !folder.empty()) {
    auto [missing, above] = as_root ? folders_to_make(folder) : decltype(folders_to_make(folder)){};
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create folder {}: {}", folder.string(), ec.message()));
    if (above && above->uid != 0) give_folders(missing, *above);
  }
  fs::path tmp = target;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), tmp_counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("write {}: {}", tmp.string(), sys_error()));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(sys_error());
  // Keep the permissions of the file we replace (a user may have narrowed them).
  struct stat st {};
  const bool replacing = ::stat(target.c_str(), &st) == 0;
  if (written && as_root) {
    std::optional<Owner> owner = replacing ? Owner{st.st_uid, st.st_gid} : owner_of(folder.empty() ? "." : folder);
    if (owner && owner->uid != 0 && ::fchown(fd, owner->uid, owner->gid) != 0)
      log::line("atomic_write", fmt::format("owner of {}: {}", target.string(), std::strerror(errno)));
  }
  if (written && options.mode != 0) ::fchmod(fd, options.mode);
  else if (written && replacing) ::fchmod(fd, st.st_mode & 07777);
  else if (written) ::fchmod(fd, 0644);
  if (::close(fd) != 0 && written) written = fail(sys_error());
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(fmt::format("write {}: {}", tmp.string(), written.error()));
  }
  if (options.keep_backup && fs::exists(target, ec)) {
    fs::path bak = target;
    bak += ".bak";
    fs::copy_file(target, bak, fs::copy_options::overwrite_existing, ec);
    if (ec) log::line("atomic_write", fmt::format("backup {}: {}", bak.string(), ec.message()));
    else if (as_root && st.st_uid != 0) {
      int bak_fd = ::open(bak.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (bak_fd >= 0) {
        (void)::fchown(bak_fd, st.st_uid, st.st_gid);
        ::close(bak_fd);
      }
    }
  }
  const bool seam = rename_fn.load() != &::rename;
  if (options.over && !seam) {
    switch (replace_if_unchanged(tmp, target, *options.over)) {
      case Placed::yes:
        fsync_folder(folder);
        return {};
      case Placed::changed:
        ::unlink(tmp.c_str());
        return fail(fmt::format("rename {}: {}", target.string(), changed_meanwhile));
      case Placed::failed: {
        std::string why = sys_error();
        ::unlink(tmp.c_str());
        return fail(fmt::format("rename {}: {}", target.string(), why));
      }
      case Placed::unsupported:
        break;  // a file system without exchange: the plain rename below
    }
  }
  if (rename_fn.load()(tmp.c_str(), target.c_str()) != 0) {
    std::string why = sys_error();
    ::unlink(tmp.c_str());
    return fail(fmt::format("rename {}: {}", target.string(), why));
  }
  fsync_folder(folder);
  return {};
}

std::optional<Stamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec,
               static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size)};
}

Result<std::optional<std::string>> read_capped(const fs::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(fmt::format("read {}: {}", path.string(), sys_error()));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = sys_error();
      ::close(fd);
      return fail(fmt::format("read {}: {}", path.string(), why));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(fmt::format("read {}: larger than {} bytes", path.string(), max_bytes));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(data)};
}

std::optional<fs::path> keep_aside(const fs::path& damaged, std::string_view store) {
  std::error_code ec;
  if (!fs::exists(damaged, ec)) return std::nullopt;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path aside = damaged;
  aside += fmt::format(".corrupt-{}", secs);
  fs::rename(damaged, aside, ec);
  if (ec) {
    log::line(store, fmt::format("could not keep damaged {} aside: {}", damaged.string(), ec.message()));
    return std::nullopt;
  }
  log::line(store, fmt::format("unreadable {} kept as {}", damaged.filename().string(), aside.filename().string()));
  return aside;
}

FileLock::FileLock(const fs::path& target) {
  fs::path lock = target;
  lock += ".lock";
  std::error_code ec;
  if (!lock.parent_path().empty()) fs::create_directories(lock.parent_path(), ec);
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}
}  // namespace pimbrel::files
