// The hot-update store: newer web interfaces downloaded, verified and unpacked under
// "<profile>/hot-update", the start decision that picks which one the asset provider serves (with
// trial starts and rollback), apply, confirm and reset, and the status the pages and the tray read.
//
// Never a mixed root. A bundle is unpacked into staging/<v>, every file is fsynced, a completion
// marker (file list, sizes, SHA-256) is written last, and one rename(2) commits it to slots/<v>. A
// slot is served only with its marker and index.html; apply checks every digest. state.json is
// replaced by rename-over. A slot that the state names is never deleted or replaced; other folders
// leave by a rename into trash/ before they are removed. So a kill at any moment leaves the old or
// the new root served.
//
// No downgrade or replay: a bundle must be newer (full version order) than the active, pending,
// previous-good and highest accepted versions; the highest accepted versions are kept in
// state.json beside the members the pages know.
//
// Thread rules: every member function may be called from any thread. One mutex guards the state;
// the served web root has its own lock, never taken while the mutex is held.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/web_assets.h"
#include "core/json.h"
#include "core/result.h"
#include "update/plugin_registry.h"
#include "update/sealed_folder.h"

namespace pimbrel::hot_update {
namespace fs = std::filesystem;


struct HotUpdateState {
  std::optional<std::string> active_version;
  std::optional<std::string> active_native_version;
  std::optional<std::string> previous_good_version;
  std::optional<std::string> pending_version;
  std::uint32_t pending_boot_attempts = 0;
  std::vector<std::string> blacklisted_versions;
  std::optional<std::string> content_pack_version;
  // The highest versions ever accepted, so an older signed document cannot be replayed.
  std::optional<std::string> accepted_bundle_version;
  std::optional<std::string> accepted_catalog_version;
  bool operator==(const HotUpdateState&) const = default;
};
Result<HotUpdateState> state_from_json(std::string_view text);
OrderedJson to_json(const HotUpdateState& state);

struct HotUpdateStatus {
  bool is_store_packaged = false;
  bool web_ota_allowed = true;
  std::optional<std::string> active_web_version;
  std::optional<std::string> staged_web_version;
  bool pending_verification = false;
  std::optional<std::string> content_pack_version;
  std::optional<std::uint64_t> last_checked_at;
  std::optional<std::string> last_error;
  std::optional<std::string> last_rolled_back_from;
};
Json to_json(const HotUpdateStatus& status);

// The payload of the signed web-bundle manifest.
struct WebBundleManifest {
  std::string bundle_version;
  std::string min_native_version;
  std::optional<std::string> max_native_version;
  std::string tar_gz_url;
  std::vector<std::string> fallback_urls;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string signature_hex;
  std::string notes;
  std::vector<std::string> required_files;
};
Result<WebBundleManifest> manifest_from_json(const Json& payload);

fs::path hot_update_state_path(const fs::path& root);
fs::path hot_update_slot_dir(const fs::path& root, std::string_view version);
fs::path content_pack_cache_path(const fs::path& root);
fs::path plugin_catalog_cache_path(const fs::path& root);

Result<void> save_hot_update_state(const fs::path& root, const HotUpdateState& state);

class HotUpdateManager {
public:
  // The start decision (load_ota_state): reads state.json, picks the served web root, and writes
  // state.json only when the decision changes it. Nothing is served in the store edition.
  HotUpdateManager(fs::path root, bool store_packaged);
  HotUpdateManager(const HotUpdateManager&) = delete;
  HotUpdateManager& operator=(const HotUpdateManager&) = delete;

  const fs::path& root() const { return root_; }
  bool web_ota_allowed() const { return !store_packaged_; }
  // The handles the asset provider reads on every request.
  std::shared_ptr<assets::ServedWebRoot> served_web_root() const { return web_root_; }
  std::shared_ptr<assets::ServedPluginFolders> served_plugin_folders() const { return plugin_folders_; }
  std::optional<fs::path> served_folder() const;

  HotUpdateStatus status() const;
  HotUpdateState state() const;

  Result<HotUpdateStatus> apply_now();
  // Promotes the pending version only while it is the one served.
  Result<HotUpdateStatus> confirm_healthy();
  // Back to the built-in interface; the served root is cleared only after the save.
  Result<HotUpdateStatus> reset_builtin();

  // Whether a manifest names a bundle this program should take (compatible, has a URL, newer than
  // everything held, not blacklisted). No text: a skipped bundle is not a failure.
  bool wants_bundle(const WebBundleManifest& manifest) const;
  // Checks the downloaded archive (size, SHA-256, signature), unpacks it into staging, checks the
  // required files, seals and commits the slot, records it as pending and staged, and prunes the
  // slots nobody names. The stage's error text on failure.
  Result<void> stage_bundle(const WebBundleManifest& manifest, std::string_view archive);

  // The verified content pack and plugin catalog held, in their written forms.
  std::optional<OrderedJson> content_pack() const;
  std::optional<OrderedJson> plugin_catalog() const;
  // Takes a verified pack: refused when its packVersion is older than the one held (nothing
  // changes); true when its version differs from the previous one (announce it). A failed cache
  // or state write is appended to `warnings` and does not refuse it.
  Result<bool> take_content_pack(OrderedJson pack, std::vector<std::string>& warnings);
  // Takes a verified catalog: refused when its catalogVersion is older than any accepted before.
  Result<void> take_plugin_catalog(OrderedJson catalog, std::vector<std::string>& warnings);

  // The plugin registry (hot_update_plugins.cpp). A change is saved whole under the mutex, then the
  // served plugin folders are swapped; each answers the snapshot built after it. A failed save
  // is the reply and leaves the change in memory, written by the next save that succeeds.
  Json plugin_snapshot() const;
  PluginRegistryState plugin_registry() const;
  // Installs the catalog's signed package when it is newer than the installed one.
  Result<Json> enable_plugin(std::string_view plugin_id, const PluginDownload& download,
                             std::uint64_t now_seconds);
  // A purge saves first and removes plugins/<id> only once nothing names it.
  Result<Json> disable_plugin(std::string_view plugin_id, bool purge_files);
  Result<Json> report_plugin_fault(std::string_view plugin_id, std::string_view reason);
  Result<Json> clear_plugin_fault(std::string_view plugin_id);

  // The check's bookkeeping (kept in memory only).
  void record_check(std::uint64_t checked_at, std::optional<std::string> error);

  // Runs f under the manager's mutex with the state (other stores of the hot-update folder, such as
  // the content pack and the plugin registry, share this one lock).
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  // Saves the state; call inside with_state.
  Result<void> save_locked();

private:
  void set_served(std::optional<fs::path> folder);
  bool slot_servable(std::string_view version) const;
  void prune_slots_locked();
  void load_plugin_registry();
  Result<void> save_registry_locked();
  void refresh_served_plugin_dirs_locked();
  Json plugin_snapshot_locked() const;

  fs::path root_;
  bool store_packaged_;
  std::shared_ptr<assets::ServedWebRoot> web_root_ = std::make_shared<assets::ServedWebRoot>();
  std::shared_ptr<assets::ServedPluginFolders> plugin_folders_ = std::make_shared<assets::ServedPluginFolders>();

  mutable std::mutex mutex_;
  HotUpdateState state_;
  bool state_damaged_ = false;  // the file could not be read: kept aside before the first save
  std::optional<std::string> staged_;
  std::optional<std::uint64_t> last_checked_at_;
  std::optional<std::string> last_error_;
  std::optional<std::string> last_rolled_back_from_;
  std::optional<std::string> content_pack_version_;  // of the verified pack held, when one is
  std::optional<OrderedJson> content_pack_;
  std::optional<OrderedJson> catalog_;
  PluginRegistryState registry_;
  bool registry_damaged_ = false;  // as state_damaged_, for plugins-state.json
  std::mutex stage_mutex_;  // one staging at a time: they would share a staging folder
};
}  // namespace pimbrel::hot_update
