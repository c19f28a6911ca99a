// Command bodies of the toolbox plugins' own data: one JSON document per plugin id. Sync; any
// thread (the store holds its own lock).
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> plugin_kv_get(const Call& call, Context& ctx);  // {pluginId} -> the value or null
Result<Reply> plugin_kv_set(const Call& call, Context& ctx);  // {pluginId, value} -> null
}  // namespace pimbrel::commands
