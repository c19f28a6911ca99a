// The hand-off switches a previous instance passes to its successor (the self-updater and the
// restart as administrator): --wait-pid, --handoff-event and --cleanup-old-exe, plus the sweep
// of the executable's ".old" sibling and the invite argument scan. Main thread, before any other
// thread of the program exists.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pimbrel::handoff {
namespace fs = std::filesystem;

struct HandoffOptions {
  std::optional<std::uint32_t> wait_pid;
  std::optional<std::string> handoff_event;
  std::optional<std::string> cleanup_old_exe;
  friend bool operator==(const HandoffOptions&, const HandoffOptions&) = default;
};

// args[0] is the executable. Each switch consumes the next argument, kept or not; a later
// occurrence replaces an earlier kept value.
HandoffOptions read_handoff_options(const std::vector<std::string>& args);

enum class WaitOutcome {
  gone,       // no such process when we looked: nothing waited for
  ended,      // it ended within the limit
  timed_out,  // still running at the limit (or the wait itself failed)
};
// Waits for a process to end, at most `limit` (pidfd + poll; kill(pid, 0) polling where pidfds
// are missing).
WaitOutcome wait_for_exit(int pid, std::chrono::milliseconds limit);

// Step 4 of the hand-off: waits for the previous instance when --wait-pid names another live
// process. True when its exit could not be confirmed (the "unconfirmed exit" flag).
bool wait_for_previous(const HandoffOptions& options, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The executable's own leftover after an update: "<exe>.old" beside it.
fs::path old_exe_sibling(const fs::path& exe);

// The program folder: the one holding bin/pimbrel and lib/ (the executable's folder when it is not
// named "bin"). An update of a portable copy leaves the previous one beside it as
// "<folder>.old-XXXXXX" (six letters or digits), which --cleanup-old-exe may remove.
fs::path program_folder_of(const fs::path& exe);
bool is_old_program_folder(const fs::path& candidate, const fs::path& exe);

// --cleanup-old-exe deletes only the executable's ".old" sibling, the previous program folder
// (a real folder, never a link) or a file inside the updater's own folder: the switch comes from the command line, and a switch that deletes any path it is
// handed would let any caller delete the user's files through us.
bool is_removable_old_exe(const fs::path& candidate, const fs::path& exe, const std::optional<fs::path>& updater_folder);

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds d);

// Up to 10 attempts 200 ms apart; a refused path is logged and left alone. Nothing else reported.
void cleanup_old_exe(const fs::path& candidate, const fs::path& exe, const std::optional<fs::path>& updater_folder,
                     const Sleeper& sleep = real_sleep);
// Deletes "<exe>.old" once when it exists; errors ignored.
void sweep_old_exe(const fs::path& exe);

// The executable's own path, or nullopt.
std::optional<fs::path> current_exe();

// The program's arguments, the executable's path first (from /proc/self/cmdline).
std::vector<std::string> collect_args();
}  // namespace pimbrel::handoff
