// Bodies of the start-at-login and desktop launcher commands.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
// The record after the change (the same tree as `zuno-settings`), or the change's error.
Result<Reply> set_autostart_mode(const Call&, Context&);
// The launcher's path as a JSON string.
Result<Reply> create_desktop_shortcut(const Call&, Context&);
}  // namespace pimbrel::commands
