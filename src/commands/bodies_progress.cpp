#include "commands/bodies_progress.h"

#include <fmt/format.h>

#include "commands/bridge.h"
#include "core/messages.h"
#include "pet/progress.h"

namespace pimbrel::commands {
namespace {
Result<progress::Store*> store_for(const Call& call, Context& ctx, bool fishing) {
  if (!ctx.progress) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "progress", call.command()));
  return fishing ? &ctx.progress->fishing_store : &ctx.progress->knitting_store;
}

// A failed save still caches and sends the merged value (the page keeps playing on it); the
// caller hears the failure.
Result<Reply> sync_state(const Call& call, Context& ctx, bool fishing) {
  auto store = store_for(call, ctx, fishing);
  if (!store) return fail(store.error());
  auto snapshot = call.read_value("snapshot");
  if (!snapshot) return fail(snapshot.error());
  auto synced = (*store)->sync(*snapshot);
  if (!synced) return fail(synced.error());
  if (ctx.bridge) ctx.bridge->emit("", (*store)->game().event, synced->value);
  if (!synced->saved) return fail(synced->saved.error());
  return Reply(std::move(synced->value));
}

Result<Reply> get_state(const Call& call, Context& ctx, bool fishing) {
  auto store = store_for(call, ctx, fishing);
  if (!store) return fail(store.error());
  auto value = (*store)->get();
  return Reply(value ? std::move(*value) : Json(nullptr));
}
}  // namespace

Result<Reply> get_zarudu_config(const Call& call, Context& ctx) {
  if (!ctx.progress) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "progress", call.command()));
  auto value = ctx.progress->zarudu_store.get();
  return Reply(value ? std::move(*value) : Json(nullptr));
}

Result<Reply> save_zarudu_config(const Call& call, Context& ctx) {
  if (!ctx.progress) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "progress", call.command()));
  auto config = call.read_value("config");
  if (!config) return fail(config.error());
  auto saved = ctx.progress->zarudu_store.save(*config);
  if (!saved) return fail(saved.error());
  return Reply(std::move(*saved));
}

Result<Reply> sync_fishing_state(const Call& call, Context& ctx) { return sync_state(call, ctx, true); }
Result<Reply> get_fishing_state(const Call& call, Context& ctx) { return get_state(call, ctx, true); }
Result<Reply> sync_knitting_state(const Call& call, Context& ctx) { return sync_state(call, ctx, false); }
Result<Reply> get_knitting_state(const Call& call, Context& ctx) { return get_state(call, ctx, false); }
}  // namespace pimbrel::commands
