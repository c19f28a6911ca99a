// The executable's entry: picks one of the command-line modes or the windowed start.
// Main thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace pimbrel::entry {

struct AdminAutostartCommand {
  bool enable = false;
  std::optional<std::string> user_sid;  // enable only
  friend bool operator==(const AdminAutostartCommand&, const AdminAutostartCommand&) = default;
};

enum class ModeKind { mcp, hook, admin_autostart, help, version, windowed };
struct Mode {
  ModeKind kind = ModeKind::windowed;
  AdminAutostartCommand admin;  // for admin_autostart
};

// args[0] is the executable's path; it takes part in the searches but never matches.
Mode choose_mode(const std::vector<std::string>& args);
bool is_valid_user_sid(std::string_view sid);

// What --help prints: every mode, the start switches and where the settings live.
std::string usage_text();

// Runs the chosen mode; returns the process's exit status.
int program_entry(const std::vector<std::string>& args);
}  // namespace pimbrel::entry
