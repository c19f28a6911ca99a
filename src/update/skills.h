// Skills: small web pages a user installs by pasting a "ZQT-" code. This module turns a pasted
// text into a code, fetches the skill registry over HTTPS (certificates checked), checks the
// entry, downloads the package and accepts it only when its SHA-256 matches the registry entry;
// then it keeps the store under "<profile>/skills": the installed index, one package file per
// skill and one storage object per skill. Downloaded code is never run here: the skill host
// window runs it sealed off, and this store remembers which skill that window last loaded and
// with which permissions, so storage calls can be checked against it.
//
// Threads: install() blocks on the network (never the main thread); every other operation takes
// the store's lock (and an advisory flock beside the index) and does only file work.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::skills {
namespace fs = std::filesystem;

inline constexpr std::size_t max_pack_bytes = 524288;
inline constexpr std::size_t max_storage_bytes = 65536;
inline constexpr std::size_t max_storage_key_bytes = 64;
inline constexpr std::string_view daily_stats_permission = "activity.daily_stats";
inline constexpr std::string_view host_label = "skill-host";
// The platform name registry entries list.
inline constexpr std::string_view platform_name = "linux";

bool is_allowed_permission(std::string_view permission);

struct WindowSpec {
  double width = 500, height = 790;
  bool resizable = true;
  double min_width = 420, min_height = 580;
};

using TextMap = std::map<std::string, std::string>;

struct RegistryEntry {
  std::string id, code, version;
  std::uint32_t api_version = 1;
  std::string min_client_version = "5.2.3";
  std::string author, license;
  bool official = false;
  std::vector<std::string> platforms, permissions;
  bool offline_only = true;
  TextMap name, tagline, privacy_note;
  std::string source_url, pack_file, pack_sha256;
  std::uint64_t pack_bytes = 0;
  std::string icon_svg;
  WindowSpec window;
};

struct RegistryDoc {
  std::uint32_t schema_version = 0;
  std::vector<RegistryEntry> skills;
};

struct Package {
  std::uint32_t schema_version = 0;
  std::string id, code, version;
  std::uint32_t api_version = 0;
  std::string min_client_version;
  Json manifest;
  std::string bundle_html;
};

struct InstalledSkill {
  std::string id, code, version;
  std::uint32_t api_version = 1;
  std::string min_client_version, author;
  bool official = false, enabled = true;
  std::vector<std::string> permissions;
  TextMap name, tagline;
  std::string source_url, icon_svg, pack_sha256, installed_source;
  std::uint64_t installed_at = 0;
  WindowSpec window;
};

struct Index {
  std::uint32_t schema_version = 0;  // 0 for an index made from nothing
  std::vector<InstalledSkill> skills;
};

struct InstallResult {
  InstalledSkill skill;
  bool updated = false;
  std::string mirror_used;
  std::vector<InstalledSkill> installed;
};

// Where a registry lives: "<base>/registry.json", packages at "<base>/<packFile>".
struct Source {
  std::string label;
  std::string base;
};
// The two build-time sources, or the list in TOVUNA_SKILL_SOURCES ("label=https://…;label=…"),
// which points the program at a self-hosted registry.
std::vector<Source> configured_sources();

// Records and their readers (strict: a missing required field or a wrong type fails).
Result<RegistryDoc> parse_registry(std::string_view text);
Result<Package> parse_package(std::string_view text);
Result<Index> parse_index(std::string_view text);
OrderedJson to_json(const WindowSpec& w);
OrderedJson to_json(const InstalledSkill& s);
OrderedJson to_json(const Package& p);
OrderedJson to_json(const std::vector<InstalledSkill>& list);
OrderedJson to_json(const InstallResult& r);

Result<std::string> normalize_skill_code(std::string_view pasted);
// Trimmed; only ASCII letters, digits, "_" and "-" kept; letters lower-cased; at most 64. May be empty.
std::string sanitize_skill_id(std::string_view text);
Result<void> check_skill_entry(const RegistryEntry& entry);
Result<const RegistryEntry*> find_registry_entry(const RegistryDoc& doc, std::string_view code);
bool need_activity_stats(const std::vector<InstalledSkill>& skills);

class Store {
public:
  using TrackingFn = std::function<void(bool)>;
  using ClockFn = std::function<std::uint64_t()>;  // unix seconds
  // No I/O here. `set_tracking` receives need_activity_stats after every change of the index.
  Store(fs::path skills_dir, std::vector<Source> sources, TrackingFn set_tracking, ClockFn clock = {});

  const fs::path& folder() const { return dir_; }
  fs::path index_path() const { return dir_ / "installed.json"; }
  fs::path pack_path(std::string_view id) const;
  fs::path storage_path(std::string_view id) const;

  // The installed index as stored (a damaged file reads as empty).
  std::vector<InstalledSkill> list();
  // Applies the activity test to the stored index (the start-up step).
  void apply_tracking();

  // The installed record of `id` (sanitised), enabled or not; none when it is not installed.
  std::optional<InstalledSkill> find_installed(std::string_view id);

  Result<InstallResult> install(std::string_view pasted_code);
  Result<std::vector<InstalledSkill>> set_enabled(std::string_view id, bool enabled);
  Result<std::vector<InstalledSkill>> uninstall(std::string_view id);

  // The verified package of an installed, enabled skill. Remembers it as the one the skill host
  // runs, with the permissions both the index and the manifest grant.
  Result<Package> load_package(std::string_view id);
  struct Running {
    std::string id;
    std::vector<std::string> permissions;
  };
  std::optional<Running> running() const;
  // The skill host window closed: nothing runs until the next load.
  void forget_running();
  // Refuses a call unless the running skill is `id` (sanitised) and holds `permission`.
  Result<void> check_running(std::string_view id, std::string_view permission) const;
  // The same for calls that name no skill: whatever runs must hold `permission`.
  Result<void> check_running(std::string_view permission) const;

  Result<Json> storage_get(std::string_view id, std::string_view key);
  Result<void> storage_set(std::string_view id, std::string_view key, const Json& value);

private:
  struct Loaded {
    Index index;
    bool damaged = false;
  };
  Loaded load_locked();
  Result<void> save_locked(const Loaded& loaded);
  Result<void> write_locked(const fs::path& path, std::string_view bytes);
  void track(const std::vector<InstalledSkill>& skills);

  fs::path dir_;
  std::vector<Source> sources_;
  TrackingFn set_tracking_;
  ClockFn clock_;
  mutable std::mutex mutex_;
  std::optional<Running> running_;
};
}  // namespace pimbrel::skills
