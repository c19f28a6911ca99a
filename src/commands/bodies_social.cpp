#include "commands/bodies_social.h"

#include "commands/bridge.h"
#include "input/typing_tap.h"
#include "platform/clipboard.h"
#include "social/invite.h"
#include "social/operations.h"
#include "social/social_manager.h"

namespace pimbrel::commands {
namespace {
Result<social::SocialManager*> manager(Context& ctx) {
  if (!ctx.social) return fail("好友服务尚未就绪。");
  return ctx.social;
}

void emit_summary(Context& ctx, const social::SocialManager& m) {
  if (!ctx.bridge) return;
  ctx.bridge->emit("", "tovuna-social-summary", Json::parse(json::compact(social_summary_to_json(snapshot_social_summary(m)))));
}
}  // namespace

#define PIMBREL_SOCIAL(var)               \
  auto var##_got = manager(ctx);          \
  if (!var##_got) return fail(var##_got.error()); \
  social::SocialManager* var = *var##_got

Result<Reply> social_status(const Call&, Context& ctx) {
  PIMBREL_SOCIAL(m);
  return Reply(Json::parse(json::compact(social_summary_to_json(snapshot_social_summary(*m)))));
}

Result<Reply> social_cached_home(const Call&, Context& ctx) {
  PIMBREL_SOCIAL(m);
  auto home = m->cached_home();
  return Reply(home ? *home : Json(nullptr));
}

Result<Reply> social_dismiss_invite(const Call&, Context& ctx) {
  PIMBREL_SOCIAL(m);
  m->dismiss_pending_invite();
  emit_summary(ctx, *m);
  return Reply(nullptr);
}

Result<Reply> social_check_clipboard_invite(const Call&, Context& ctx) {
  PIMBREL_SOCIAL(m);
  if (!ctx.clipboard) return Reply(nullptr);
  // A clipboard held by another program, or one that offers no text, is simply no invite.
  auto read = ctx.clipboard->read_text(max_clipboard_text_units, clipboard_text_wait);
  if (!read || !*read) return Reply(nullptr);
  auto code = invite::find_invite_in_text(**read, m->config().invite_url);
  if (!code || !m->offer_clipboard_invite(*code)) return Reply(nullptr);
  if (ctx.bridge) ctx.bridge->emit("", "tovuna-invite-received", Json(*code));
  emit_summary(ctx, *m);
  return Reply(Json(*code));
}
Result<Reply> emit_friends_typing_tap(const Call& call, Context& ctx) {
  auto vk = call.read_opt_int("vk");
  if (!vk) return fail(vk.error());
  if (ctx.typing_taps) (void)ctx.typing_taps->tap(*vk);
  return Reply(nullptr);
}

namespace {
Result<social::Client*> client(Context& ctx) {
  if (!ctx.social_client || !ctx.social_client->manager) return fail("好友服务尚未就绪。");
  return ctx.social_client;
}
Result<Reply> reply_of(Result<Json> r) {
  if (!r) return fail(r.error());
  return Reply(std::move(*r));
}
}  // namespace

Result<Reply> social_connect(const Call& call, Context& ctx) {
  auto name = call.read_opt_text("initialName");
  if (!name) return fail(name.error());
  auto c = client(ctx);
  if (!c) return fail(c.error());
  return reply_of(social::connect_social_account((*c)->transport, *(*c)->manager, (*c)->effects, *name));
}

Result<Reply> social_rpc(const Call& call, Context& ctx) {
  auto operation = call.read_text("operation");
  if (!operation) return fail(operation.error());
  const Json* payload = json::member(call.args(), "payload");
  auto c = client(ctx);
  if (!c) return fail(c.error());
  return reply_of(social::execute_social_rpc((*c)->transport, *(*c)->manager, (*c)->effects, *operation,
                                             payload && !payload->is_null() ? *payload : Json::object()));
}

Result<Reply> social_delete_account(const Call&, Context& ctx) {
  auto c = client(ctx);
  if (!c) return fail(c.error());
  return reply_of(social::delete_social_account((*c)->transport, *(*c)->manager, (*c)->effects));
}
}  // namespace pimbrel::commands
