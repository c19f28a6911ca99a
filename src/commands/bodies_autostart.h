// Bodies of the start-at-login, restart as administrator and desktop launcher commands.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
// The record after the change (the same tree as `zuno-settings`), or the change's error.
Result<Reply> set_autostart_mode(const Call&, Context&);
// Null at once: the relaunch goes on by itself (nothing at all when already elevated).
Result<Reply> restart_as_admin(const Call&, Context&);
// The launcher's path as a JSON string.
Result<Reply> create_desktop_shortcut(const Call&, Context&);
}  // namespace pimbrel::commands
