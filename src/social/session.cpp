#include "social/session.h"

#include "core/files.h"
#include "core/log.h"

namespace pimbrel::social {
namespace {
// A session is four short texts and a number; a home reply is capped by the transport.
constexpr std::size_t session_file_cap = 64 * 1024;
constexpr std::size_t home_cache_cap = 2 * 1024 * 1024 + 4096;

std::optional<std::string> read_file(const fs::path& path, std::size_t cap) {
  auto bytes = files::read_capped(path, cap);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

const std::string* text_member(const Json& o, std::string_view key) {
  const Json* m = json::member(o, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}
}  // namespace

std::string session_to_json(const SocialSession& s) {
  OrderedJson j;
  j["origin"] = s.origin;
  j["access_token"] = s.access_token;
  j["refresh_token"] = s.refresh_token;
  j["expires_at"] = s.expires_at;
  return json::compact(j);
}

std::optional<SocialSession> session_from_json(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return std::nullopt;
  const std::string* origin = text_member(*parsed, "origin");
  const std::string* access = text_member(*parsed, "access_token");
  const std::string* refresh = text_member(*parsed, "refresh_token");
  const Json* expires = json::member(*parsed, "expires_at");
  if (!origin || !access || !refresh || !expires) return std::nullopt;
  std::int64_t at = 0;
  if (expires->is_number_integer() && !expires->is_number_unsigned()) at = expires->get<std::int64_t>();
  else if (expires->is_number_unsigned() && expires->get<std::uint64_t>() <= INT64_MAX) at = expires->get<std::int64_t>();
  else return std::nullopt;
  return SocialSession{*origin, *access, *refresh, at};
}

fs::path social_session_path(const fs::path& profile_dir) { return profile_dir / session_file_name; }
fs::path plain_social_session_path(const fs::path& profile_dir) { return profile_dir / plain_session_file_name; }
fs::path social_home_cache_path(const fs::path& profile_dir) { return profile_dir / home_cache_file_name; }

std::optional<SocialSession> load_social_session(platform::DataProtection& protection, const fs::path& profile_dir,
                                                 bool profile_overridden, std::string_view origin) {
  std::optional<SocialSession> session;
  bool from_plain = false;
  if (auto sealed = read_file(social_session_path(profile_dir), session_file_cap)) {
    if (auto plain = protection.unprotect(*sealed)) session = session_from_json(*plain);
  } else if (profile_overridden && !std::filesystem::exists(social_session_path(profile_dir))) {
    if (auto plain = read_file(plain_social_session_path(profile_dir), session_file_cap)) {
      session = session_from_json(*plain);
      from_plain = true;
    }
  }
  if (!session || session->origin != origin || session->access_token.empty() || session->refresh_token.empty())
    return std::nullopt;
  // The tokens stay in the clear on disk no longer than this start.
  if (from_plain)
    if (auto saved = save_social_session(protection, profile_dir, *session); !saved)
      log::line("social", "the plain session file could not be sealed: " + saved.error());
  return session;
}

Result<void> save_social_session(platform::DataProtection& protection, const fs::path& profile_dir,
                                 const SocialSession& session) {
  std::string plain = session_to_json(session);
  auto sealed = protection.protect(plain);
  std::fill(plain.begin(), plain.end(), '\0');
  if (!sealed) {
    log::line("social", "sealing the session failed: " + sealed.error());
    return fail("无法使用系统安全存储加密好友凭证。");
  }
  auto written = write_social_file(social_session_path(profile_dir), *sealed);
  if (!written) return written;
  std::error_code ec;
  std::filesystem::remove(plain_social_session_path(profile_dir), ec);
  return {};
}

Result<void> write_social_file(const fs::path& path, std::string_view bytes) {
  auto written = files::atomic_write(path, bytes, {.mode = 0600});
  if (written) return {};
  const std::string& why = written.error();
  if (why.starts_with("create folder")) return fail("无法创建数据目录: " + why);
  if (why.starts_with("rename")) return fail("无法写入好友会话: " + why);
  return fail("无法保存好友会话: " + why);
}

std::optional<Json> load_home_cache(const fs::path& profile_dir, std::string_view origin) {
  auto bytes = read_file(social_home_cache_path(profile_dir), home_cache_cap);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse_object(*bytes);
  if (!parsed) return std::nullopt;
  const std::string* cached_origin = text_member(*parsed, "origin");
  const Json* home = json::member(*parsed, "home");
  if (!cached_origin || *cached_origin != origin || !home || !home->is_object() || !home->contains("profile"))
    return std::nullopt;
  return *home;
}

Result<void> save_home_cache(const fs::path& profile_dir, std::string_view origin, const Json& home,
                             std::int64_t now_unix) {
  OrderedJson cache;
  cache["origin"] = origin;
  cache["cachedAt"] = now_unix;
  cache["home"] = OrderedJson::parse(json::compact(home));
  return write_social_file(social_home_cache_path(profile_dir), json::compact(cache));
}

void remove_social_files(const fs::path& profile_dir) {
  std::error_code ec;
  for (const fs::path& p :
       {social_session_path(profile_dir), plain_social_session_path(profile_dir), social_home_cache_path(profile_dir)})
    std::filesystem::remove(p, ec);
}
}  // namespace pimbrel::social
