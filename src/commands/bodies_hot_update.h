// Command bodies of the hot update: the status, apply, confirm and reset of the served web
// interface, the check on demand, the content pack, and the plugin catalog's synchronisation.
// A switch of the served interface reloads the "main" and "menu" pages and refreshes the tray.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> hot_update_status(const Call& call, Context& ctx);
Result<Reply> hot_update_confirm_healthy(const Call& call, Context& ctx);
Result<Reply> hot_update_get_content_pack(const Call& call, Context& ctx);
Result<Reply> hot_update_check_now(const Call& call, Context& ctx);  // background
Result<Reply> hot_update_apply_now(const Call& call, Context& ctx);
Result<Reply> hot_update_reset_builtin(const Call& call, Context& ctx);
Result<Reply> plugin_sync_catalog(const Call& call, Context& ctx);  // background

// Evaluates "window.location.reload()" in the "main" and "menu" pages that are open (any thread:
// posted to the main thread).
void reload_main_and_menu_webviews(platform::WindowHost& host);
}  // namespace pimbrel::commands
