// The user's login with the friends service and the cache of the last home reply, on disk in the
// profile folder. The session is only ever written sealed (platform::DataProtection); a plain
// social-session.json left in an overridden profile folder is read once, sealed and removed.
// Tokens never reach a log line. Any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_protection.h"

namespace pimbrel::social {
namespace fs = std::filesystem;

struct SocialSession {
  std::string origin;  // the base URL of the service that issued the tokens
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  bool operator==(const SocialSession&) const = default;
};

// Compact JSON, members in record order.
std::string session_to_json(const SocialSession& s);
// All four members required, of their types; unknown members ignored.
std::optional<SocialSession> session_from_json(std::string_view text);

inline constexpr std::string_view session_file_name = "social-session.enc";
inline constexpr std::string_view plain_session_file_name = "social-session.json";
inline constexpr std::string_view home_cache_file_name = "social-home-cache.json";

fs::path social_session_path(const fs::path& profile_dir);
fs::path plain_social_session_path(const fs::path& profile_dir);
fs::path social_home_cache_path(const fs::path& profile_dir);

// The stored session, when it was issued by `origin` (byte for byte) and holds both tokens.
// The plain file is read only when the sealed one is missing and the profile folder is an
// override; a kept plain session is sealed at once and the plain file removed. Silent.
std::optional<SocialSession> load_social_session(platform::DataProtection& protection, const fs::path& profile_dir,
                                                 bool profile_overridden, std::string_view origin);

// Seals and writes the session; then a plain social-session.json is removed.
Result<void> save_social_session(platform::DataProtection& protection, const fs::path& profile_dir,
                                 const SocialSession& session);

// Atomic, durable, mode 0600; the messages the pages show when it fails.
Result<void> write_social_file(const fs::path& path, std::string_view bytes);

// The cached home reply, when the cache names `origin` and its home has a profile.
std::optional<Json> load_home_cache(const fs::path& profile_dir, std::string_view origin);
Result<void> save_home_cache(const fs::path& profile_dir, std::string_view origin, const Json& home,
                             std::int64_t now_unix);

// Account deletion: the sealed and plain session and the cache. Errors ignored.
void remove_social_files(const fs::path& profile_dir);
}  // namespace pimbrel::social
