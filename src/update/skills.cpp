#include "update/skills.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/files.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/text.h"
#include "update/package_verify.h"
#include "update/update_fetch.h"
#include "update/versions.h"

namespace pimbrel::skills {
namespace {
using namespace std::chrono_literals;

constexpr std::string_view allowed_permissions[] = {"activity.daily_stats", "pet.snapshot", "pet.meta",
                                                    "storage.local",        "image.export", "pet.reminder"};

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
std::string without_trailing_slash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Strict field readers: `required` fails when absent; a present member of the wrong type (null
// included) always fails.
class Reader {
public:
  Reader(const Json& object, std::string_view where) : o_(object), where_(where) {}
  Result<void> text(std::string_view key, std::string& out, bool required) {
    const Json* v = json::member(o_, key);
    if (!v) return required ? missing(key) : Result<void>{};
    if (!v->is_string()) return wrong(key, "a string");
    out = v->get<std::string>();
    return {};
  }
  Result<void> u32(std::string_view key, std::uint32_t& out, bool required) {
    std::uint64_t wide = out;
    if (auto r = u64(key, wide, required); !r) return r;
    if (wide > 0xffffffffull) return wrong(key, "an unsigned 32-bit number");
    out = static_cast<std::uint32_t>(wide);
    return {};
  }
  Result<void> u64(std::string_view key, std::uint64_t& out, bool required) {
    const Json* v = json::member(o_, key);
    if (!v) return required ? missing(key) : Result<void>{};
    if (!v->is_number_unsigned()) return wrong(key, "an unsigned integer");
    out = v->get<std::uint64_t>();
    return {};
  }
  Result<void> boolean(std::string_view key, bool& out, bool required) {
    const Json* v = json::member(o_, key);
    if (!v) return required ? missing(key) : Result<void>{};
    if (!v->is_boolean()) return wrong(key, "a boolean");
    out = v->get<bool>();
    return {};
  }
  Result<void> number(std::string_view key, double& out) {
    const Json* v = json::member(o_, key);
    if (!v) return {};
    if (!v->is_number()) return wrong(key, "a number");
    out = v->get<double>();
    return {};
  }
  Result<void> texts(std::string_view key, std::vector<std::string>& out, bool required) {
    const Json* v = json::member(o_, key);
    if (!v) return required ? missing(key) : Result<void>{};
    if (!v->is_array()) return wrong(key, "an array of strings");
    for (const Json& e : *v) {
      if (!e.is_string()) return wrong(key, "an array of strings");
      out.push_back(e.get<std::string>());
    }
    return {};
  }
  Result<void> map(std::string_view key, TextMap& out, bool required) {
    const Json* v = json::member(o_, key);
    if (!v) return required ? missing(key) : Result<void>{};
    if (!v->is_object()) return wrong(key, "a map of strings");
    for (const auto& [k, e] : v->items()) {
      if (!e.is_string()) return wrong(key, "a map of strings");
      out[k] = e.get<std::string>();
    }
    return {};
  }
  const Json* object(std::string_view key) { return json::member(o_, key); }
  Error missing(std::string_view key) const { return fail(fmt::format("{}: missing field `{}`", where_, key)); }
  Error wrong(std::string_view key, std::string_view want) const {
    return fail(fmt::format("{}: field `{}` must be {}", where_, key, want));
  }

private:
  const Json& o_;
  std::string where_;
};

#define PIMBREL_TRY(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

Result<WindowSpec> read_window(const Json* v, std::string_view where) {
  WindowSpec w;
  if (!v) return w;
  if (!v->is_object()) return fail(fmt::format("{}: field `window` must be an object", where));
  Reader r(*v, "window");
  PIMBREL_TRY(r.number("width", w.width));
  PIMBREL_TRY(r.number("height", w.height));
  PIMBREL_TRY(r.boolean("resizable", w.resizable, false));
  PIMBREL_TRY(r.number("minWidth", w.min_width));
  PIMBREL_TRY(r.number("minHeight", w.min_height));
  return w;
}

// The fields a registry entry and an installed record share, under the same keys. The index is
// the program's own writing, so there every one of them must be present; an entry needs only
// its identity and digest.
template <class Record>
Result<void> read_shared(Reader& r, Record& s, bool all_required, std::string_view where) {
  PIMBREL_TRY(r.text("id", s.id, true));
  PIMBREL_TRY(r.text("code", s.code, true));
  PIMBREL_TRY(r.text("version", s.version, true));
  PIMBREL_TRY(r.u32("apiVersion", s.api_version, all_required));
  PIMBREL_TRY(r.text("minClientVersion", s.min_client_version, all_required));
  PIMBREL_TRY(r.text("author", s.author, all_required));
  PIMBREL_TRY(r.boolean("official", s.official, all_required));
  PIMBREL_TRY(r.texts("permissions", s.permissions, all_required));
  PIMBREL_TRY(r.map("name", s.name, all_required));
  PIMBREL_TRY(r.map("tagline", s.tagline, all_required));
  PIMBREL_TRY(r.text("sourceUrl", s.source_url, all_required));
  PIMBREL_TRY(r.text("iconSvg", s.icon_svg, all_required));
  PIMBREL_TRY(r.text("packSha256", s.pack_sha256, true));
  auto w = read_window(r.object("window"), where);
  if (!w) return std::unexpected(w.error());
  s.window = *w;
  return {};
}

Result<RegistryEntry> read_entry(const Json& v) {
  if (!v.is_object()) return fail("skills: every entry must be an object");
  RegistryEntry e;
  Reader r(v, "skill");
  PIMBREL_TRY(read_shared(r, e, false, "skill"));
  PIMBREL_TRY(r.text("license", e.license, false));
  PIMBREL_TRY(r.texts("platforms", e.platforms, false));
  PIMBREL_TRY(r.boolean("offlineOnly", e.offline_only, false));
  PIMBREL_TRY(r.map("privacyNote", e.privacy_note, false));
  PIMBREL_TRY(r.text("packFile", e.pack_file, true));
  PIMBREL_TRY(r.u64("packBytes", e.pack_bytes, false));
  return e;
}

Result<InstalledSkill> read_installed(const Json& v) {
  if (!v.is_object()) return fail("skills: every record must be an object");
  InstalledSkill s;
  Reader r(v, "installed skill");
  PIMBREL_TRY(read_shared(r, s, true, "installed skill"));
  PIMBREL_TRY(r.boolean("enabled", s.enabled, true));
  PIMBREL_TRY(r.text("installedSource", s.installed_source, true));
  PIMBREL_TRY(r.u64("installedAt", s.installed_at, true));
  return s;
}

OrderedJson map_json(const TextMap& m) {
  OrderedJson o = OrderedJson::object();
  for (const auto& [k, v] : m) o[k] = v;  // std::map: keys in sorted order
  return o;
}

std::string expected_digest(const RegistryEntry& e) { return text::ascii_lower(text::trim(e.pack_sha256)); }

std::uint64_t system_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::string joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "；";
    out += e;
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Result<std::string> trimmed_key(std::string_view key) {
  std::string_view k = text::trim(key);
  if (k.empty() || k.size() > max_storage_key_bytes) return fail("无效的存储键名");
  return std::string(k);
}

// The pieces of one install that happen before the lock: the checked entry and verified package.
struct Fetched {
  RegistryEntry entry;
  std::string text;
  Package package;
  std::string label;
};

Result<std::pair<RegistryDoc, std::size_t>> fetch_registry(const std::vector<Source>& sources) {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    auto body = update_fetch::http_get_text(without_trailing_slash(s.base) + "/registry.json", 3500, 6000);
    if (!body) {
      errors.push_back(fmt::format("{}: {}", s.label, body.error()));
      continue;
    }
    auto doc = parse_registry(*body);
    if (!doc) {
      errors.push_back(fmt::format("{}: 索引解析失败({})", s.label, doc.error()));
      continue;
    }
    if (doc->schema_version != 1) {
      errors.push_back(fmt::format("{}: 索引版本不兼容", s.label));
      continue;
    }
    return std::pair{std::move(*doc), i};
  }
  return fail(fmt::format("无法连接技能仓库（已尝试官方与腾讯云 CNB 兜底：{}）", joined(errors)));
}

Result<Fetched> download_package(const std::vector<Source>& sources, const RegistryEntry& entry, std::size_t first) {
  std::vector<std::size_t> order{first};
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (i != first) order.push_back(i);
  const std::string digest = expected_digest(entry);
  const std::string pack_file(text::trim(entry.pack_file));
  std::vector<std::string> errors;
  for (std::size_t i : order) {
    const Source& s = sources[i];
    auto failed = [&](std::string detail) { errors.push_back(fmt::format("{}: {}", s.label, detail)); };
    auto body = update_fetch::http_get_text(without_trailing_slash(s.base) + "/" + pack_file, 4000, 10000);
    if (!body) {
      failed(body.error());
      continue;
    }
    if (body->size() > max_pack_bytes) {
      failed("技能包超过 512 KB 安全体积限制");
      continue;
    }
    const std::string actual = package_verify::sha256_hex(*body);
    if (actual != digest) {
      failed(fmt::format("技能包完整性校验失败（SHA-256 不匹配：期望 {}…，实际 {}…）", digest.substr(0, 12), actual.substr(0, 12)));
      continue;
    }
    auto package = parse_package(*body);
    if (!package) {
      failed(fmt::format("技能包 JSON 解析失败: {}", package.error()));
      continue;
    }
    if (package->schema_version != 1) {
      failed("不支持的技能包格式版本");
      continue;
    }
    if (package->id != entry.id || !text::equals_ignore_ascii_case(package->code, entry.code)) {
      failed("技能包内部 ID/技能码与清单不一致");
      continue;
    }
    if (text::trim(package->bundle_html).empty()) {
      failed("技能包内容为空");
      continue;
    }
    return Fetched{entry, std::move(*body), std::move(*package), s.label};
  }
  return fail(fmt::format("下载技能包失败（已尝试官方与 CNB 兜底：{}）", joined(errors)));
}
}  // namespace

bool is_allowed_permission(std::string_view permission) {
  return std::find(std::begin(allowed_permissions), std::end(allowed_permissions), permission) !=
         std::end(allowed_permissions);
}

std::vector<Source> configured_sources() {
  if (const char* env = std::getenv("TOVUNA_SKILL_SOURCES"); env && !text::trim(env).empty()) {
    std::vector<Source> out;
    std::string_view rest = env;
    while (!rest.empty()) {
      auto end = rest.find(';');
      std::string_view item = text::trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      auto eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      out.push_back({std::string(text::trim(item.substr(0, eq))), std::string(text::trim(item.substr(eq + 1)))});
    }
    if (!out.empty()) return out;
  }
  return {{"tovuna.net", "https://api.tovuna.net/tovuna/skills"}, {"releases.tovuna.net", "https://releases.tovuna.net/skills"}};
}

Result<RegistryDoc> parse_registry(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  RegistryDoc doc;
  Reader r(*parsed, "registry");
  PIMBREL_TRY(r.u32("schemaVersion", doc.schema_version, true));
  if (const Json* list = r.object("skills")) {
    if (!list->is_array()) return r.wrong("skills", "an array");
    for (const Json& v : *list) {
      auto e = read_entry(v);
      if (!e) return std::unexpected(e.error());
      doc.skills.push_back(std::move(*e));
    }
  }
  return doc;
}

Result<Package> parse_package(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  Package p;
  Reader r(*parsed, "package");
  PIMBREL_TRY(r.u32("schemaVersion", p.schema_version, true));
  PIMBREL_TRY(r.text("id", p.id, true));
  PIMBREL_TRY(r.text("code", p.code, true));
  PIMBREL_TRY(r.text("version", p.version, true));
  PIMBREL_TRY(r.u32("apiVersion", p.api_version, true));
  PIMBREL_TRY(r.text("minClientVersion", p.min_client_version, true));
  const Json* manifest = r.object("manifest");
  if (!manifest) return r.missing("manifest");
  p.manifest = *manifest;
  PIMBREL_TRY(r.text("bundleHtml", p.bundle_html, true));
  return p;
}

Result<Index> parse_index(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return std::unexpected(parsed.error());
  Index index;
  index.schema_version = 1;
  Reader r(*parsed, "index");
  PIMBREL_TRY(r.u32("schemaVersion", index.schema_version, false));
  if (const Json* list = r.object("skills")) {
    if (!list->is_array()) return r.wrong("skills", "an array");
    for (const Json& v : *list) {
      auto s = read_installed(v);
      if (!s) return std::unexpected(s.error());
      index.skills.push_back(std::move(*s));
    }
  }
  return index;
}

OrderedJson to_json(const WindowSpec& w) {
  return OrderedJson{{"width", w.width}, {"height", w.height}, {"resizable", w.resizable},
                     {"minWidth", w.min_width}, {"minHeight", w.min_height}};
}

OrderedJson to_json(const InstalledSkill& s) {
  OrderedJson o;
  o["id"] = s.id;
  o["code"] = s.code;
  o["version"] = s.version;
  o["apiVersion"] = s.api_version;
  o["minClientVersion"] = s.min_client_version;
  o["author"] = s.author;
  o["official"] = s.official;
  o["enabled"] = s.enabled;
  o["permissions"] = s.permissions;
  o["name"] = map_json(s.name);
  o["tagline"] = map_json(s.tagline);
  o["sourceUrl"] = s.source_url;
  o["iconSvg"] = s.icon_svg;
  o["packSha256"] = s.pack_sha256;
  o["installedSource"] = s.installed_source;
  o["installedAt"] = s.installed_at;
  o["window"] = to_json(s.window);
  return o;
}

OrderedJson to_json(const Package& p) {
  OrderedJson o;
  o["schemaVersion"] = p.schema_version;
  o["id"] = p.id;
  o["code"] = p.code;
  o["version"] = p.version;
  o["apiVersion"] = p.api_version;
  o["minClientVersion"] = p.min_client_version;
  o["manifest"] = OrderedJson::parse(p.manifest.dump());
  o["bundleHtml"] = p.bundle_html;
  return o;
}

OrderedJson to_json(const std::vector<InstalledSkill>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

OrderedJson to_json(const InstallResult& r) {
  return OrderedJson{{"skill", to_json(r.skill)}, {"updated", r.updated}, {"mirrorUsed", r.mirror_used},
                     {"installed", to_json(r.installed)}};
}

Result<std::string> normalize_skill_code(std::string_view pasted) {
  constexpr std::string_view stray[] = {"\t", "\n", "\r", " ", "\"", "'", "`", "「", "」", "【", "】"};
  std::string_view t = text::trim(pasted);
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view s : stray) {
      if (t.starts_with(s)) t.remove_prefix(s.size()), cut = true;
      if (t.ends_with(s)) t.remove_suffix(s.size()), cut = true;
    }
  }
  std::string code(t);
  if (auto p = ascii_upper(t).find("ZQT-"); p != std::string::npos) {
    std::size_t end = p;
    while (end < t.size() && is_code_char(t[end])) ++end;
    code = std::string(t.substr(p, end - p));
  }
  code = ascii_upper(code);
  if (!code.starts_with("ZQT-") || code.size() < 7 || code.size() > 40)
    return fail("无效的技能码，请粘贴以 ZQT- 开头的技能码（例如 ZQT-DAILY-STATS）");
  return code;
}

std::string sanitize_skill_id(std::string_view text) {
  std::string out;
  for (char c : text::trim(text)) {
    if (out.size() == 64) break;
    if (is_code_char(c)) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

Result<void> check_skill_entry(const RegistryEntry& e) {
  if (e.api_version > 1)
    return fail(fmt::format("该技能需要新版技能引擎（API v{}），请先更新 Pimbrel 至 v{} 及以上版本", e.api_version, e.min_client_version));
  if (versions::parse_version_loose(identity::version) < versions::parse_version_loose(e.min_client_version))
    return fail(fmt::format("该技能需要 Pimbrel v{} 及以上版本（当前 v{}），请先检查更新", e.min_client_version, identity::version));
  if (!e.platforms.empty() && std::none_of(e.platforms.begin(), e.platforms.end(), [](const std::string& p) {
        return text::equals_ignore_ascii_case(p, platform_name);
      }))
    return fail(fmt::format("该技能暂不支持当前操作系统 ({})", platform_name));
  for (const auto& p : e.permissions)
    if (!is_allowed_permission(p)) return fail(fmt::format("技能声明了不受支持的权限: {}", p));
  std::string_view pack = text::trim(e.pack_file);
  if (pack.empty() || pack.find("..") != std::string_view::npos || pack.starts_with('/') ||
      pack.find('\\') != std::string_view::npos)
    return fail("技能包路径不合法");
  const std::string digest = expected_digest(e);
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return fail("技能清单缺少有效的 SHA-256 校验值");
  return {};
}

Result<const RegistryEntry*> find_registry_entry(const RegistryDoc& doc, std::string_view code) {
  for (const auto& e : doc.skills)
    if (text::equals_ignore_ascii_case(e.code, code)) return &e;
  return fail(fmt::format("未找到技能码 {}，请确认已复制完整官方技能码", code));
}

bool need_activity_stats(const std::vector<InstalledSkill>& skills) {
  return std::any_of(skills.begin(), skills.end(),
                     [](const InstalledSkill& s) { return s.enabled && contains(s.permissions, daily_stats_permission); });
}

Store::Store(fs::path skills_dir, std::vector<Source> sources, TrackingFn set_tracking, ClockFn clock)
    : dir_(std::move(skills_dir)), sources_(std::move(sources)), set_tracking_(std::move(set_tracking)),
      clock_(clock ? std::move(clock) : ClockFn(&system_now)) {}

fs::path Store::pack_path(std::string_view id) const { return dir_ / "packs" / (sanitize_skill_id(id) + ".zqskill.json"); }
fs::path Store::storage_path(std::string_view id) const { return dir_ / "storage" / (sanitize_skill_id(id) + ".json"); }

Store::Loaded Store::load_locked() {
  Loaded out;
  auto bytes = files::read_capped(index_path(), 16u << 20);
  if (!bytes) {
    out.damaged = true;
    return out;
  }
  if (!*bytes) return out;
  auto index = parse_index(**bytes);
  if (!index) {
    out.damaged = true;
    return out;
  }
  out.index = std::move(*index);
  return out;
}

Result<void> Store::write_locked(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("无法创建技能目录: {}", ec.message()));
  auto written = files::atomic_write(path, bytes, {.keep_backup = false, .create_parent = false});
  if (!written) {
    const bool renaming = written.error().starts_with("rename");
    return fail(fmt::format("{}: {}", renaming ? "写入技能文件失败" : "写入技能临时文件失败", written.error()));
  }
  return {};
}

Result<void> Store::save_locked(const Loaded& loaded) {
  // What could not be read may still be the user's only record of their skills.
  if (loaded.damaged) files::keep_aside(index_path(), "skills");
  OrderedJson doc{{"schemaVersion", loaded.index.schema_version}, {"skills", to_json(loaded.index.skills)}};
  return write_locked(index_path(), json::pretty(doc));
}

void Store::track(const std::vector<InstalledSkill>& skills) {
  if (set_tracking_) set_tracking_(need_activity_stats(skills));
}

std::vector<InstalledSkill> Store::list() {
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  return load_locked().index.skills;
}

void Store::apply_tracking() {
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  track(load_locked().index.skills);
}

Result<InstallResult> Store::install(std::string_view pasted_code) {
  auto code = normalize_skill_code(pasted_code);
  if (!code) return std::unexpected(code.error());
  auto registry = fetch_registry(sources_);
  if (!registry) return std::unexpected(registry.error());
  auto found = find_registry_entry(registry->first, *code);
  if (!found) return std::unexpected(found.error());
  const RegistryEntry& entry = **found;
  if (auto ok = check_skill_entry(entry); !ok) return std::unexpected(ok.error());
  auto fetched = download_package(sources_, entry, registry->second);
  if (!fetched) return std::unexpected(fetched.error());

  const std::string id = sanitize_skill_id(entry.id);
  if (id.empty()) return fail("技能 ID 无效");
  const std::string upper_code = ascii_upper(entry.code);

  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  Loaded loaded = load_locked();
  auto& skills = loaded.index.skills;
  auto old = std::find_if(skills.begin(), skills.end(), [&](const InstalledSkill& s) { return s.id == id; });
  // Two registry ids that fold to one id must not share one record, package and storage.
  if (old != skills.end() && !text::equals_ignore_ascii_case(old->code, upper_code)) return fail("技能 ID 与已安装技能冲突");
  if (auto ok = write_locked(pack_path(id), fetched->text); !ok) return std::unexpected(ok.error());

  InstalledSkill record;
  record.id = id;
  record.code = upper_code;
  record.version = entry.version;
  record.api_version = entry.api_version;
  record.min_client_version = entry.min_client_version;
  record.author = entry.author;
  record.official = entry.official;
  record.enabled = old != skills.end() ? old->enabled : true;
  record.permissions = entry.permissions;
  record.name = entry.name;
  record.tagline = entry.tagline;
  record.source_url = entry.source_url;
  record.icon_svg = entry.icon_svg;
  record.pack_sha256 = expected_digest(entry);
  record.installed_source = fetched->label;
  record.installed_at = clock_();
  record.window = entry.window;
  const bool updated = old != skills.end();
  if (updated) *old = record;
  else skills.push_back(record);
  if (auto ok = save_locked(loaded); !ok) return std::unexpected(ok.error());
  track(skills);
  return InstallResult{record, updated, fetched->label, skills};
}

Result<std::vector<InstalledSkill>> Store::set_enabled(std::string_view id_text, bool enabled) {
  const std::string id = sanitize_skill_id(id_text);
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  Loaded loaded = load_locked();
  auto& skills = loaded.index.skills;
  auto it = std::find_if(skills.begin(), skills.end(), [&](const InstalledSkill& s) { return s.id == id; });
  if (id.empty() || it == skills.end()) return fail("未找到指定技能");
  it->enabled = enabled;
  if (auto ok = save_locked(loaded); !ok) return std::unexpected(ok.error());
  track(skills);
  if (!enabled && running_ && running_->id == id) running_.reset();
  return skills;
}

Result<std::vector<InstalledSkill>> Store::uninstall(std::string_view id_text) {
  const std::string id = sanitize_skill_id(id_text);
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  Loaded loaded = load_locked();
  auto& skills = loaded.index.skills;
  std::erase_if(skills, [&](const InstalledSkill& s) { return s.id == id; });
  if (auto ok = save_locked(loaded); !ok) return std::unexpected(ok.error());
  if (!id.empty()) {
    std::error_code ec;
    fs::remove(pack_path(id), ec);
    fs::remove(storage_path(id), ec);
  }
  track(skills);
  if (running_ && running_->id == id) running_.reset();
  return skills;
}

Result<Package> Store::load_package(std::string_view id_text) {
  const std::string id = sanitize_skill_id(id_text);
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  Loaded loaded = load_locked();
  auto& skills = loaded.index.skills;
  auto it = std::find_if(skills.begin(), skills.end(), [&](const InstalledSkill& s) { return s.id == id; });
  if (id.empty() || it == skills.end()) return fail("技能未安装");
  if (!it->enabled) return fail("技能已停用");
  auto bytes = files::read_capped(pack_path(id), max_pack_bytes);
  if (!bytes) return fail(fmt::format("读取本地技能包失败: {}", bytes.error()));
  if (!*bytes) return fail(fmt::format("读取本地技能包失败: {}", "文件不存在"));
  if (package_verify::sha256_hex(**bytes) != it->pack_sha256) return fail("本地技能包已被修改或损坏，请重新安装");
  auto package = parse_package(**bytes);
  if (!package) return fail(fmt::format("解析本地技能包失败: {}", package.error()));
  // The skill runs with what both the install record and its own manifest name.
  Running running{id, {}};
  const Json* declared = package->manifest.is_object() ? json::member(package->manifest, "permissions") : nullptr;
  for (const auto& p : it->permissions) {
    bool in_manifest = declared && declared->is_array() &&
                       std::any_of(declared->begin(), declared->end(), [&](const Json& d) { return d.is_string() && d.get<std::string>() == p; });
    if (in_manifest && !contains(running.permissions, p)) running.permissions.push_back(p);
  }
  running_ = std::move(running);
  return std::move(*package);
}

std::optional<InstalledSkill> Store::find_installed(std::string_view id_text) {
  const std::string id = sanitize_skill_id(id_text);
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  files::FileLock flock(index_path());
  Loaded loaded = load_locked();
  for (auto& s : loaded.index.skills)
    if (s.id == id) return std::move(s);
  return std::nullopt;
}

void Store::forget_running() {
  std::lock_guard lock(mutex_);
  running_.reset();
}

std::optional<Store::Running> Store::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

Result<void> Store::check_running(std::string_view id, std::string_view permission) const {
  std::lock_guard lock(mutex_);
  if (!running_ || running_->id != sanitize_skill_id(id)) return fail("技能未在技能窗口中运行");
  if (!contains(running_->permissions, permission)) return fail(fmt::format("技能未声明权限: {}", permission));
  return {};
}

Result<void> Store::check_running(std::string_view permission) const {
  std::optional<Running> now = running();
  if (!now) return fail("技能未在技能窗口中运行");
  return check_running(now->id, permission);
}

namespace {
// A missing, unreadable, oversized or non-object file reads as the empty object; `damaged` says
// whether a file was there that did not read.
Json read_storage(const fs::path& path, bool& damaged) {
  damaged = false;
  auto bytes = files::read_capped(path, max_storage_bytes);
  if (!bytes) {
    damaged = fs::exists(path);
    return Json::object();
  }
  if (!*bytes) return Json::object();
  auto parsed = json::parse_object(**bytes);
  if (!parsed) {
    damaged = true;
    return Json::object();
  }
  return std::move(*parsed);
}
}  // namespace

Result<Json> Store::storage_get(std::string_view id_text, std::string_view key_text) {
  const std::string id = sanitize_skill_id(id_text);
  auto key = trimmed_key(key_text);
  if (!key) return std::unexpected(key.error());
  if (id.empty()) return fail("技能 ID 无效");
  std::lock_guard lock(mutex_);
  bool damaged = false;
  Json object = read_storage(storage_path(id), damaged);
  auto it = object.find(*key);
  return it == object.end() ? Json() : *it;
}

Result<void> Store::storage_set(std::string_view id_text, std::string_view key_text, const Json& value) {
  const std::string id = sanitize_skill_id(id_text);
  auto key = trimmed_key(key_text);
  if (!key) return std::unexpected(key.error());
  if (id.empty()) return fail("技能 ID 无效");
  std::lock_guard lock(mutex_);
  const fs::path path = storage_path(id);
  bool damaged = false;
  Json object = read_storage(path, damaged);
  if (value.is_null()) object.erase(*key);
  else object[*key] = value;
  std::string text;
  try {
    text = json::compact(object);
  } catch (const std::exception& e) {
    return fail(fmt::format("序列化技能配置失败: {}", e.what()));
  }
  if (text.size() > max_storage_bytes) return fail("技能本地存储超出 64 KB 上限");
  if (damaged) files::keep_aside(path, "skills");
  return write_locked(path, text);
}
}  // namespace pimbrel::skills
