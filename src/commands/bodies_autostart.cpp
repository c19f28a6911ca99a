#include "commands/bodies_autostart.h"

#include <fmt/format.h>

#include "core/messages.h"
#include "process/admin_restart.h"
#include "process/autostart.h"
#include "process/desktop_shortcut.h"
#include "settings/settings.h"

namespace pimbrel::commands {
namespace {
Error unmanaged(const Call& call, std::string_view field) {
  return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), field, call.command()));
}
}  // namespace

Result<Reply> set_autostart_mode(const Call& call, Context& ctx) {
  auto on = call.read_bool("autostart");
  if (!on) return fail(on.error());
  auto admin = call.read_bool("autostartAdmin");
  if (!admin) return fail(admin.error());
  if (!ctx.autostart) return unmanaged(call, "autostart");
  auto stored = ctx.autostart->apply_autostart_mode(*on, *admin);
  if (!stored) return fail(stored.error());
  return settings::write_app_settings_value(*stored);
}

Result<Reply> restart_as_admin(const Call& call, Context& ctx) {
  if (!ctx.admin_restart) return unmanaged(call, "admin_restart");
  (void)ctx.admin_restart->begin();
  return Json();
}

Result<Reply> create_desktop_shortcut(const Call& call, Context& ctx) {
  if (!ctx.shortcut) return unmanaged(call, "shortcut");
  auto path = desktop_shortcut::write_desktop_shortcut(*ctx.shortcut);
  if (!path) return fail(path.error());
  return Json(*path);
}
}  // namespace pimbrel::commands
