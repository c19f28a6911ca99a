#include "commands/bodies_agent.h"

#include <filesystem>
#include <system_error>

#include "core/utf8.h"

namespace pimbrel::commands {

std::string mcp_config_text(std::string_view executable) {
  Json entry{{"command", utf8::lossy_utf8(executable)}, {"args", Json::array({"--mcp"})}};
  return json::compact(Json{{"mcpServers", {{"pimbrel", std::move(entry)}}}});
}

Result<Reply> get_mcp_config(const Call&, Context&) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The executable's own name, for an agent client that finds it on PATH.
  std::string executable = ec || path.empty() ? std::string("pimbrel") : path.string();
  return Reply(Json(mcp_config_text(executable)));
}
}  // namespace pimbrel::commands
