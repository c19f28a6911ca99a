#include "commands/bodies_guards.h"

#include "input/input_state.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {
Result<Reply> get_presentation_guard_status(const Call&, Context& ctx) {
  bool enabled = ctx.settings ? ctx.settings->current().auto_hide_on_meeting : true;
  return Reply(Json{{"hiddenByGuard", input::shared().presentation_hidden.load()}, {"autoHideEnabled", enabled}});
}

Result<Reply> get_game_active(const Call&, Context&) { return Reply(Json(input::shared().game_active.load())); }

// A game always means the GPU-saving mode, whatever the flag of its own says.
Result<Reply> get_gpu_eco_active(const Call&, Context&) {
  const auto& s = input::shared();
  return Reply(Json(s.game_active.load() || s.gpu_eco.load()));
}

Result<Reply> get_tablet_active(const Call&, Context&) { return Reply(Json(input::shared().tablet_active.load())); }
}  // namespace pimbrel::commands
