// Command bodies of the toolbox plugins: the registry (list, enable with its signed download,
// disable, quarantine and its end), each answering the new plugin snapshot and announcing it as
// "tovuna-plugins-updated"; and the plugins' own data, one JSON document per plugin id. Any
// thread (the manager and the store hold their own locks); plugin_enable runs in the background.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> plugin_list_state(const Call& call, Context& ctx);
Result<Reply> plugin_enable(const Call& call, Context& ctx);        // {pluginId}; background
Result<Reply> plugin_disable(const Call& call, Context& ctx);       // {pluginId, purgeFiles}
Result<Reply> plugin_report_fault(const Call& call, Context& ctx);  // {pluginId, reason}
Result<Reply> plugin_clear_fault(const Call& call, Context& ctx);   // {pluginId}
Result<Reply> plugin_kv_get(const Call& call, Context& ctx);  // {pluginId} -> the value or null
Result<Reply> plugin_kv_set(const Call& call, Context& ctx);  // {pluginId, value} -> null
}  // namespace pimbrel::commands
