#include "update/plugin_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/files.h"
#include "core/path_guard.h"
#include "core/text.h"
#include "update/sealed_folder.h"
#include "update/package_verify.h"
#include "update/plugin_kv.h"

namespace pimbrel::hot_update {
namespace {
// An id as a folder or file name: it must already be in the checked form (no blanks to trim).
bool is_checked_id(std::string_view id) {
  auto checked = plugin_kv::validate_plugin_id(id);
  return checked && *checked == id;
}

std::string entry_prefix(std::string_view id) { return fmt::format("/plugins/{}/", id); }

// The entry inside the plugin's folder that a record names, when it names one safely.
std::optional<std::string> record_entry(const InstalledOtaPlugin& record) {
  const std::string prefix = entry_prefix(record.id);
  if (!record.entry_path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(record.entry_path).substr(prefix.size());
  auto clean = path_guard::check_safe_relative_path(rest);
  if (!clean || clean->empty() || *clean != rest) return std::nullopt;
  return *clean;
}

Result<std::string> text_member(const Json& object, const char* key) {
  const Json* v = json::member(object, key);
  if (!v) return fail(fmt::format("missing member \"{}\"", key));
  if (!v->is_string()) return fail(fmt::format("member \"{}\" is not a string", key));
  return v->get<std::string>();
}

Result<std::uint64_t> unsigned_member(const Json& object, const char* key) {
  const Json* v = json::member(object, key);
  if (!v) return fail(fmt::format("missing member \"{}\"", key));
  if (!v->is_number_unsigned()) return fail(fmt::format("member \"{}\" is not an unsigned integer", key));
  return v->get<std::uint64_t>();
}

Result<InstalledOtaPlugin> record_from_json(const std::string& key, const Json& value) {
  if (!value.is_object()) return fail(fmt::format("installedOta: \"{}\" is not an object", key));
  InstalledOtaPlugin r;
  for (auto [name, out] : {std::pair{"id", &r.id}, std::pair{"version", &r.version}, std::pair{"entryPath", &r.entry_path}}) {
    auto t = text_member(value, name);
    if (!t) return fail(fmt::format("installedOta: {}", t.error()));
    *out = std::move(*t);
  }
  for (auto [name, out] : {std::pair{"installedAt", &r.installed_at}, std::pair{"sizeBytes", &r.size_bytes}}) {
    auto n = unsigned_member(value, name);
    if (!n) return fail(fmt::format("installedOta: {}", n.error()));
    *out = *n;
  }
  if (r.id != key) return fail(fmt::format("installedOta: \"{}\" holds the record of \"{}\"", key, r.id));
  if (!record_entry(r)) return fail(fmt::format("installedOta: \"{}\" has an entry outside its folder", key));
  return r;
}

}  // namespace

Result<PluginRegistryState> registry_from_json(std::string_view text) {
  if (!text::is_valid_utf8(json::skip_bom(text))) return fail("registry is not UTF-8");
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  PluginRegistryState s;
  if (const Json* enabled = json::member(*doc, "enabled")) {
    if (!enabled->is_array()) return fail("member \"enabled\" is not an array");
    for (const auto& id : *enabled) {
      if (!id.is_string() || !is_checked_id(id.get<std::string>())) return fail("enabled: not a plugin id");
      if (std::find(s.enabled.begin(), s.enabled.end(), id.get<std::string>()) == s.enabled.end())
        s.enabled.push_back(id.get<std::string>());
    }
  }
  if (const Json* installed = json::member(*doc, "installedOta")) {
    if (!installed->is_object()) return fail("member \"installedOta\" is not an object");
    for (const auto& [key, value] : installed->items()) {
      if (!is_checked_id(key)) return fail("installedOta: not a plugin id");
      auto record = record_from_json(key, value);
      if (!record) return fail(record.error());
      s.installed_ota.emplace(key, std::move(*record));
    }
  }
  if (const Json* faulted = json::member(*doc, "faulted")) {
    if (!faulted->is_object()) return fail("member \"faulted\" is not an object");
    for (const auto& [key, value] : faulted->items()) {
      if (!is_checked_id(key)) return fail("faulted: not a plugin id");
      if (!value.is_string()) return fail("faulted: a reason is not a string");
      s.faulted.emplace(key, value.get<std::string>());
    }
  }
  return s;
}

OrderedJson to_json(const InstalledOtaPlugin& r) {
  OrderedJson o;
  o["id"] = r.id;
  o["version"] = r.version;
  o["entryPath"] = r.entry_path;
  o["installedAt"] = r.installed_at;
  o["sizeBytes"] = r.size_bytes;
  return o;
}

OrderedJson to_json(const PluginRegistryState& s) {
  OrderedJson o;
  o["enabled"] = s.enabled;
  o["installedOta"] = OrderedJson::object();
  for (const auto& [id, r] : s.installed_ota) o["installedOta"][id] = to_json(r);
  o["faulted"] = OrderedJson::object();
  for (const auto& [id, reason] : s.faulted) o["faulted"][id] = reason;
  return o;
}

PluginCatalogItem catalog_item_from_written(const OrderedJson& item) {
  PluginCatalogItem c;
  auto text = [&](const char* key) { return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : std::string(); };
  c.id = text("id");
  c.version = text("version");
  c.min_native_version = text("minNativeVersion");
  if (item.contains("maxNativeVersion") && item["maxNativeVersion"].is_string()) c.max_native_version = text("maxNativeVersion");
  c.delivery = text("delivery");
  c.entry_path = text("entryPath");
  c.tar_gz_url = text("tarGzUrl");
  if (item.contains("fallbackUrls") && item["fallbackUrls"].is_array())
    for (const auto& u : item["fallbackUrls"])
      if (u.is_string()) c.fallback_urls.push_back(u.get<std::string>());
  c.sha256 = text("sha256");
  if (item.contains("sizeBytes") && item["sizeBytes"].is_number_unsigned()) c.size_bytes = item["sizeBytes"].get<std::uint64_t>();
  c.signature_hex = text("signatureHex");
  return c;
}

fs::path plugin_registry_path(const fs::path& root) { return root / "plugins-state.json"; }
fs::path plugin_install_dir(const fs::path& root, std::string_view id, std::string_view version) {
  return root / "plugins" / std::string(id) / package_verify::sanitize_dir_name(version);
}
fs::path plugin_staging_dir(const fs::path& root, std::string_view id, std::string_view version) {
  return root / "plugins-staging" / std::string(id) / package_verify::sanitize_dir_name(version);
}

Result<void> save_plugin_registry(const fs::path& root, const PluginRegistryState& registry) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(fmt::format("创建插件状态目录失败: {}", ec.message()));
  auto written = files::atomic_write(plugin_registry_path(root), json::pretty(to_json(registry)), {.create_parent = false});
  if (!written)
    return fail(fmt::format("{}: {}", written.error().starts_with("rename") ? "原子提交插件状态失败" : "写入插件状态失败",
                            written.error()));
  return {};
}

std::map<std::string, fs::path> collect_served_plugin_dirs(const fs::path& root, const PluginRegistryState& registry,
                                                           bool ota_allowed) {
  std::map<std::string, fs::path> out;
  if (!ota_allowed) return out;
  for (const auto& id : registry.enabled) {
    if (registry.faulted.contains(id)) continue;
    auto it = registry.installed_ota.find(id);
    if (it == registry.installed_ota.end() || !version_names_folder(it->second.version)) continue;
    auto entry = record_entry(it->second);
    if (!entry) continue;
    const fs::path folder = plugin_install_dir(root, id, it->second.version);
    if (check_sealed(folder, *entry, false)) out.emplace(id, folder);
  }
  return out;
}

Result<std::string> resolve_plugin_entry(std::string_view id, std::string_view entry_path) {
  std::string_view entry = text::trim(entry_path);
  if (entry.empty()) return std::string(default_plugin_entry);
  const std::string prefix = entry_prefix(id);
  if (entry.starts_with(prefix)) {
    entry.remove_prefix(prefix.size());
  } else {
    while (entry.starts_with('/')) entry.remove_prefix(1);
  }
  auto clean = path_guard::check_safe_relative_path(entry);
  if (!clean) return fail(clean.error());
  if (clean->empty()) return fail(fmt::format("插件包缺少入口文件: {}", entry));
  return *clean;
}

Result<InstalledOtaPlugin> install_plugin_archive(const fs::path& root, const PluginCatalogItem& item,
                                                  std::string_view archive, std::uint64_t now_seconds) {
  if (archive.size() > package_verify::plugin_max_packed) return fail("插件压缩包超过 4 MiB 安全上限");
  if (archive.size() != item.size_bytes)
    return fail(fmt::format("插件压缩包大小与目录不符: {} ≠ {}", archive.size(), item.size_bytes));
  if (!package_verify::sha256_matches(archive, item.sha256)) return fail("插件压缩包 SHA-256 校验未通过");
  if (auto sig = package_verify::verify_ed25519_signature(archive, item.signature_hex); !sig) return fail(sig.error());
  if (!is_checked_id(item.id)) return fail(fmt::format("非法插件 ID: {}", item.id));
  if (!version_names_folder(item.version)) return fail(fmt::format("插件版本号不能用作目录名: {}", item.version));

  const fs::path staging = plugin_staging_dir(root, item.id, item.version);
  auto unpacked = package_verify::extract_tar_gz(archive, staging, package_verify::plugin_max_packed,
                                                 package_verify::plugin_max_unpacked);
  if (!unpacked) return fail(unpacked.error());
  auto entry = resolve_plugin_entry(item.id, item.entry_path);
  if (!entry) return fail(entry.error());
  const std::string shown(text::trim(item.entry_path).empty() ? default_plugin_entry : text::trim(item.entry_path));
  std::error_code ec;
  const auto status = fs::symlink_status(staging / *entry, ec);
  if (!fs::exists(status)) return fail(fmt::format("插件包缺少入口文件: {}", shown));
  if (!fs::is_regular_file(status) || fs::file_size(staging / *entry, ec) == 0 || ec)
    return fail(fmt::format("插件入口文件为空: {}", shown));
  if (auto sealed = seal_folder(staging); !sealed) return fail(sealed.error());

  const fs::path target = plugin_install_dir(root, item.id, item.version);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(fmt::format("创建插件目录失败: {}", ec.message()));
  discard_folder(root, target);
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return fail(fmt::format("提交插件安装目录失败: {}", std::strerror(errno)));
  fsync_folder(target.parent_path());

  InstalledOtaPlugin record;
  record.id = item.id;
  record.version = item.version;
  std::string generic = *entry;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  record.entry_path = entry_prefix(item.id) + generic;
  record.installed_at = now_seconds;
  record.size_bytes = archive.size();
  return record;
}
}  // namespace pimbrel::hot_update
