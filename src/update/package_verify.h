// The checks everything taken from the update service passes before it is trusted: hex, SHA-256,
// the strict Ed25519 signature against the one release key, folder names from versions and ids,
// the size-capped tar.gz reader that writes only plain files and folders inside its destination,
// and the native-version range gate. Pure functions (the tar reader alone writes); any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::package_verify {
inline constexpr std::string_view no_key_message = "未配置更新签名公钥";

// Web bundles and plugin packages: packed and unpacked caps, and the file count of any archive.
inline constexpr std::uint64_t web_bundle_max_packed = 12ull << 20;
inline constexpr std::uint64_t web_bundle_max_unpacked = 24ull << 20;
inline constexpr std::uint64_t plugin_max_packed = 4ull << 20;
inline constexpr std::uint64_t plugin_max_unpacked = 8ull << 20;
inline constexpr std::uint64_t max_archive_files = 512;

// The release key as 64 hex characters: TOVUNA_UPDATE_PUBKEY when set and not blank, otherwise the
// build setting PIMBREL_UPDATE_PUBKEY. Empty when neither names one: then nothing is accepted.
std::string update_public_key_hex();

Result<std::string> decode_hex(std::string_view text);
std::string sha256_hex(std::string_view bytes);
// The digest check of bundles and packages: `expected` trimmed and lower-cased, then compared.
bool sha256_matches(std::string_view bytes, std::string_view expected);

// Verifies against update_public_key_hex(); a missing key refuses with no_key_message and logs
// one line per process.
Result<void> verify_ed25519_signature(std::string_view message, std::string_view signature_hex);
// The same against an explicit key (tests, and the check above).
Result<void> verify_ed25519_signature_with(std::string_view public_key_hex, std::string_view message,
                                           std::string_view signature_hex);

// Keeps ASCII letters, digits, "-", "." and "_" (at most 48); "", "." and ".." give "invalid".
std::string sanitize_dir_name(std::string_view text);

// Unpacks a gzip-compressed tar into `destination` (removed first, once the caps have passed).
// Only plain files and folders, every name through the relative-path guard; the file count.
Result<std::uint64_t> extract_tar_gz(std::string_view archive, const std::filesystem::path& destination,
                                     std::uint64_t max_packed, std::uint64_t max_unpacked);

// 0.6.3 within [minimum, maximum] by major, minor, patch (suffixes after "-" or "+" ignored).
bool is_native_version_compatible(std::string_view minimum, std::optional<std::string_view> maximum);
}  // namespace pimbrel::package_verify
