// The two plugins the pet writes for coding agents that load plugin modules: a package folder
// (and its packed .tgz) for the Cordis-based harness, and one module for OpenCode, each with the
// agent server's port baked in. Files live in the profile folder and are replaced atomically,
// only when their bytes change. Called by the hook configuration command; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/hook_configs.h"

namespace pimbrel::agent {
namespace fs = std::filesystem;

// The paths the setup document names, whether or not the files could be written.
PluginPaths plugin_paths(const fs::path& profile);
}  // namespace pimbrel::agent
