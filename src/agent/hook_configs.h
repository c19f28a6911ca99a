// The setup text a user hands to a coding agent: a prompt in the user's language and the
// document of ready-made snippets (hooks, the agent server's URLs, the --mcp entry, the two
// generated plugins) that connect each agent to the pet. Pure text building; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace pimbrel::agent {

// The texts of the generated plugins' paths that the document names.
struct PluginPaths {
  std::string plugin_dir;           // the dsh-plugin folder
  std::string desktop_ui_tgz_path;  // dsh-plugin/dsh-pimbrel.tgz
  std::string opencode_source;      // opencode-plugin/pimbrel.js
};

struct HookConfigInputs {
  std::uint16_t port = 0;         // already non-zero
  std::string_view language;      // one of the nine locale tags
  std::string executable;         // UTF-8 text of the running executable's path
  PluginPaths plugins;
};

// The running executable's path as UTF-8 text (lossy), or "pimbrel" when the system cannot say.
std::string running_executable();

// `"exe" --hook --source S`; an executable whose path holds a character that a POSIX shell
// expands inside double quotes ($ ` \ " !) is single-quoted instead.
std::string hook_command(std::string_view exe, std::string_view source);
// `& 'exe' --hook --source S` for PowerShell, apostrophes (and U+2018..U+201B) doubled.
std::string powershell_hook_command(std::string_view exe, std::string_view source);

Json agent_hooks_config(const HookConfigInputs& in);
// The prompt of the language with the document's pretty text fenced at its end.
std::string agent_hooks_prompt(const HookConfigInputs& in);
}  // namespace pimbrel::agent
