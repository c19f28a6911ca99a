#include "commands/bodies_plugins.h"

#include "update/plugin_kv.h"

namespace pimbrel::commands {
namespace {
Result<plugin_kv::Store*> store_of(Context& ctx) {
  if (!ctx.plugin_kv) return std::unexpected("plugin data: no store in this process");
  return ctx.plugin_kv;
}
}  // namespace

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
