// The release check: asks the release sources in order for the latest release document, decides
// how this copy was installed, picks its package, builds the download list, verifies the release's
// signed metadata and keeps the last result for the pages. Blocking (the worker pool or the tray's
// check thread); the cache and the first-run flag are safe from any thread.
//
// Signed release metadata: a release carries the asset "release-metadata.json", a signed envelope
// whose payload is {schemaVersion, version, issuedAt, expiresAt, assets: [{name, sha256, size}]}
// (times in Unix seconds). Only a release whose metadata verifies against the release key, names
// the same version, is newer than this program, is not older than the newest one verified before
// and has not expired keeps its package; its signed digest and size replace the published ones.
// Any other release keeps its notes and page but loses its package members, so nothing unsigned
// can be installed.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::release_check {
namespace fs = std::filesystem;

struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::string release_url;
  std::string changelog_url;
  std::optional<std::string> asset_name;
  std::optional<std::string> download_url;
  std::vector<std::string> download_urls;
  std::optional<std::string> asset_sha256;
  std::optional<std::uint64_t> asset_size;
  std::string install_kind;
  std::string notes_summary;
  std::vector<std::string> release_notes;
  bool operator==(const UpdateInfo&) const = default;
};
// All thirteen members in order, null for an absent optional.
OrderedJson to_json(const UpdateInfo& info);
// The reading rules of a page's record: six members required, the rest with their defaults.
Result<UpdateInfo> update_info_from_json(const Json& value);

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  std::vector<std::string> mirror_urls;
  std::optional<std::uint64_t> size;
  std::optional<std::string> digest;
};
struct Release {
  std::string tag_name;
  std::optional<std::string> html_url, changelog_url, body;
  std::vector<std::string> highlights;
  std::vector<ReleaseAsset> assets;
};
Result<Release> read_release(std::string_view text);

// The name every request of the update client goes out under: "Pimbrel/<version> (linux)".
std::string client_user_agent();

// Where releases come from: build settings, each overridden by an environment variable for a
// self-hosted release server (TOVUNA_RELEASE_HOST, TOVUNA_RELEASE_MIRROR_HOST,
// TOVUNA_RELEASE_BACKUP_HOST, TOVUNA_RELEASE_REPOSITORY_DOCUMENT). Hosts may carry a port.
struct Sources {
  std::string official_host;
  std::string mirror_host;
  std::string backup_host;          // the friends service's host
  std::string repository_document;  // the repository's latest-release document (a full https URL)
  std::string repository_url;       // the repository's page; release pages lie below it
  static Sources configured();
};

inline constexpr std::string_view kind_portable = "linux-portable";
inline constexpr std::string_view kind_system = "linux-system";
inline constexpr std::string_view portable_marker = "tovuna-portable";
inline constexpr std::string_view metadata_asset = "release-metadata.json";
inline constexpr std::size_t metadata_cap_bytes = 64 * 1024;

// "linux-portable" when the program folder (handoff::program_folder_of) holds the marker file and its parent folder is
// writable (the swap renames there); "linux-system" otherwise (a package under /usr, a build tree).
std::string install_kind_of(const fs::path& exe);
// "-linux-x64.tar.gz" on x86-64, "-linux-arm64.tar.gz" on 64-bit ARM.
std::string package_suffix();

// The release page a page asked for when it starts with one of the six allowed prefixes (build
// setting PIMBREL_RELEASE_PAGE_PREFIXES), trimmed; the repository's latest-release page otherwise,
// and for anything holding white space or a control character.
std::string release_page_for(std::string_view url, const Sources& sources);
// The label of a download address in progress messages.
std::string download_label(std::string_view url, const Sources& sources);

UpdateInfo build_update_info(const Release& release, std::string_view kind, const Sources& sources);
void push_download_url(std::vector<std::string>& list, std::string_view url);
std::string release_tag_path(std::string_view version);
// The two update-host copies of a package, backup host first.
std::vector<std::string> update_host_urls(const Sources& sources, std::string_view version, std::string_view asset);
std::optional<std::string> normalise_digest(const std::optional<std::string>& digest);

struct SignedAsset {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
};
struct ReleaseMetadata {
  std::string version;
  std::int64_t issued_at = 0, expires_at = 0;
  std::vector<SignedAsset> assets;
};
// The payload of the signed envelope, read strictly.
Result<ReleaseMetadata> read_release_metadata(std::string_view payload);

class ReleaseChecker {
public:
  struct Options {
    Sources sources;
    fs::path profile;            // update-state.json and the first-run marker live here
    fs::path exe;                // the running executable
    bool first_run = false;      // a first run is still to be reported
    std::function<std::int64_t()> unix_now;  // empty: the system clock
  };
  explicit ReleaseChecker(Options options);

  // The whole check; on success the record also replaces the cached one.
  Result<UpdateInfo> fetch_latest_release();
  std::optional<UpdateInfo> cached() const;
  bool first_run_pending() const { return first_run_.load(); }
  const Sources& sources() const { return options_.sources; }

  // The signed metadata's verdict on a built record: keeps the package (with the signed digest
  // and size) or strips it. Public for its tests.
  UpdateInfo apply_signed_metadata(UpdateInfo info, const std::optional<std::string>& metadata_url);

private:
  Result<std::string> fetch_document(const std::string& url, std::vector<std::string> headers, int source);
  std::optional<std::string> highest_verified() const;
  void remember_verified(const std::string& version);

  Options options_;
  std::atomic<bool> first_run_;
  mutable std::mutex cache_mutex_;
  std::optional<UpdateInfo> cache_;
  std::mutex state_mutex_;  // update-state.json
};
}  // namespace pimbrel::release_check
