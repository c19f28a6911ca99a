#include "commands/bodies_settings.h"

#include <fmt/format.h>

#include "core/messages.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {

Result<Reply> get_settings(const Call& call, Context& ctx) {
  if (!ctx.settings) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "settings", call.command()));
  return settings::write_app_settings_value(ctx.settings->current());
}

Result<Reply> update_settings(const Call& call, Context& ctx) {
  auto value = call.read_value("patch");
  if (!value) return Error(value.error());
  auto patch = settings::read_app_settings(*value);
  if (!patch) return fail(call.invalid("patch", patch.error()));
  if (!ctx.settings) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "settings", call.command()));
  auto stored = ctx.settings->update_value(std::move(*patch));
  if (!stored) return Error(stored.error());
  return std::move(*stored);
}
}  // namespace pimbrel::commands
