// Every exchange with the friends service: one POST of a JSON body through the program's HTTP
// client (core/http_client.h), the order in which the direct and the proxied road are tried, the
// service's error replies read into the texts the pages show, the access token's refresh and the
// one RPC every friends operation goes through. Blocking: the worker pool or the watcher, never
// the main thread. Tokens travel only in the Authorization header and are never logged.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"
#include "platform/data_protection.h"
#include "social/session.h"

namespace pimbrel::social {
class SocialManager;

struct SocialHttpError {
  std::uint16_t status = 0;  // 0: no reply was obtained
  std::string message;       // ready to show
};
template <class T>
using SocialResult = std::expected<T, SocialHttpError>;

inline constexpr std::string_view user_agent = "Tovuna-Pet/0.6.3";
inline constexpr std::size_t max_reply_bytes = 2 * 1024 * 1024;

// The text shown for a reply outside 2xx: the service's known `message`, else by status.
std::string service_error_message(long status, const Json& value);
// The service's own domains, loopback, and their sub-domains.
bool is_trusted_host(std::string_view url);
// The roads tried for `url`, in order.
std::vector<http_client::Proxy> client_order(std::string_view url, bool proxy_variable_set);

// One request: what the program's HTTP client is given, and what it answered. Tests hand in their
// own only to watch the order of roads; the requests still reach a real server.
using Perform = std::function<http_client::Outcome(const http_client::Request&)>;

// What the friends client needs around the manager: where the session is saved and sealed, the
// wall clock (Unix seconds) and the request road.
struct Transport {
  platform::DataProtection* protection = nullptr;
  std::filesystem::path profile_dir;
  std::function<std::int64_t()> now_unix;  // empty: the system clock
  Perform perform;                         // empty: http_client::perform
  std::stop_token cancel;                  // a stop ends the request under way (the watcher's)
  std::int64_t now() const;
};

SocialResult<Json> send_social_request(const Transport& t, std::string_view base_url, std::string_view path,
                                       const Json& body, const std::optional<std::string>& access_token);

// access_token and refresh_token non-empty texts; expires_at, else now + expires_in, else now + 900.
std::optional<SocialSession> parse_token_response(std::string_view base_url, const Json& reply, std::int64_t now);
inline constexpr std::string_view identity_failed = "无法创建宠物身份，请重试。";
// Signed out, or signed out while the call was on its way.
inline constexpr std::string_view sign_in_first = "请先开启宠物好友。";

struct AccessToken {
  std::string base_url, token;
};
SocialResult<AccessToken> ensure_social_access_token(const Transport& t, SocialManager& m, bool force);
SocialResult<Json> call_pet_social_rpc(const Transport& t, SocialManager& m, std::string_view operation, const Json& payload);
}  // namespace pimbrel::social
