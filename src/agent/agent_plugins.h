// The two plugins the pet writes for coding agents that load plugin modules: a package folder
// (and its packed .tgz) for the Cordis-based harness, and one module for OpenCode, each with the
// agent server's port baked in. Files live in the profile folder and are replaced atomically,
// only when their bytes change. Called by the hook configuration command; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/hook_configs.h"

namespace pimbrel::agent {
namespace fs = std::filesystem;

// The paths the setup document names, whether or not the files could be written.
PluginPaths plugin_paths(const fs::path& profile);

// dsh-plugin/{package.json, cordis.patch.yml, index.js, dsh-pimbrel.tgz}. Silent: a file that
// cannot be written stops the files after it and the archive.
void write_dsh_plugin_package(const fs::path& profile, std::uint16_t port);
// opencode-plugin/pimbrel.js. Silent.
void write_opencode_plugin(const fs::path& profile, std::uint16_t port);

// The generated texts, for the writers and the tests.
std::string dsh_package_json();
std::string dsh_cordis_patch();
std::string dsh_plugin_module(std::uint16_t port);
std::string opencode_plugin_module(std::uint16_t port);

// A gzip-compressed ustar archive of the entries, each a regular file 0644 owned by 0/0 with no
// owner names, dated 2023-09-12 06:06:56 UTC; the gzip header carries no time, so the bytes
// depend only on the entries. Empty when the archive library fails.
std::string packed_tgz(const std::vector<std::pair<std::string, std::string>>& entries);
}  // namespace pimbrel::agent
