// Installing the release the last check found, for a portable copy: download the package from
// its addresses in order (streamed to a private cache folder with its SHA-256 computed on the
// way, capped at its signed size), unpack it next to the program folder, check the new
// executable, exchange the two folders in one rename, and start the new copy, which waits for
// this process and then removes the old folder. A failed check, swap or start puts the old
// folder back. Blocking (the worker pool); one installation at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "update/release_check.h"

namespace pimbrel::release_install {
namespace fs = std::filesystem;

inline constexpr std::uint64_t package_min_bytes = 500000;
// Program packages: the whole tar.gz, its unpacked bytes and its entries.
struct Caps {
  std::uint64_t packed = 512ull << 20;
  std::uint64_t unpacked = 512ull << 20;
  std::uint64_t entries = 2048;
};

// Unpacks a gzip-compressed tar file into `staging` (which must exist and be empty): only plain
// files and folders, every name through the relative-path guard, files created exclusively and
// never through a link. The number of files written, or the first refusal.
Result<std::uint64_t> unpack_program_package(const fs::path& archive, const fs::path& staging, const Caps& caps = {});

// Exchanges two folders in one step (two renames where the file system cannot exchange).
Result<void> exchange_folders(const fs::path& a, const fs::path& b);

// The installation's view of the rest of the program.
struct Hooks {
  // Sends zuno-update-status {stage, message, info} to every window.
  std::function<void(std::string_view stage, const std::string& message, const Json& info)> emit;
  // Starts a program without a shell in a session of its own; its pid or the system's text.
  std::function<Result<int>(const fs::path& program, const std::vector<std::string>& args)> spawn;
  // Stops input and quits the program (after the new copy started).
  std::function<void()> quit;
};

struct Options {
  fs::path exe;         // the running executable (bin/pimbrel inside the program folder)
  fs::path cache_root;  // downloads go to a private folder below it
  int pid = 0;          // this process, for the new copy's --wait-pid
  Hooks hooks;
};

// Starts a program as `spawn` above: posix_spawn, argv only, POSIX_SPAWN_SETSID.
Result<int> spawn_detached(const fs::path& program, const std::vector<std::string>& args);
// $XDG_CACHE_HOME/tovuna-pet/updates (default ~/.cache/…).
fs::path default_cache_root();

class Installer {
public:
  Installer(release_check::ReleaseChecker& releases, Options options);
  // The command body: `requested` is the page's record; only its latestVersion must match the
  // record the last check keeps, which is the one installed.
  Result<void> install(const release_check::UpdateInfo& requested);
private:
  Result<fs::path> download(const release_check::UpdateInfo& info, const fs::path& folder);
  Result<void> swap_and_start(const release_check::UpdateInfo& info, const fs::path& package);
  void emit(std::string_view stage, const std::string& message, const release_check::UpdateInfo& info);

  release_check::ReleaseChecker& releases_;
  Options options_;
  std::atomic<bool> busy_{false};
};
}  // namespace pimbrel::release_install
