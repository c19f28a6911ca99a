#include "commands/bodies_settings.h"

#include <fmt/format.h>

#include "core/messages.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {

Result<Reply> get_settings(const Call& call, Context& ctx) {
  if (!ctx.settings) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "settings", call.command()));
  return settings::write_app_settings_value(ctx.settings->current());
}

// A page sends the members the user changed; they go over the stored record (a whole record
// names every member). A list is the record's positional form, always whole.
Result<Reply> update_settings(const Call& call, Context& ctx) {
  auto value = call.read_value("patch");
  if (!value) return Error(value.error());
  if (!ctx.settings) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "settings", call.command()));
  std::optional<settings::OwnMembers> own;
  Json whole = *value;
  if (value->is_object()) {
    own = settings::OwnMembers{ctx.settings->current(), {}};
    whole = settings::write_app_settings_value(own->seen);
    for (const auto& [key, member] : value->items()) {
      own->keys.push_back(key);
      whole[key] = member;
    }
  }
  auto patch = settings::read_app_settings(whole);
  if (!patch) return fail(call.invalid("patch", patch.error()));
  auto stored = ctx.settings->update_value(std::move(*patch), own);
  if (!stored) return Error(stored.error());
  return std::move(*stored);
}
}  // namespace pimbrel::commands
