#include "agent/agent_plugins.h"

#include "core/utf8.h"

namespace pimbrel::agent {

PluginPaths plugin_paths(const fs::path& profile) {
  auto text = [](const fs::path& p) { return utf8::lossy_utf8(p.native()); };
  const fs::path dsh = profile / "dsh-plugin";
  return {text(dsh), text(dsh / "dsh-pimbrel.tgz"), text(profile / "opencode-plugin" / "pimbrel.js")};
}
}  // namespace pimbrel::agent
