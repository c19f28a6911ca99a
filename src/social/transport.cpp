#include "social/transport.h"

#include <array>
#include <chrono>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "social/social_config.h"
#include "social/social_manager.h"

namespace pimbrel::social {
namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> known_messages = {{
    {"authentication required", "本机好友凭证已失效，请重新连接。"},
    {"pet not found", "没有找到这只宠物，请核对宠物 ID。"},
    {"self friend", "不能添加自己为好友。"},
    {"self invite", "不能接受自己发出的邀请。"},
    {"invalid invite", "邀请已失效、撤销或过期。"},
    {"invite already used", "这份邀请已被使用，请让对方重新生成。"},
    {"invite unavailable", "当前无法接受这份邀请。"},
    {"request not found", "这条好友申请已不存在。"},
    {"friendship required", "你们目前不是好友，无法发送。"},
    {"conversation not found", "找不到该会话。"},
    {"invalid name", "请输入 1 到 20 个字的宠物名称。"},
    {"invalid message", "请输入 1 到 4000 个字的消息。"},
    {"invalid report", "请输入 1 到 500 个字的举报说明。"},
    {"message id conflict", "消息状态已变化，请重新发送。"},
    {"too many requests", "操作太频繁，请稍后再试。"},
}};
constexpr std::string_view unreachable = "好友服务暂时无法连接，请检查网络。";
constexpr std::string_view over_cap = "好友服务的回复过大，已拒绝。";

bool visible_ascii_or_tab(std::string_view s) {
  for (char c : s)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

Json parse_reply(const std::string& body) {
  if (body.empty()) return nullptr;
  auto parsed = json::parse_strict(utf8::lossy_utf8(body));
  return parsed ? *parsed : Json(nullptr);
}
}  // namespace

std::string service_error_message(long status, const Json& value) {
  if (value.is_object())
    if (const Json* m = json::member(value, "message"); m && m->is_string())
      for (const auto& [key, text] : known_messages)
        if (m->get<std::string>() == key) return std::string(text);
  if (status == 401) return std::string(known_messages[0].second);
  if (status == 429) return std::string(known_messages[14].second);
  return "好友服务暂时无法完成操作，请稍后重试。";
}

bool is_trusted_host(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return false;
  std::string h = text::ascii_lower(host);
  if (h == "127.0.0.1" || h == "localhost" || h == "::1") return true;
  for (const std::string& domain : builtin_trusted_domains())
    if (h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.'))
      return true;
  return false;
}

std::vector<http_client::Proxy> client_order(std::string_view url, bool proxy_variable_set) {
  using enum http_client::Proxy;
  if (url.starts_with("http://127.0.0.1") || url.starts_with("http://localhost")) return {direct};
  if (is_trusted_host(url)) return {direct, system};
  if (proxy_variable_set) return {system, direct};
  return {direct};
}

std::int64_t Transport::now() const {
  if (now_unix) return now_unix();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

SocialResult<Json> send_social_request(const Transport& t, std::string_view base_url, std::string_view path,
                                       const Json& body, const std::optional<std::string>& access_token) {
  http_client::Request request;
  request.method = "POST";
  request.url = std::string(base_url) + std::string(path);
  request.headers.push_back("Content-Type: application/json");
  if (access_token) {
    if (!visible_ascii_or_tab(*access_token))
      return std::unexpected(SocialHttpError{0, "构造好友请求失败: 凭证含有无效字符"});
    request.headers.push_back("Authorization: Bearer " + *access_token);
  }
  try {
    request.body = body.dump();
  } catch (const std::exception& e) {
    return std::unexpected(SocialHttpError{0, std::string("构造好友请求失败: ") + e.what()});
  }
  request.user_agent = std::string(user_agent);
  request.timeouts = {std::chrono::seconds(5), std::chrono::seconds(18), std::chrono::seconds(18)};
  request.allow_loopback_http = true;
  request.max_bytes = max_reply_bytes;
  request.cap_message = std::string(over_cap);
  request.any_status = true;
  request.cancel = t.cancel;
  const Perform& perform = t.perform ? t.perform : Perform([](const http_client::Request& r) { return http_client::perform(r); });
  for (http_client::Proxy road : client_order(request.url, http_client::has_system_proxy())) {
    request.proxy = road;
    http_client::Outcome outcome = perform(request);
    if (!outcome) {
      // No reply at all: the next road. A reply cut off for its size came, and is refused.
      if (outcome.error().code && outcome.error().status == 0) continue;
      return std::unexpected(SocialHttpError{static_cast<std::uint16_t>(outcome.error().status), outcome.error().message});
    }
    Json value = parse_reply(outcome->body);
    if (outcome->status >= 200 && outcome->status <= 299) return value;
    return std::unexpected(SocialHttpError{static_cast<std::uint16_t>(outcome->status), service_error_message(outcome->status, value)});
  }
  return std::unexpected(SocialHttpError{0, std::string(unreachable)});
}

std::optional<SocialSession> parse_token_response(std::string_view base_url, const Json& reply, std::int64_t now) {
  if (!reply.is_object()) return std::nullopt;
  const Json* access = json::member(reply, "access_token");
  const Json* refresh = json::member(reply, "refresh_token");
  if (!access || !access->is_string() || access->get<std::string>().empty() || !refresh || !refresh->is_string() ||
      refresh->get<std::string>().empty())
    return std::nullopt;
  SocialSession s{std::string(base_url), access->get<std::string>(), refresh->get<std::string>(), now + 900};
  const Json* at = json::member(reply, "expires_at");
  const Json* in = json::member(reply, "expires_in");
  if (at && at->is_number_integer()) s.expires_at = at->get<std::int64_t>();
  else if (in && in->is_number_integer()) s.expires_at = now + in->get<std::int64_t>();
  return s;
}

SocialResult<AccessToken> ensure_social_access_token(const Transport& t, SocialManager& m, bool force) {
  auto session = m.session();
  std::string base = m.config().url;
  if (!session) return std::unexpected(SocialHttpError{0, std::string(sign_in_first)});
  std::int64_t now = t.now();
  if (!force && now + 30 < session->expires_at) return AccessToken{base, session->access_token};
  const std::uint64_t account = m.account();
  auto reply = send_social_request(t, base, "/auth/v1/token?grant_type=refresh_token",
                                   Json{{"refresh_token", session->refresh_token}}, std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  auto fresh = parse_token_response(base, *reply, now);
  if (!fresh) return std::unexpected(SocialHttpError{0, std::string(identity_failed)});
  if (!t.protection) return std::unexpected(SocialHttpError{0, "无法使用系统安全存储加密好友凭证。"});
  auto files = m.lock_files();
  // Deleted while the refresh was on its way: the new tokens are not kept, on disk or here.
  if (!m.still_signed_in(account)) return std::unexpected(SocialHttpError{0, std::string(sign_in_first)});
  if (auto saved = save_social_session(*t.protection, t.profile_dir, *fresh); !saved)
    return std::unexpected(SocialHttpError{0, saved.error()});
  m.set_session(*fresh);
  return AccessToken{base, fresh->access_token};
}

SocialResult<Json> call_pet_social_rpc(const Transport& t, SocialManager& m, std::string_view operation, const Json& payload) {
  auto token = ensure_social_access_token(t, m, false);
  if (!token) return std::unexpected(token.error());
  Json body{{"operation", operation}, {"payload", payload}};
  auto reply = send_social_request(t, token->base_url, "/rest/v1/rpc/pet_social", body, token->token);
  if (reply || reply.error().status != 401) return reply;
  auto again = ensure_social_access_token(t, m, true);
  if (!again) return std::unexpected(again.error());
  return send_social_request(t, again->base_url, "/rest/v1/rpc/pet_social", body, again->token);
}
}  // namespace pimbrel::social
