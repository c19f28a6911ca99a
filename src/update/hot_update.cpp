#include "update/hot_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "core/files.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/path_guard.h"
#include "core/text.h"
#include "update/hot_content.h"
#include "update/package_verify.h"
#include "update/versions.h"

namespace pimbrel::hot_update {
namespace {
constexpr std::size_t max_state_bytes = 1u << 20;

Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
  const Json* m = json::member(doc, key);
  if (!m || m->is_null()) return std::optional<std::string>();
  if (!m->is_string()) return fail(fmt::format("member \"{}\" is not a string or null", key));
  return std::optional<std::string>(m->get<std::string>());
}

Result<std::vector<std::string>> text_list(const Json& doc, const char* key) {
  std::vector<std::string> out;
  const Json* m = json::member(doc, key);
  if (!m) return out;
  if (!m->is_array()) return fail(fmt::format("member \"{}\" is not an array", key));
  for (const auto& v : *m) {
    if (!v.is_string()) return fail(fmt::format("member \"{}\" holds a non-string", key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string sys_error(int err) { return std::strerror(err); }

}  // namespace

Result<HotUpdateState> state_from_json(std::string_view text) {
  if (!text::is_valid_utf8(json::skip_bom(text))) return fail("state is not UTF-8");
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  HotUpdateState s;
  struct Text { const char* key; std::optional<std::string> HotUpdateState::*field; };
  static constexpr Text texts[] = {{"activeVersion", &HotUpdateState::active_version},
                                   {"activeNativeVersion", &HotUpdateState::active_native_version},
                                   {"previousGoodVersion", &HotUpdateState::previous_good_version},
                                   {"pendingVersion", &HotUpdateState::pending_version},
                                   {"contentPackVersion", &HotUpdateState::content_pack_version},
                                   {"acceptedBundleVersion", &HotUpdateState::accepted_bundle_version},
                                   {"acceptedCatalogVersion", &HotUpdateState::accepted_catalog_version}};
  for (const auto& t : texts) {
    auto v = optional_text(*doc, t.key);
    if (!v) return fail(v.error());
    s.*t.field = std::move(*v);
  }
  const Json* attempts = json::member(*doc, "pendingBootAttempts");
  if (!attempts) return fail("missing member \"pendingBootAttempts\"");
  if (!attempts->is_number_unsigned() || attempts->get<std::uint64_t>() > UINT32_MAX)
    return fail("member \"pendingBootAttempts\" is not an unsigned 32-bit integer");
  s.pending_boot_attempts = attempts->get<std::uint32_t>();
  auto black = text_list(*doc, "blacklistedVersions");
  if (!black) return fail(black.error());
  s.blacklisted_versions = std::move(*black);
  return s;
}

OrderedJson to_json(const HotUpdateState& s) {
  OrderedJson o;
  auto put = [&](const char* key, const std::optional<std::string>& v) { o[key] = v ? OrderedJson(*v) : OrderedJson(nullptr); };
  put("activeVersion", s.active_version);
  put("activeNativeVersion", s.active_native_version);
  put("previousGoodVersion", s.previous_good_version);
  put("pendingVersion", s.pending_version);
  o["pendingBootAttempts"] = s.pending_boot_attempts;
  o["blacklistedVersions"] = s.blacklisted_versions;
  put("contentPackVersion", s.content_pack_version);
  put("acceptedBundleVersion", s.accepted_bundle_version);
  put("acceptedCatalogVersion", s.accepted_catalog_version);
  return o;
}

Json to_json(const HotUpdateStatus& s) {
  return Json{{"isStorePackaged", s.is_store_packaged},
              {"webOtaAllowed", s.web_ota_allowed},
              {"nativeVersion", std::string(identity::version)},
              {"activeWebVersion", nullable(s.active_web_version)},
              {"stagedWebVersion", nullable(s.staged_web_version)},
              {"pendingVerification", s.pending_verification},
              {"contentPackVersion", nullable(s.content_pack_version)},
              {"lastCheckedAt", s.last_checked_at ? Json(*s.last_checked_at) : Json(nullptr)},
              {"lastError", nullable(s.last_error)},
              {"lastRolledBackFrom", nullable(s.last_rolled_back_from)}};
}

Result<WebBundleManifest> manifest_from_json(const Json& doc) {
  if (!doc.is_object()) return fail("expected a JSON object");
  WebBundleManifest m;
  auto required_text = [&](const char* key, std::string& out) -> Result<void> {
    const Json* v = json::member(doc, key);
    if (!v) return fail(fmt::format("missing member \"{}\"", key));
    if (!v->is_string()) return fail(fmt::format("member \"{}\" is not a string", key));
    out = v->get<std::string>();
    return {};
  };
  for (auto [key, out] : {std::pair{"bundleVersion", &m.bundle_version}, std::pair{"minNativeVersion", &m.min_native_version},
                          std::pair{"tarGzUrl", &m.tar_gz_url}, std::pair{"sha256", &m.sha256},
                          std::pair{"signatureHex", &m.signature_hex}})
    if (auto r = required_text(key, *out); !r) return fail(r.error());
  auto max = optional_text(doc, "maxNativeVersion");
  if (!max) return fail(max.error());
  m.max_native_version = std::move(*max);
  const Json* size = json::member(doc, "sizeBytes");
  if (!size) return fail("missing member \"sizeBytes\"");
  if (!size->is_number_unsigned()) return fail("member \"sizeBytes\" is not an unsigned integer");
  m.size_bytes = size->get<std::uint64_t>();
  if (const Json* notes = json::member(doc, "notes")) {
    if (!notes->is_string()) return fail("member \"notes\" is not a string");
    m.notes = notes->get<std::string>();
  }
  auto fallbacks = text_list(doc, "fallbackUrls");
  if (!fallbacks) return fail(fallbacks.error());
  m.fallback_urls = std::move(*fallbacks);
  auto required = text_list(doc, "requiredFiles");
  if (!required) return fail(required.error());
  m.required_files = std::move(*required);
  return m;
}

fs::path hot_update_state_path(const fs::path& root) { return root / "state.json"; }
fs::path hot_update_slot_dir(const fs::path& root, std::string_view version) {
  return root / "slots" / package_verify::sanitize_dir_name(version);
}
fs::path content_pack_cache_path(const fs::path& root) { return root / "content-pack.verified.json"; }
fs::path plugin_catalog_cache_path(const fs::path& root) { return root / "plugins-catalog.verified.json"; }

Result<void> save_hot_update_state(const fs::path& root, const HotUpdateState& state) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(fmt::format("创建热更新目录失败: {}", ec.message()));
  auto written = files::atomic_write(hot_update_state_path(root), json::pretty(to_json(state)));
  if (!written) return fail(fmt::format("写入热更新状态失败: {}", written.error()));
  return {};
}

namespace {
// A verified cache: written only after its signature passed, so it is not checked again.
std::optional<OrderedJson> read_cache(const fs::path& file, Result<OrderedJson> (*reader)(const Json&)) {
  auto text = files::read_capped(file, 2u << 20);
  if (!text || !*text) return std::nullopt;
  auto doc = json::parse_strict(**text);
  if (!doc) return std::nullopt;
  auto record = reader(*doc);
  if (!record) return std::nullopt;
  return std::move(*record);
}
}  // namespace

HotUpdateManager::HotUpdateManager(fs::path root, bool store_packaged)
    : root_(std::move(root)), store_packaged_(store_packaged) {
  content_pack_ = read_cache(content_pack_cache_path(root_), &hot_content::read_content_pack);
  if (content_pack_) content_pack_version_ = (*content_pack_)["packVersion"].get<std::string>();
  catalog_ = read_cache(plugin_catalog_cache_path(root_), &hot_content::read_plugin_catalog);
  auto text = files::read_capped(hot_update_state_path(root_), max_state_bytes);
  if (text && *text) {
    if (auto s = state_from_json(**text)) state_ = std::move(*s);
    else state_damaged_ = true;
  } else if (!text) {
    state_damaged_ = true;
  }
  load_plugin_registry();
  if (store_packaged_) return;  // the store edition serves nothing and changes nothing

  auto save = [&] { (void)save_locked(); };  // a failed save: the decision stands for this run
  const std::string native(identity::version);
  if (state_.active_native_version != native && (state_.active_version || state_.pending_version)) {
    state_.active_version.reset();
    state_.previous_good_version.reset();
    state_.pending_version.reset();
    state_.pending_boot_attempts = 0;
    state_.active_native_version = native;
    save();
    return;
  }
  if (state_.pending_version) {
    const std::string p = *state_.pending_version;
    if (state_.pending_boot_attempts >= 2) {
      if (std::find(state_.blacklisted_versions.begin(), state_.blacklisted_versions.end(), p) ==
          state_.blacklisted_versions.end())
        state_.blacklisted_versions.push_back(p);
      state_.pending_version.reset();
      state_.pending_boot_attempts = 0;
      state_.active_version = state_.previous_good_version;
      save();
      last_rolled_back_from_ = p;
    } else if (slot_servable(p)) {
      if (state_.pending_boot_attempts < UINT32_MAX) ++state_.pending_boot_attempts;
      state_.active_version = p;
      save();
      web_root_->folder = hot_update_slot_dir(root_, p);
      return;
    } else {
      state_.pending_version.reset();
      state_.pending_boot_attempts = 0;
      save();
    }
  }
  if (state_.active_version) {
    if (slot_servable(*state_.active_version)) {
      web_root_->folder = hot_update_slot_dir(root_, *state_.active_version);
    } else {
      state_.active_version.reset();
      save();
    }
  }
}

bool HotUpdateManager::slot_servable(std::string_view version) const {
  return version_names_folder(version) && check_sealed(hot_update_slot_dir(root_, version), "index.html", false);
}

Result<void> HotUpdateManager::save_locked() {
  if (state_damaged_) {
    files::keep_aside(hot_update_state_path(root_), "hot update");
    state_damaged_ = false;
  }
  return save_hot_update_state(root_, state_);
}

std::optional<fs::path> HotUpdateManager::served_folder() const {
  std::shared_lock lock(web_root_->mutex);
  return web_root_->folder;
}

void HotUpdateManager::set_served(std::optional<fs::path> folder) {
  std::unique_lock lock(web_root_->mutex);
  web_root_->folder = std::move(folder);
}

HotUpdateState HotUpdateManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

HotUpdateStatus HotUpdateManager::status() const {
  std::lock_guard lock(mutex_);
  HotUpdateStatus s;
  s.is_store_packaged = store_packaged_;
  s.web_ota_allowed = !store_packaged_;
  s.active_web_version = state_.active_version;
  s.staged_web_version = staged_;
  s.pending_verification = state_.pending_version.has_value();
  s.content_pack_version = content_pack_version_ ? content_pack_version_ : state_.content_pack_version;
  s.last_checked_at = last_checked_at_;
  s.last_error = last_error_;
  s.last_rolled_back_from = last_rolled_back_from_;
  return s;
}

Result<HotUpdateStatus> HotUpdateManager::apply_now() {
  if (store_packaged_) return fail("当前为微软商店版，前端代码热更新已按商店规范关闭");
  std::string v;
  {
    std::lock_guard lock(mutex_);
    if (staged_) v = *staged_;
    else if (state_.pending_version) v = *state_.pending_version;
    else return fail("当前没有待生效的热更新包");
  }
  const fs::path slot = hot_update_slot_dir(root_, v);
  if (!version_names_folder(v) || !check_sealed(slot, "index.html", true)) return fail("热更新槽位文件缺失，请重新检查更新");
  {
    std::lock_guard lock(mutex_);
    HotUpdateState next = state_;
    if (next.active_version != v && !next.pending_version) next.previous_good_version = next.active_version;
    next.active_version = v;
    next.active_native_version = std::string(identity::version);
    next.pending_version = v;
    next.pending_boot_attempts = 1;
    std::swap(state_, next);
    if (auto saved = save_locked(); !saved) {
      std::swap(state_, next);  // memory stays what the disk says
      return fail(saved.error());
    }
    staged_.reset();
  }
  set_served(slot);
  return status();
}

Result<HotUpdateStatus> HotUpdateManager::confirm_healthy() {
  const auto served = served_folder();
  {
    std::lock_guard lock(mutex_);
    if (state_.pending_version && served == hot_update_slot_dir(root_, *state_.pending_version)) {
      HotUpdateState next = state_;
      next.active_version = next.pending_version;
      next.previous_good_version = next.pending_version;
      next.pending_version.reset();
      next.active_native_version = std::string(identity::version);
      next.pending_boot_attempts = 0;
      std::swap(state_, next);
      if (auto saved = save_locked(); !saved) {
        std::swap(state_, next);
        return fail(saved.error());
      }
    }
  }
  return status();
}

Result<HotUpdateStatus> HotUpdateManager::reset_builtin() {
  {
    std::lock_guard lock(mutex_);
    HotUpdateState next = state_;
    next.active_version.reset();
    next.pending_version.reset();
    next.pending_boot_attempts = 0;
    std::swap(state_, next);
    if (auto saved = save_locked(); !saved) {
      std::swap(state_, next);
      return fail(saved.error());
    }
    staged_.reset();
  }
  set_served(std::nullopt);
  return status();
}

bool HotUpdateManager::wants_bundle(const WebBundleManifest& m) const {
  if (!package_verify::is_native_version_compatible(m.min_native_version, m.max_native_version)) return false;
  if (text::trim(m.tar_gz_url).empty()) return false;
  const std::string& v = m.bundle_version;
  if (!version_names_folder(v)) return false;
  {
    std::lock_guard lock(mutex_);
    if (state_.active_version == v || staged_ == v) return false;
    if (std::find(state_.blacklisted_versions.begin(), state_.blacklisted_versions.end(), v) != state_.blacklisted_versions.end())
      return false;
    for (const auto* held : {&state_.active_version, &state_.pending_version, &state_.previous_good_version,
                             &state_.accepted_bundle_version})
      if (*held && !versions::is_newer(v, **held)) return false;
  }
  const std::string native(identity::version);
  if (text::trim(v) == native) return false;
  if (versions::parse_version_loose(v) <= versions::parse_version_loose(native) && !v.starts_with(native + "-hot."))
    return false;
  return true;
}

Result<void> HotUpdateManager::stage_bundle(const WebBundleManifest& m, std::string_view archive) {
  std::lock_guard one_at_a_time(stage_mutex_);
  if (m.size_bytes > package_verify::web_bundle_max_packed) return fail("热更新包体积超过 12 MiB 安全限制");
  if (archive.size() != m.size_bytes) return fail(fmt::format("热更新包大小与清单不符: {} ≠ {}", archive.size(), m.size_bytes));
  if (!package_verify::sha256_matches(archive, m.sha256)) return fail("热更新包 SHA-256 校验不匹配");
  if (auto sig = package_verify::verify_ed25519_signature(archive, m.signature_hex); !sig) return fail(sig.error());
  if (!version_names_folder(m.bundle_version)) return fail(fmt::format("热更新版本号不能用作目录名: {}", m.bundle_version));

  const std::string name = package_verify::sanitize_dir_name(m.bundle_version);
  const fs::path staging = root_ / "staging" / name;
  auto files_written = package_verify::extract_tar_gz(archive, staging, package_verify::web_bundle_max_packed,
                                                      package_verify::web_bundle_max_unpacked);
  if (!files_written) return fail(files_written.error());
  std::vector<std::string> required = m.required_files;
  if (required.empty()) required = {"index.html", "menu.html"};
  for (const auto& entry : required) {
    auto clean = path_guard::check_safe_relative_path(entry);
    if (!clean) return fail(clean.error());
    std::error_code ec;
    const auto status = fs::symlink_status(staging / *clean, ec);
    if (!fs::exists(status)) return fail(fmt::format("热更新包缺少关键文件: {}", entry));
    if (!fs::is_regular_file(status) || fs::file_size(staging / *clean, ec) == 0)
      return fail(fmt::format("热更新关键文件为空: {}", entry));
  }
  if (!fs::is_regular_file(staging / "index.html")) return fail("热更新包缺少关键文件: index.html");
  if (auto sealed = seal_folder(staging); !sealed) return fail(sealed.error());

  std::lock_guard lock(mutex_);
  // The state may have moved while the bundle was unpacked: a slot it names is never replaced.
  for (const auto* held : {&state_.active_version, &state_.pending_version, &state_.previous_good_version,
                           &state_.accepted_bundle_version})
    if (*held && !versions::is_newer(m.bundle_version, **held))
      return fail(fmt::format("热更新版本不比已有版本新: {}", m.bundle_version));
  const fs::path slots = root_ / "slots";
  std::error_code ec;
  fs::create_directories(slots, ec);
  if (ec) return fail(fmt::format("创建槽位目录失败: {}", ec.message()));
  const fs::path target = slots / name;
  discard_folder(root_, target);
  if (::rename(staging.c_str(), target.c_str()) != 0) return fail(fmt::format("提交热更新槽位失败: {}", sys_error(errno)));
  fsync_folder(slots);

  HotUpdateState next = state_;
  if (!next.pending_version) next.previous_good_version = next.active_version;
  next.pending_version = m.bundle_version;
  next.active_native_version = std::string(identity::version);
  next.pending_boot_attempts = 0;
  next.accepted_bundle_version = m.bundle_version;
  std::swap(state_, next);
  if (auto saved = save_locked(); !saved) {
    std::swap(state_, next);
    return fail(saved.error());
  }
  staged_ = m.bundle_version;
  prune_slots_locked();
  return {};
}

void HotUpdateManager::prune_slots_locked() {
  std::vector<std::string> keep;
  for (const auto* v : {&state_.active_version, &state_.previous_good_version, &state_.pending_version})
    if (*v) keep.push_back(package_verify::sanitize_dir_name(**v));
  std::error_code ec;
  std::vector<fs::path> drop;
  for (const auto& e : fs::directory_iterator(root_ / "slots", ec))
    if (std::find(keep.begin(), keep.end(), e.path().filename().string()) == keep.end()) drop.push_back(e.path());
  for (const auto& p : drop) discard_folder(root_, p);
}

std::optional<OrderedJson> HotUpdateManager::content_pack() const {
  std::lock_guard lock(mutex_);
  return content_pack_;
}

std::optional<OrderedJson> HotUpdateManager::plugin_catalog() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

Result<bool> HotUpdateManager::take_content_pack(OrderedJson pack, std::vector<std::string>& warnings) {
  const std::string version = pack["packVersion"].get<std::string>();
  std::lock_guard lock(mutex_);
  const std::optional<std::string> previous = content_pack_version_ ? content_pack_version_ : state_.content_pack_version;
  if (previous && versions::is_newer(*previous, version))
    return fail(fmt::format("内容包版本 {} 低于已有的 {}，已拒绝", version, *previous));
  const bool changed = previous != version;
  if (auto w = files::atomic_write(content_pack_cache_path(root_), json::pretty(pack)); !w)
    warnings.push_back(fmt::format("写入内容包缓存失败: {}", w.error()));
  content_pack_ = std::move(pack);
  content_pack_version_ = version;
  if (state_.content_pack_version != version) {
    state_.content_pack_version = version;
    if (auto saved = save_locked(); !saved) warnings.push_back(saved.error());
  }
  return changed;
}

Result<void> HotUpdateManager::take_plugin_catalog(OrderedJson catalog, std::vector<std::string>& warnings) {
  const std::string version = catalog["catalogVersion"].get<std::string>();
  std::lock_guard lock(mutex_);
  for (const auto& held : {catalog_ ? std::optional<std::string>((*catalog_)["catalogVersion"].get<std::string>()) : std::nullopt,
                           state_.accepted_catalog_version})
    if (held && versions::is_newer(*held, version))
      return fail(fmt::format("插件目录版本 {} 低于已有的 {}，已拒绝", version, *held));
  if (auto w = files::atomic_write(plugin_catalog_cache_path(root_), json::pretty(catalog)); !w)
    warnings.push_back(fmt::format("写入插件目录缓存失败: {}", w.error()));
  catalog_ = std::move(catalog);
  if (state_.accepted_catalog_version != version) {
    state_.accepted_catalog_version = version;
    if (auto saved = save_locked(); !saved) warnings.push_back(saved.error());
  }
  return {};
}

void HotUpdateManager::record_check(std::uint64_t checked_at, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  last_checked_at_ = checked_at;
  last_error_ = std::move(error);
}
}  // namespace pimbrel::hot_update
