#include "commands/bodies_agent.h"

#include "agent/agent_plugins.h"
#include "agent/hook_configs.h"
#include "commands/context.h"
#include "core/utf8.h"
#include "i18n/i18n.h"
#include "process/profile.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {

std::string mcp_config_text(std::string_view executable) {
  Json entry{{"command", utf8::lossy_utf8(executable)}, {"args", Json::array({"--mcp"})}};
  return json::compact(Json{{"mcpServers", {{"pimbrel", std::move(entry)}}}});
}

Result<Reply> get_mcp_config(const Call&, Context&) { return Reply(Json(mcp_config_text(agent::running_executable()))); }

std::string agent_hooks_text(const settings::AppSettings& s, const fs::path& profile, std::string executable) {
  const std::uint16_t port = settings::effective_mcp_port(s.mcp_port);
  agent::HookConfigInputs in{.port = port,
                             .language = i18n::resolve_ui_language(s.language),
                             .executable = std::move(executable),
                             .plugins = agent::plugin_paths(profile)};
  return agent::agent_hooks_prompt(in);
}

std::string refresh_agent_hooks(const settings::AppSettings& s, const fs::path& profile, std::string executable) {
  const std::uint16_t port = settings::effective_mcp_port(s.mcp_port);
  agent::write_dsh_plugin_package(profile, port);
  agent::write_opencode_plugin(profile, port);
  return agent_hooks_text(s, profile, std::move(executable));
}

Result<Reply> get_agent_hooks_config(const Call&, Context& ctx) {
  const settings::AppSettings s = ctx.settings ? ctx.settings->current() : settings::default_settings();
  return Reply(Json(refresh_agent_hooks(s, profile::profile_dir(), agent::running_executable())));
}
}  // namespace pimbrel::commands
