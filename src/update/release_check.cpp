#include "update/release_check.h"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/files.h"
#include "core/http_client.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "process/handoff.h"
#include "process/shell_open.h"
#include "update/release_notes.h"
#include "update/signed_document.h"

#ifndef PIMBREL_RELEASE_HOST
#define PIMBREL_RELEASE_HOST ""
#endif
#ifndef PIMBREL_RELEASE_MIRROR_HOST
#define PIMBREL_RELEASE_MIRROR_HOST ""
#endif
#ifndef PIMBREL_RELEASE_BACKUP_HOST
#define PIMBREL_RELEASE_BACKUP_HOST ""
#endif
#ifndef PIMBREL_RELEASE_REPOSITORY_DOCUMENT
#define PIMBREL_RELEASE_REPOSITORY_DOCUMENT ""
#endif
#ifndef PIMBREL_RELEASE_PAGE_PREFIXES
#define PIMBREL_RELEASE_PAGE_PREFIXES ""
#endif
#ifndef PIMBREL_RELEASE_REPOSITORY_URL
#define PIMBREL_RELEASE_REPOSITORY_URL ""
#endif

namespace pimbrel::release_check {
namespace hc = http_client;
using namespace std::chrono_literals;

namespace {
std::string configured(const char* env, const char* built) {
  if (const char* v = std::getenv(env); v && !text::trim(v).empty()) return std::string(text::trim(v));
  return built;
}

std::string strip_v(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return std::string(s);
}

bool is_newer_than_native(std::string_view version) {
  return hc::parse_version_triplet(version) > hc::parse_version_triplet(identity::version);
}

std::string official_root(const Sources& s) { return "https://" + s.official_host + "/"; }

Result<std::optional<std::string>> opt_text(const Json& o, const char* key) {
  const Json* v = json::member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return fail(fmt::format("{} 不是文本", key));
  return v->get<std::string>();
}

Result<std::vector<std::string>> text_list(const Json& o, const char* key) {
  std::vector<std::string> out;
  const Json* v = json::member(o, key);
  if (!v) return out;
  if (!v->is_array()) return fail(fmt::format("{} 不是列表", key));
  for (const auto& e : *v) {
    if (!e.is_string()) return fail(fmt::format("{} 含有非文本项", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

hc::Timeouts source_timeouts(int resolve, int connect, int receive) {
  return {std::chrono::milliseconds(resolve + connect), std::chrono::milliseconds(receive), 0ms};
}
}  // namespace

OrderedJson to_json(const UpdateInfo& i) {
  auto opt = [](const auto& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  OrderedJson j;
  j["currentVersion"] = i.current_version;
  j["latestVersion"] = i.latest_version;
  j["hasUpdate"] = i.has_update;
  j["releaseUrl"] = i.release_url;
  j["changelogUrl"] = i.changelog_url;
  j["assetName"] = opt(i.asset_name);
  j["downloadUrl"] = opt(i.download_url);
  j["downloadUrls"] = i.download_urls;
  j["assetSha256"] = opt(i.asset_sha256);
  j["assetSize"] = opt(i.asset_size);
  j["installKind"] = i.install_kind;
  j["notesSummary"] = i.notes_summary;
  j["releaseNotes"] = i.release_notes;
  return j;
}

Result<UpdateInfo> update_info_from_json(const Json& v) {
  if (!v.is_object()) return fail("更新信息不是对象");
  UpdateInfo i;
  auto req_text = [&](const char* key, std::string& out) -> Result<void> {
    const Json* m = json::member(v, key);
    if (!m || !m->is_string()) return fail(fmt::format("更新信息缺少 {}", key));
    out = m->get<std::string>();
    return {};
  };
  for (auto [key, out] : {std::pair{"currentVersion", &i.current_version}, {"latestVersion", &i.latest_version},
                          {"releaseUrl", &i.release_url}, {"installKind", &i.install_kind},
                          {"notesSummary", &i.notes_summary}})
    if (auto r = req_text(key, *out); !r) return fail(r.error());
  const Json* has = json::member(v, "hasUpdate");
  if (!has || !has->is_boolean()) return fail("更新信息缺少 hasUpdate");
  i.has_update = has->get<bool>();
  auto changelog = opt_text(v, "changelogUrl");
  auto name = opt_text(v, "assetName");
  auto url = opt_text(v, "downloadUrl");
  auto sha = opt_text(v, "assetSha256");
  auto urls = text_list(v, "downloadUrls");
  auto notes = text_list(v, "releaseNotes");
  for (const auto* r : {&changelog, &name, &url, &sha})
    if (!*r) return fail(r->error());
  if (!urls) return fail(urls.error());
  if (!notes) return fail(notes.error());
  i.changelog_url = changelog->value_or("");
  i.asset_name = *name;
  i.download_url = *url;
  i.asset_sha256 = *sha;
  i.download_urls = std::move(*urls);
  i.release_notes = std::move(*notes);
  if (const Json* size = json::member(v, "assetSize"); size && !size->is_null()) {
    if (!size->is_number_unsigned()) return fail("assetSize 不是非负整数");
    i.asset_size = size->get<std::uint64_t>();
  }
  return i;
}

Result<Release> read_release(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return fail(parsed.error());
  const Json& o = *parsed;
  Release r;
  const Json* tag = json::member(o, "tag_name");
  if (!tag || !tag->is_string()) return fail("tag_name 缺失");
  r.tag_name = tag->get<std::string>();
  auto html = opt_text(o, "html_url");
  auto changelog = opt_text(o, "changelog_url");
  auto body = opt_text(o, "body");
  auto highlights = text_list(o, "highlights");
  for (const auto* x : {&html, &changelog, &body})
    if (!*x) return fail(x->error());
  if (!highlights) return fail(highlights.error());
  r.html_url = *html;
  r.changelog_url = *changelog;
  r.body = *body;
  r.highlights = std::move(*highlights);
  if (const Json* assets = json::member(o, "assets")) {
    if (!assets->is_array()) return fail("assets 不是列表");
    for (const auto& a : *assets) {
      if (!a.is_object()) return fail("asset 不是对象");
      ReleaseAsset asset;
      const Json* name = json::member(a, "name");
      const Json* url = json::member(a, "browser_download_url");
      if (!name || !name->is_string() || !url || !url->is_string()) return fail("asset 缺少 name 或 browser_download_url");
      asset.name = name->get<std::string>();
      asset.browser_download_url = url->get<std::string>();
      auto mirrors = text_list(a, "mirror_urls");
      auto digest = opt_text(a, "digest");
      if (!mirrors) return fail(mirrors.error());
      if (!digest) return fail(digest.error());
      asset.mirror_urls = std::move(*mirrors);
      asset.digest = *digest;
      if (const Json* size = json::member(a, "size"); size && !size->is_null()) {
        if (!size->is_number_unsigned()) return fail("size 不是非负整数");
        asset.size = size->get<std::uint64_t>();
      }
      r.assets.push_back(std::move(asset));
    }
  }
  return r;
}

std::string client_user_agent() { return fmt::format("Pimbrel/{} (linux)", identity::version); }

Sources Sources::configured() {
  return {
      release_check::configured("TOVUNA_RELEASE_HOST", PIMBREL_RELEASE_HOST),
      release_check::configured("TOVUNA_RELEASE_MIRROR_HOST", PIMBREL_RELEASE_MIRROR_HOST),
      release_check::configured("TOVUNA_RELEASE_BACKUP_HOST", PIMBREL_RELEASE_BACKUP_HOST),
      release_check::configured("TOVUNA_RELEASE_REPOSITORY_DOCUMENT", PIMBREL_RELEASE_REPOSITORY_DOCUMENT),
      PIMBREL_RELEASE_REPOSITORY_URL,
  };
}

std::string release_page_for(std::string_view url, const Sources& sources) {
  const std::string fallback = sources.repository_url + "/releases/latest";
  std::string_view t = text::trim(url);
  if (!shell_open::url_allowed(t)) return fallback;
  std::string_view prefixes = PIMBREL_RELEASE_PAGE_PREFIXES;
  while (!prefixes.empty()) {
    auto bar = prefixes.find('|');
    std::string_view p = prefixes.substr(0, bar);
    prefixes = bar == std::string_view::npos ? std::string_view{} : prefixes.substr(bar + 1);
    if (!p.empty() && t.starts_with(p)) return std::string(t);
  }
  return fallback;
}

std::string download_label(std::string_view url, const Sources& s) {
  auto on = [&](const std::string& host) { return !host.empty() && url.starts_with("https://" + host + "/"); };
  if (on(s.mirror_host)) return "国内加速镜像 (CNB)";
  if (on(s.official_host)) return "官方主线路";
  if (url.starts_with("https://github.com/")) return "GitHub 备用源";
  return "备用加速镜像";
}

std::string install_kind_of(const fs::path& exe) {
  if (exe.empty() || !exe.has_parent_path()) return std::string(kind_system);
  fs::path folder = handoff::program_folder_of(exe);
  std::error_code ec;
  if (!fs::is_regular_file(folder / portable_marker, ec)) return std::string(kind_system);
  fs::path parent = folder.parent_path();
  if (parent.empty() || ::access(parent.c_str(), W_OK) != 0) return std::string(kind_system);
  return std::string(kind_portable);
}

std::string package_suffix() {
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "";
  if (arch == "x86_64") arch = "x64";
  else if (arch == "aarch64") arch = "arm64";
  return "-linux-" + arch + ".tar.gz";
}

void push_download_url(std::vector<std::string>& list, std::string_view url) {
  std::string_view t = text::trim(url);
  if (!shell_open::url_allowed(t)) return;
  for (const auto& have : list)
    if (have == t) return;
  list.emplace_back(t);
}

std::string release_tag_path(std::string_view version) {
  std::string v = strip_v(version);
  return v.empty() ? "" : "v" + v;
}

std::vector<std::string> update_host_urls(const Sources& s, std::string_view version, std::string_view asset) {
  std::string tag = release_tag_path(version);
  std::string name(text::trim(asset));
  if (tag.empty() || name.empty()) return {};
  return {fmt::format("https://{}/tovuna/releases/{}/{}", s.backup_host, tag, name),
          fmt::format("https://{}/releases/{}/{}", s.official_host, tag, name)};
}

std::optional<std::string> normalise_digest(const std::optional<std::string>& digest) {
  if (!digest) return std::nullopt;
  std::string_view d = text::trim(*digest);
  if (d.starts_with("sha256:")) d.remove_prefix(7);
  std::string out = text::ascii_lower(text::trim(d));
  if (out.size() != 64) return std::nullopt;
  for (char c : out)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return out;
}

UpdateInfo build_update_info(const Release& release, std::string_view kind, const Sources& sources) {
  UpdateInfo i;
  i.current_version = std::string(identity::version);
  i.latest_version = strip_v(release.tag_name);
  i.has_update = is_newer_than_native(i.latest_version);
  i.install_kind = std::string(kind);

  const ReleaseAsset* chosen = nullptr;
  if (kind == kind_portable) {
    const std::string suffix = package_suffix();
    for (const auto& a : release.assets) {
      std::string lower = text::ascii_lower(a.name);
      if (lower.ends_with(suffix) && a.name != "." && a.name != "..") {
        chosen = &a;
        break;
      }
    }
  }
  if (chosen) {
    push_download_url(i.download_urls, chosen->browser_download_url);
    for (const auto& m : chosen->mirror_urls) push_download_url(i.download_urls, m);
    for (const auto& u : update_host_urls(sources, i.latest_version, chosen->name)) push_download_url(i.download_urls, u);
    i.asset_name = chosen->name;
    i.download_url = i.download_urls.empty() ? chosen->browser_download_url : i.download_urls.front();
    i.asset_size = chosen->size;
    i.asset_sha256 = normalise_digest(chosen->digest);
  }

  auto https_trimmed = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    std::string t(text::trim(*s));
    return t.starts_with("https://") ? std::optional(t) : std::nullopt;
  };
  if (auto c = https_trimmed(release.changelog_url)) {
    i.changelog_url = *c;
  } else if (auto h = https_trimmed(release.html_url);
             h && (h->find("/releases") != std::string::npos || h->find("/changelog") != std::string::npos)) {
    i.changelog_url = *h;
  } else if (!i.latest_version.empty() && !sources.repository_url.empty()) {
    i.changelog_url = sources.repository_url + "/releases/tag/v" + i.latest_version;
  } else {
    i.changelog_url = official_root(sources);
  }
  i.release_url = release.html_url ? *release.html_url : official_root(sources);
  auto notes = release_notes::summarize_release_notes(release.highlights, release.body.value_or(""));
  i.notes_summary = std::move(notes.summary);
  i.release_notes = std::move(notes.notes);
  return i;
}

Result<ReleaseMetadata> read_release_metadata(std::string_view payload) {
  auto parsed = json::parse_object(payload);
  if (!parsed) return fail(parsed.error());
  const Json& o = *parsed;
  ReleaseMetadata m;
  const Json* schema = json::member(o, "schemaVersion");
  const Json* version = json::member(o, "version");
  const Json* issued = json::member(o, "issuedAt");
  const Json* expires = json::member(o, "expiresAt");
  const Json* assets = json::member(o, "assets");
  if (!schema || !schema->is_number_integer() || schema->get<std::int64_t>() != 1) return fail("签名元数据版本不受支持");
  if (!version || !version->is_string()) return fail("签名元数据缺少 version");
  if (!issued || !issued->is_number_integer() || !expires || !expires->is_number_integer())
    return fail("签名元数据缺少 issuedAt 或 expiresAt");
  if (!assets || !assets->is_array() || assets->size() > 64) return fail("签名元数据缺少 assets");
  m.version = version->get<std::string>();
  m.issued_at = issued->get<std::int64_t>();
  m.expires_at = expires->get<std::int64_t>();
  for (const auto& a : *assets) {
    if (!a.is_object()) return fail("签名元数据的 asset 不是对象");
    const Json* name = json::member(a, "name");
    const Json* sha = json::member(a, "sha256");
    const Json* size = json::member(a, "size");
    if (!name || !name->is_string() || !sha || !sha->is_string() || !size || !size->is_number_unsigned())
      return fail("签名元数据的 asset 缺少 name、sha256 或 size");
    auto digest = normalise_digest(sha->get<std::string>());
    if (!digest) return fail("签名元数据的 sha256 无效");
    m.assets.push_back({name->get<std::string>(), *digest, size->get<std::uint64_t>()});
  }
  return m;
}

ReleaseChecker::ReleaseChecker(Options options) : options_(std::move(options)), first_run_(options_.first_run) {
  if (!options_.unix_now)
    options_.unix_now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
}

std::optional<UpdateInfo> ReleaseChecker::cached() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

Result<std::string> ReleaseChecker::fetch_document(const std::string& url, std::vector<std::string> headers, int source) {
  static constexpr int times[4][3] = {{3500, 3500, 5000}, {3000, 3000, 5000}, {3500, 3500, 5000}, {4500, 4500, 8000}};
  const auto& t = times[source];
  hc::Request r;
  r.url = url;
  r.headers = std::move(headers);
  r.user_agent = client_user_agent();
  r.timeouts = source_timeouts(t[0], t[1], t[2]);
  r.cap_message = "更新接口响应过大";
  auto reply = hc::perform_with_proxy_fallback(r, source_timeouts(std::min(t[0], 2500), std::min(t[1], 2500), t[2]));
  if (!reply) return fail(reply.error().message);
  std::string body(text::trim(utf8::lossy_utf8(reply->body)));
  if (body.empty()) return fail("更新接口返回空响应");
  return body;
}

Result<UpdateInfo> ReleaseChecker::fetch_latest_release() {
  const bool first = first_run_.load();
  const Sources& s = options_.sources;
  const std::vector<std::string> plain = {"Accept: application/json", "Cache-Control: no-cache"};
  std::vector<std::string> first_block = plain;
  first_block.push_back("X-Pimbrel-First-Run: 1");
  struct Source {
    const char* label;
    std::string url;
    std::vector<std::string> headers;
    const char* unreadable;
  };
  const std::string query = first ? "?first=1" : "";
  const Source sources[] = {
      {"官方", "https://" + s.official_host + "/releases/latest.json" + query, first ? first_block : plain,
       "官方镜像返回格式异常"},
      {"CNB", "https://" + s.mirror_host + "/releases/latest.json", plain, "CNB 国内镜像返回格式异常"},
      {"备用", "https://" + s.backup_host + "/tovuna/releases/latest.json" + query, first ? first_block : plain,
       "备用镜像返回格式异常"},
      {"GitHub", s.repository_document, {"Accept: application/vnd.github+json"}, "GitHub 更新接口返回格式异常"},
  };
  std::vector<std::string> errors;
  std::optional<Release> release;
  for (int n = 0; n < 4 && !release; ++n) {
    const Source& src = sources[n];
    auto body = fetch_document(src.url, src.headers, n);
    if (!body) {
      errors.push_back(fmt::format("{}: {}", src.label, body.error()));
      continue;
    }
    auto read = read_release(*body);
    if (!read) {
      if (n == 3) return fail(src.unreadable);
      errors.push_back(src.unreadable);
      continue;
    }
    release = std::move(*read);
    if ((n == 0 || n == 2) && first && first_run_.exchange(false)) {
      std::error_code ec;
      fs::remove(options_.profile / ".first-run-pending", ec);
    }
  }
  if (!release) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "；") + e;
    return fail(fmt::format("连接更新服务器失败（{}），请检查网络或代理设置", joined));
  }

  UpdateInfo info = build_update_info(*release, install_kind_of(options_.exe), s);
  std::optional<std::string> metadata_url;
  for (const auto& a : release->assets)
    if (a.name == metadata_asset) metadata_url = a.browser_download_url;
  info = apply_signed_metadata(std::move(info), metadata_url);
  {
    std::lock_guard lock(cache_mutex_);
    cache_ = info;
  }
  return info;
}

UpdateInfo ReleaseChecker::apply_signed_metadata(UpdateInfo info, const std::optional<std::string>& metadata_url) {
  if (!info.asset_name) return info;
  auto refuse = [&](std::string_view why) {
    log::line("release check", fmt::format("v{} is offered without its package: {}", info.latest_version, why));
    info.asset_name.reset();
    info.download_url.reset();
    info.download_urls.clear();
    info.asset_sha256.reset();
    info.asset_size.reset();
    return info;
  };
  if (!metadata_url) return refuse("the release has no signed metadata");
  hc::Request r;
  r.url = *metadata_url;
  r.user_agent = client_user_agent();
  r.timeouts = source_timeouts(3500, 3500, 5000);
  r.max_bytes = metadata_cap_bytes;
  auto reply = hc::perform_with_proxy_fallback(r, source_timeouts(2500, 2500, 5000));
  if (!reply) return refuse(reply.error().message);
  auto payload = signed_document::open_signed_document(reply->body);
  if (!payload) return refuse(payload.error());
  auto meta = read_release_metadata(*payload);
  if (!meta) return refuse(meta.error());
  if (meta->version != info.latest_version) return refuse("the signed version differs from the release's");
  if (!is_newer_than_native(meta->version)) return refuse("the signed version is not newer than this program");
  if (auto highest = highest_verified();
      highest && hc::parse_version_triplet(meta->version) < hc::parse_version_triplet(*highest))
    return refuse("the signed version is older than one verified before");
  if (options_.unix_now() >= meta->expires_at) return refuse("the signed metadata has expired");
  const SignedAsset* signed_asset = nullptr;
  for (const auto& a : meta->assets)
    if (a.name == *info.asset_name) signed_asset = &a;
  if (!signed_asset) return refuse("the package is not in the signed metadata");
  info.asset_sha256 = signed_asset->sha256;
  info.asset_size = signed_asset->size;
  remember_verified(meta->version);
  return info;
}

std::optional<std::string> ReleaseChecker::highest_verified() const {
  auto text = files::read_capped(options_.profile / "update-state.json", 64 * 1024);
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse_object(**text);
  if (!parsed) return std::nullopt;
  const Json* v = json::member(*parsed, "highestVerifiedVersion");
  return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

void ReleaseChecker::remember_verified(const std::string& version) {
  std::lock_guard lock(state_mutex_);
  if (auto highest = highest_verified();
      highest && hc::parse_version_triplet(version) <= hc::parse_version_triplet(*highest))
    return;
  OrderedJson state;
  state["highestVerifiedVersion"] = version;
  if (auto saved = files::atomic_write(options_.profile / "update-state.json", json::pretty(state)); !saved)
    log::line("release check", "update-state.json: " + saved.error());
}
}  // namespace pimbrel::release_check
