#include "commands/bodies_plugins.h"

#include <chrono>

#include "commands/bridge.h"
#include "update/hot_update.h"
#include "update/hot_update_check.h"
#include "update/plugin_kv.h"
#include "update/update_fetch.h"

namespace pimbrel::commands {
namespace {
Result<hot_update::HotUpdateManager*> manager_of(Context& ctx) {
  if (!ctx.hot_update) return std::unexpected("plugins: no hot-update manager in this process");
  return ctx.hot_update;
}

// A change's snapshot is the reply and goes to every window; a failure sends nothing.
Result<Reply> announce(Context& ctx, Result<Json> snapshot) {
  if (!snapshot) return std::unexpected(snapshot.error());
  if (ctx.bridge) ctx.bridge->emit("", hot_update::event_plugins, *snapshot);
  return Reply(std::move(*snapshot));
}

std::uint64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

Result<plugin_kv::Store*> store_of(Context& ctx) {
  if (!ctx.plugin_kv) return std::unexpected("plugin data: no store in this process");
  return ctx.plugin_kv;
}
}  // namespace

Result<Reply> plugin_list_state(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return Reply((*m)->plugin_snapshot());
}

Result<Reply> plugin_enable(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return announce(ctx, (*m)->enable_plugin(*id, &update_fetch::download_signed_package, now_seconds()));
}

Result<Reply> plugin_disable(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto purge = call.read_bool("purgeFiles");
  if (!purge) return std::unexpected(purge.error());
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return announce(ctx, (*m)->disable_plugin(*id, *purge));
}

Result<Reply> plugin_report_fault(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto reason = call.read_text("reason");
  if (!reason) return std::unexpected(reason.error());
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return announce(ctx, (*m)->report_plugin_fault(*id, *reason));
}

Result<Reply> plugin_clear_fault(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return announce(ctx, (*m)->clear_plugin_fault(*id));
}

Result<Reply> plugin_kv_get(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto store = store_of(ctx);
  if (!store) return std::unexpected(store.error());
  auto value = (*store)->get(*id);
  if (!value) return std::unexpected(value.error());
  return Reply(std::move(*value));
}

Result<Reply> plugin_kv_set(const Call& call, Context& ctx) {
  auto id = call.read_text("pluginId");
  if (!id) return std::unexpected(id.error());
  auto value = call.read_value("value");
  if (!value) return std::unexpected(value.error());
  auto store = store_of(ctx);
  if (!store) return std::unexpected(store.error());
  auto saved = (*store)->set(*id, *value);
  if (!saved) return std::unexpected(saved.error());
  return Reply(Json());
}
}  // namespace pimbrel::commands
