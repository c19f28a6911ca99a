// Which friends service this run talks to, decided once at start: TOVUNA_SOCIAL_URL, then the
// profile's social-config.json, then the service this build names. Pure apart from the one file
// read; any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/profile.h"

namespace pimbrel::social {

struct SocialServiceConfig {
  std::string url;        // no trailing "/"; request paths are appended
  std::string invite_url; // invite links are this + "#" + code
  bool operator==(const SocialServiceConfig&) const = default;
};

// Trimmed, trailing "/" removed; "https://…", "http://127.0.0.1[:…]" or "http://localhost:…" only,
// and never with "@", "?" or "#".
std::optional<SocialServiceConfig> resolve_service_url(std::string_view text);

// The built-in service of this build.
SocialServiceConfig builtin_service();
// The invite-page prefixes of the service's web hosts (lower case), from this build.
const std::vector<std::string>& builtin_invite_prefixes();
// The service's own two domains (lower case), from this build.
const std::vector<std::string>& builtin_trusted_domains();

inline constexpr std::string_view config_file_name = "social-config.json";
inline constexpr std::string_view url_variable = "TOVUNA_SOCIAL_URL";

SocialServiceConfig resolve_service_config(const std::filesystem::path& profile_dir,
                                           const profile::EnvReader& env = profile::read_env);
}  // namespace pimbrel::social
