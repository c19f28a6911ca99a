// The hot-update manager's plugin registry: read at start, changed and saved whole under the
// manager's mutex, the served plugin folders swapped after each save that succeeded.
#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <shared_mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "update/hot_update.h"
#include "update/package_verify.h"
#include "update/plugin_kv.h"
#include "update/plugin_registry.h"
#include "update/versions.h"

namespace pimbrel::hot_update {
namespace {
constexpr std::size_t max_registry_bytes = 1u << 20;
}  // namespace

void HotUpdateManager::load_plugin_registry() {
  auto text = files::read_capped(plugin_registry_path(root_), max_registry_bytes);
  if (text && *text) {
    if (auto r = registry_from_json(**text)) {
      registry_ = std::move(*r);
    } else {
      registry_damaged_ = true;
      log::line("plugin registry", fmt::format("unreadable, starting empty: {}", r.error()));
    }
  } else if (!text) {
    registry_damaged_ = true;
  }
  std::unique_lock lock(plugin_folders_->mutex);
  plugin_folders_->folders = collect_served_plugin_dirs(root_, registry_, !store_packaged_);
}

Result<void> HotUpdateManager::save_registry_locked() {
  if (registry_damaged_) {
    files::keep_aside(plugin_registry_path(root_), "plugin registry");
    registry_damaged_ = false;
  }
  return save_plugin_registry(root_, registry_);
}

void HotUpdateManager::refresh_served_plugin_dirs_locked() {
  auto folders = collect_served_plugin_dirs(root_, registry_, !store_packaged_);
  std::unique_lock lock(plugin_folders_->mutex);
  plugin_folders_->folders = std::move(folders);
}

Json HotUpdateManager::plugin_snapshot_locked() const {
  Json items = Json::array();
  if (catalog_) {
    for (const auto& item : (*catalog_)["plugins"]) {
      const PluginCatalogItem c = catalog_item_from_written(item);
      std::optional<std::string_view> max;
      if (c.max_native_version) max = *c.max_native_version;
      if (package_verify::is_native_version_compatible(c.min_native_version, max)) items.push_back(Json::parse(item.dump()));
    }
  }
  Json installed = Json::object();
  for (const auto& [id, r] : registry_.installed_ota) installed[id] = Json::parse(to_json(r).dump());
  return Json{{"isStorePackaged", store_packaged_},
              {"otaPluginsAllowed", !store_packaged_},
              {"enabled", registry_.enabled},
              {"installedOta", std::move(installed)},
              {"faulted", registry_.faulted},
              {"remoteCatalog", std::move(items)},
              {"catalogVersion", catalog_ ? Json((*catalog_)["catalogVersion"]) : Json(nullptr)}};
}

Json HotUpdateManager::plugin_snapshot() const {
  std::lock_guard lock(mutex_);
  return plugin_snapshot_locked();
}

PluginRegistryState HotUpdateManager::plugin_registry() const {
  std::lock_guard lock(mutex_);
  return registry_;
}

Result<Json> HotUpdateManager::enable_plugin(std::string_view plugin_id, const PluginDownload& download,
                                             std::uint64_t now_seconds) {
  auto id = plugin_kv::validate_plugin_id(plugin_id);
  if (!id) return fail(id.error());
  std::optional<PluginCatalogItem> item;
  {
    std::lock_guard lock(mutex_);
    std::optional<std::string> installed;
    if (auto it = registry_.installed_ota.find(*id); it != registry_.installed_ota.end()) installed = it->second.version;
    if (catalog_) {
      for (const auto& written : (*catalog_)["plugins"]) {
        PluginCatalogItem c = catalog_item_from_written(written);
        if (c.id != *id || c.delivery != "signed-ota") continue;
        std::optional<std::string_view> max;
        if (c.max_native_version) max = *c.max_native_version;
        if (package_verify::is_native_version_compatible(c.min_native_version, max) && installed != c.version) {
          // An older package than the one installed is a replay, never a choice.
          if (installed && !versions::is_newer(c.version, *installed))
            return fail(fmt::format("插件版本 {} 不比已安装的 {} 新，已拒绝", c.version, *installed));
          item = std::move(c);
        }
        break;
      }
    }
  }
  std::optional<InstalledOtaPlugin> record;
  if (item) {
    if (store_packaged_) return fail(std::string(store_edition_refusal));
    if (!text::trim(item->tar_gz_url).empty()) {
      if (item->size_bytes > package_verify::plugin_max_packed) return fail("插件压缩包超过 4 MiB 安全上限");
      std::vector<std::string> urls{item->tar_gz_url};
      urls.insert(urls.end(), item->fallback_urls.begin(), item->fallback_urls.end());
      auto archive = download(urls, package_verify::plugin_max_packed);
      if (!archive) return fail(archive.error());
      auto installed = install_plugin_archive(root_, *item, *archive, now_seconds);
      if (!installed) return fail(installed.error());
      record = std::move(*installed);
    }
  }
  std::lock_guard lock(mutex_);
  if (record) registry_.installed_ota[*id] = std::move(*record);
  registry_.faulted.erase(*id);
  if (std::find(registry_.enabled.begin(), registry_.enabled.end(), *id) == registry_.enabled.end())
    registry_.enabled.push_back(*id);
  if (auto saved = save_registry_locked(); !saved) return fail(saved.error());
  refresh_served_plugin_dirs_locked();
  return plugin_snapshot_locked();
}

Result<Json> HotUpdateManager::disable_plugin(std::string_view plugin_id, bool purge_files) {
  auto id = plugin_kv::validate_plugin_id(plugin_id);
  if (!id) return fail(id.error());
  std::lock_guard lock(mutex_);
  std::erase(registry_.enabled, *id);
  registry_.faulted.erase(*id);
  if (purge_files) registry_.installed_ota.erase(*id);
  if (auto saved = save_registry_locked(); !saved) return fail(saved.error());
  refresh_served_plugin_dirs_locked();
  // Only now that neither the file nor the served folders name them do the folders go.
  if (purge_files) discard_folder(root_, root_ / "plugins" / *id);
  return plugin_snapshot_locked();
}

Result<Json> HotUpdateManager::report_plugin_fault(std::string_view plugin_id, std::string_view reason) {
  auto id = plugin_kv::validate_plugin_id(plugin_id);
  if (!id) return fail(id.error());
  const std::string clean = text::valid_utf8(text::trim(reason));
  std::string stored(text::take_chars(clean, max_plugin_fault_reason_chars));
  if (stored.empty()) stored = blank_fault_reason;
  std::lock_guard lock(mutex_);
  registry_.faulted[*id] = std::move(stored);
  if (auto saved = save_registry_locked(); !saved) return fail(saved.error());
  refresh_served_plugin_dirs_locked();
  return plugin_snapshot_locked();
}

Result<Json> HotUpdateManager::clear_plugin_fault(std::string_view plugin_id) {
  auto id = plugin_kv::validate_plugin_id(plugin_id);
  if (!id) return fail(id.error());
  std::lock_guard lock(mutex_);
  registry_.faulted.erase(*id);
  if (auto saved = save_registry_locked(); !saved) return fail(saved.error());
  refresh_served_plugin_dirs_locked();
  return plugin_snapshot_locked();
}
}  // namespace pimbrel::hot_update
