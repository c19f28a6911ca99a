// Command bodies of the agent integration.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace pimbrel::settings { struct AppSettings; }

namespace pimbrel::commands {
namespace fs = std::filesystem;
// The agent client entry that starts this executable with --mcp, as compact JSON text.
std::string mcp_config_text(std::string_view executable);
// -> that text as a JSON string, for the running executable. Sync.
Result<Reply> get_mcp_config(const Call& call, Context& ctx);
// The setup prompt for coding agents with its document, for these settings and profile folder.
std::string agent_hooks_text(const settings::AppSettings& s, const fs::path& profile, std::string executable);
// The generated plugins in `profile` brought up to date, then agent_hooks_text.
std::string refresh_agent_hooks(const settings::AppSettings& s, const fs::path& profile, std::string executable);
// -> that text as a JSON string. Sync; never fails.
Result<Reply> get_agent_hooks_config(const Call& call, Context& ctx);
}  // namespace pimbrel::commands
