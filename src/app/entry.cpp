#include "app/entry.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/hook_client.h"
#include "agent/mcp.h"
#include "app/windowed.h"
#include "core/identity.h"
#include "core/text.h"
#include "process/autostart.h"
#include "process/autostart_text.h"
#include "process/memory_trim.h"
#include "process/profile.h"

namespace pimbrel::entry {
namespace {
// The executable's path (args[0]) is never taken for an option.
auto after_path(const std::vector<std::string>& args) {
  return std::ranges::subrange(args.begin() + (args.empty() ? 0 : 1), args.end());
}

bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::ranges::find(after_path(args), flag) != args.end();
}

// The elevated start runs in every session; "--logon-user <uid>" names the one it is for.
bool started_for_another_user(const std::vector<std::string>& args) {
  auto it = std::ranges::find(after_path(args), "--logon-user");
  if (it == args.end() || std::next(it) == args.end()) return false;
  return *std::next(it) != std::to_string(::getuid());
}
}  // namespace

bool is_valid_user_sid(std::string_view sid) { return autostart::is_valid_user_sid(sid); }

Mode choose_mode(const std::vector<std::string>& args) {
  if (has(args, "--mcp")) return {ModeKind::mcp, {}};
  if (has(args, "--hook")) return {ModeKind::hook, {}};
  auto it = std::ranges::find(after_path(args), "--admin-autostart");
  if (it != args.end() && std::next(it) != args.end()) {
    std::string value = text::fold(*std::next(it));
    if (value == "enable") {
      AdminAutostartCommand cmd{true, std::nullopt};
      auto sid = std::ranges::find(after_path(args), "--user-sid");
      if (sid != args.end() && std::next(sid) != args.end()) {
        std::string s(text::trim(*std::next(sid)));
        if (is_valid_user_sid(s)) cmd.user_sid = s;
      }
      return {ModeKind::admin_autostart, cmd};
    }
    if (value == "disable") return {ModeKind::admin_autostart, {false, std::nullopt}};
  }
  // Asked before any window or lock: the answer is all such a start wants.
  if (has(args, "--help") || has(args, "-h")) return {ModeKind::help, {}};
  if (has(args, "--version") || has(args, "-V")) return {ModeKind::version, {}};
  return {ModeKind::windowed, {}};
}

std::string usage_text() {
  return fmt::format(
      "Usage: pimbrel [--unlock] [--privacy-debug]\n"
      "       pimbrel --mcp\n"
      "       pimbrel --hook [--source NAME] [--session ID] [--event NAME] [--text TEXT] [--port N] [PAYLOAD]\n"
      "       pimbrel --admin-autostart enable|disable\n"
      "       pimbrel --help | --version\n"
      "\n"
      "{} {}: a desktop cat that keeps you company while you work.\n"
      "\n"
      "Without a mode the pet starts on the X display ($DISPLAY); when one already runs, it is\n"
      "shown instead and this start ends. Arguments it does not know are ignored.\n"
      "  --unlock             clear the click-through lock (also in the running pet)\n"
      "  --privacy-debug      write the password guard's decisions to privacy.log\n"
      "  --mcp                serve the agent tools (JSON-RPC, one message a line) on stdin/stdout\n"
      "  --hook               hand one coding-agent hook payload (stdin, or PAYLOAD) to the running\n"
      "                       pet and print the reply the agent expects\n"
      "  --admin-autostart    enable|disable: the elevated logon start (run as root, through\n"
      "                       pkexec). Without either word the pet starts.\n"
      "  -h, --help           print this text and end\n"
      "  -V, --version        print the version and end\n"
      "\n"
      "--mcp and --hook need \"mcpEnabled\" in the settings. Settings and cats: {}\n"
      "(TOVUNA_PROFILE_DIR chooses another folder); settings.json appears there at the first change\n"
      "and may be edited while the pet runs.\n",
      identity::product_name, identity::version, profile::profile_dir().string());
}

int program_entry(const std::vector<std::string>& args) {
  // Before any mode starts a thread: an arena made before the cap would be kept.
  memory_trim::cap_malloc_arenas();
  Mode mode = choose_mode(args);
  switch (mode.kind) {
    case ModeKind::mcp: {
      // This process owns no window: the running program's file watcher picks up what a tool
      // saved, and progress events go to its agent server.
      agent::ToolCallbacks callbacks{nullptr, [](agent::AgentCompanionEvent e) { agent::post_agent_event_from_stdio(e); }};
      agent::run_mcp_stdio(stdin, stdout, callbacks);
      return 0;
    }
    case ModeKind::hook: return agent::run_hook_mode(args);
    case ModeKind::admin_autostart: return autostart::run_admin_autostart_cli({mode.admin.enable, mode.admin.user_sid});
    case ModeKind::help: std::fputs(usage_text().c_str(), stdout); return 0;
    case ModeKind::version: std::printf("pimbrel (%s) %s\n", std::string(identity::product_name).c_str(), std::string(identity::version).c_str()); return 0;
    case ModeKind::windowed:
      if (started_for_another_user(args)) return 0;  // before the single-instance lock
      return windowed::run(args);
  }
  return 0;
}
}  // namespace pimbrel::entry
