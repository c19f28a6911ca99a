#include "social/operations.h"

#include <array>

#include "core/text.h"
#include "social/invite.h"
#include "social/social_manager.h"
#include "social/usage_batch.h"

namespace pimbrel::social {
namespace {
constexpr std::array<std::string_view, 24> operations = {
    "profile", "home",  "lookup",  "request", "accept", "reject",  "cancel",  "remove",
    "block",   "unblock", "invite", "preview", "redeem", "revoke", "history", "read",
    "send",    "mute",  "report",  "hide",    "travel_postcards", "analytics_batch", "plugin_stats", "analytics_summary"};

std::string kind_of(const Json& payload) {
  if (payload.is_object())
    if (const Json* k = json::member(payload, "kind"); k && k->is_string()) return k->get<std::string>();
  return "text";
}

// Runs `apply` only while `account` is still the signed-in one: a reply asked for before a
// deletion and arriving after it changes nothing.
template <class Apply>
bool for_account(SocialManager& m, std::uint64_t account, Apply&& apply) {
  auto files = m.lock_files();
  if (!m.still_signed_in(account)) return false;
  apply();
  return true;
}

std::optional<std::string> trimmed_text(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  const Json* v = json::member(payload, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t(text::trim(v->get<std::string>()));
  if (t.empty()) return std::nullopt;
  return t;
}
}  // namespace

std::string current_cat_breed(const Effects& fx) { return normalize_social_breed(fx.cat_breed ? fx.cat_breed() : ""); }

bool is_social_operation(std::string_view name) {
  for (std::string_view op : operations)
    if (op == name) return true;
  return false;
}

void emit_social_summary(std::string_view compact_summary, const Effects& fx) {
  if (fx.emit) fx.emit("", "tovuna-social-summary", Json::parse(compact_summary));
}

void emit_social_summary(const SocialManager& m, const Effects& fx) {
  emit_social_summary(json::compact(social_summary_to_json(snapshot_social_summary(m))), fx);
}

void sync_profile_breed(const Transport& t, SocialManager& m, std::string_view breed) {
  std::string id = normalize_social_breed(breed);
  if (!m.session() || m.synced_breed() == id) return;
  const std::uint64_t account = m.account();
  auto reply = call_pet_social_rpc(t, m, "profile", Json{{"breed", id}});
  if (!reply) return;
  for_account(m, account, [&] {
    m.set_synced_breed(id);
    m.apply_profile_result(*reply);
  });
}

Result<Json> perform_social_operation(const Transport& t, SocialManager& m, const Effects& fx, std::string_view operation,
                                      Json payload) {
  if (!is_social_operation(operation)) return fail("不支持的好友操作。");
  if (!payload.is_object()) payload = Json::object();
  if (operation == "send" && kind_of(payload) != "text") sync_profile_breed(t, m, current_cat_breed(fx));
  if (operation == "preview" || operation == "redeem") {
    const Json* token = json::member(payload, "token");
    auto code = invite::parse_invite_token(token && token->is_string() ? token->get<std::string>() : "");
    if (!code) return fail("请输入有效的邀请链接或 64 位邀请码。");
    payload["token"] = *code;
  }
  if (operation == "analytics_batch") {  // signed out, the call below goes nowhere
    auto batch = checked_usage_batch(payload);
    if (!batch) return fail("使用统计的格式不对，未发送。");
    payload = std::move(*batch);
  }
  const std::uint64_t account = m.account();
  auto reply = call_pet_social_rpc(t, m, operation, payload);
  if (!reply) return fail(reply.error().message);
  Json value = std::move(*reply);
  if (operation == "invite") {
    if (const Json* token = json::member(value, "token"); token && token->is_string()) {
      std::string code = token->get<std::string>();
      m.ignore_invite(code);
      value["link"] = m.config().invite_url + "#" + code;
    }
  } else if (operation == "home") {
    bool kept = for_account(m, account, [&] {
      if (value.is_object() && value.contains("profile")) {
        m.set_cached_home(value);
        (void)save_home_cache(t.profile_dir, m.config().url, value, t.now());
      }
      m.apply_home_snapshot(value);
    });
    if (!kept) return fail(std::string(sign_in_first));  // the deleted account's friends are not shown
  } else if (operation == "profile") {
    bool kept = for_account(m, account, [&] {
      if (const Json* breed = json::member(value, "breed"); breed && breed->is_string())
        m.set_synced_breed(normalize_social_breed(breed->get<std::string>()));
      m.apply_profile_result(value);
    });
    if (!kept) return fail(std::string(sign_in_first));
  } else if (operation == "redeem") {
    m.dismiss_pending_invite();
  }
  return value;
}

Result<Json> execute_social_rpc(const Transport& t, SocialManager& m, const Effects& fx, std::string_view operation,
                                Json payload) {
  if (operation == "send" && kind_of(payload) != "text" && fx.emit) {
    OrderedJson outgoing;
    outgoing["kind"] = kind_of(payload);
    outgoing["targetName"] = trimmed_text(payload, "peerName").value_or("好友小猫");
    if (payload.is_object())
      if (const Json* id = json::member(payload, "petId")) outgoing["targetId"] = OrderedJson::parse(id->dump());
    if (auto breed = trimmed_text(payload, "peerBreed")) outgoing["targetBreed"] = *breed;
    if (fx.cat_breed) outgoing["myBreed"] = fx.cat_breed();
    if (auto body = trimmed_text(payload, "body")) outgoing["body"] = *body;
    fx.emit("main", "tovuna-social-outgoing", Json::parse(json::compact(outgoing)));
  }
  auto result = perform_social_operation(t, m, fx, operation, std::move(payload));
  if (!result) return result;
  static constexpr std::array<std::string_view, 6> changes_summary = {"home", "profile", "read", "accept", "reject", "redeem"};
  if (std::ranges::find(changes_summary, operation) != changes_summary.end()) {
    SocialSummary s = snapshot_social_summary(m);
    if (fx.tray_count) fx.tray_count(s.unread_count + s.incoming_requests);
    emit_social_summary(m, fx);
  }
  return result;
}

Result<Json> connect_social_account(const Transport& t, SocialManager& m, const Effects& fx,
                                    const std::optional<std::string>& initial_name) {
  std::string base = m.config().url;
  if (!m.session()) {
    auto reply = send_social_request(t, base, "/auth/v1/signup", Json{{"data", Json::object()}}, std::nullopt);
    if (!reply) return fail(reply.error().message);
    auto session = parse_token_response(base, *reply, t.now());
    if (!session) return fail(std::string(identity_failed));
    if (!t.protection) return fail("无法使用系统安全存储加密好友凭证。");
    // Two sign-ups at once (the panel's and the start's): the first saved is the one kept.
    auto files = m.lock_files();
    if (!m.session()) {
      if (auto saved = save_social_session(*t.protection, t.profile_dir, *session); !saved) return fail(saved.error());
      m.set_session(*session);
    }
  }
  const std::uint64_t account = m.account();
  std::string name = initial_name ? std::string(text::trim(*initial_name)) : std::string();
  if (name.empty()) name = "托芙娜";
  std::string breed = current_cat_breed(fx);
  auto reply = call_pet_social_rpc(t, m, "profile", Json{{"initialName", name}, {"breed", breed}});
  if (!reply) return fail(reply.error().message);
  for_account(m, account, [&] {
    m.set_synced_breed(breed);
    m.apply_profile_result(*reply);
  });
  emit_social_summary(m, fx);
  return std::move(*reply);
}

Result<Json> delete_social_account(const Transport& t, SocialManager& m, const Effects& fx) {
  auto session = m.session();
  if (!session) return fail("当前尚未创建宠物好友账号。");
  auto reply = send_social_request(t, m.config().url, "/account/delete", Json{{"confirm", "delete-my-pet-account"}},
                                   session->access_token);
  if (!reply) return fail(reply.error().message);
  {
    // Signed out before the files go: a reply or a refresh still on its way finds the account
    // ended and writes nothing back.
    auto files = m.lock_files();
    m.sign_out();
    remove_social_files(t.profile_dir);
  }
  if (fx.tray_count) fx.tray_count(0);
  emit_social_summary(m, fx);
  return std::move(*reply);
}
}  // namespace pimbrel::social
