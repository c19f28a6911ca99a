// The toolbox plugin registry: which plugins the user took, which downloaded plugins are installed
// under "<hot-update>/plugins/<id>/<version>", which are quarantined, kept in plugins-state.json;
// and the installation of a signed plugin package.
//
// Verify first: a package's length, SHA-256 and signature pass before a byte is unpacked, and it is
// unpacked into plugins-staging/ only. A finished folder is sealed (every file fsynced, a marker
// with names, sizes and digests written last) and one rename moves it into plugins/. Only sealed
// folders whose marker names the entry script are ever served. A version names a folder only when
// the sanitiser leaves it as it is, and a plugin installs only when the catalog's version is newer
// than the installed one.
//
// The registry lives in the hot-update manager, behind its mutex (the manager's members that
// change it are defined in plugin_registry.cpp). The functions here are pure or touch only the
// paths they are given; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::hot_update {
namespace fs = std::filesystem;

inline constexpr std::size_t max_plugin_fault_reason_chars = 240;
inline constexpr std::string_view default_plugin_entry = "index.js";
inline constexpr std::string_view blank_fault_reason = "插件运行异常，已自动隔离保护桌面主猫";
inline constexpr std::string_view store_edition_refusal = "当前为微软商店版，该云端扩展需等待商店版本随包内置";

struct InstalledOtaPlugin {
  std::string id;
  std::string version;
  std::string entry_path;  // "/plugins/<id>/<entry>"
  std::uint64_t installed_at = 0;
  std::uint64_t size_bytes = 0;
  bool operator==(const InstalledOtaPlugin&) const = default;
};

struct PluginRegistryState {
  std::vector<std::string> enabled;  // in the order first enabled, no repeats
  std::map<std::string, InstalledOtaPlugin> installed_ota;
  std::map<std::string, std::string> faulted;  // id -> reason
  bool operator==(const PluginRegistryState&) const = default;
};
// Strict: a wrong type, a record without one of its five members, an id that fails the id rule or
// a record filed under another id makes the whole document unreadable.
Result<PluginRegistryState> registry_from_json(std::string_view text);
OrderedJson to_json(const PluginRegistryState& registry);
OrderedJson to_json(const InstalledOtaPlugin& record);

// One item of the verified catalog (its written form, every member present).
struct PluginCatalogItem {
  std::string id;
  std::string version;
  std::string min_native_version;
  std::optional<std::string> max_native_version;
  std::string delivery;
  std::string entry_path;
  std::string tar_gz_url;
  std::vector<std::string> fallback_urls;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string signature_hex;
};
PluginCatalogItem catalog_item_from_written(const OrderedJson& item);

fs::path plugin_registry_path(const fs::path& root);
fs::path plugin_install_dir(const fs::path& root, std::string_view id, std::string_view version);
fs::path plugin_staging_dir(const fs::path& root, std::string_view id, std::string_view version);

// Rename-over: a unique temporary sibling, fsync, rename, fsync of the folder.
Result<void> save_plugin_registry(const fs::path& root, const PluginRegistryState& registry);

// Enabled, not faulted, installed, and its folder sealed with the record's entry in the marker.
// Empty when downloaded code is not allowed (the store edition).
std::map<std::string, fs::path> collect_served_plugin_dirs(const fs::path& root, const PluginRegistryState& registry,
                                                           bool ota_allowed);

// The item's entryPath inside the package: blank gives "index.js", "/plugins/<id>/" or leading "/"
// are taken off, then the relative-path guard.
Result<std::string> resolve_plugin_entry(std::string_view id, std::string_view entry_path);

// Checks a downloaded package against its item and installs it: length (announced and cap),
// SHA-256, signature, unpack into staging, entry, seal, commit into plugins/<id>/<version>.
Result<InstalledOtaPlugin> install_plugin_archive(const fs::path& root, const PluginCatalogItem& item,
                                                  std::string_view archive, std::uint64_t now_seconds);

// How a package is fetched: the first of the URLs that delivers within max_bytes.
using PluginDownload = std::function<Result<std::string>(std::span<const std::string> urls, std::uint64_t max_bytes)>;
}  // namespace pimbrel::hot_update
