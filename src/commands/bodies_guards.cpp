#include "commands/bodies_guards.h"

#include "input/input_state.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {
namespace {
// The guards' flags; without a handed state no guard has set any.
bool flag(const Context& ctx, std::atomic<bool> input::SharedState::*member) {
  return ctx.input && (ctx.input->*member).load();
}
}  // namespace

Result<Reply> get_presentation_guard_status(const Call&, Context& ctx) {
  bool enabled = ctx.settings ? ctx.settings->current().auto_hide_on_meeting : true;
  return Reply(Json{{"hiddenByGuard", flag(ctx, &input::SharedState::presentation_hidden)}, {"autoHideEnabled", enabled}});
}

Result<Reply> get_game_active(const Call&, Context& ctx) { return Reply(Json(flag(ctx, &input::SharedState::game_active))); }

// A game always means the GPU-saving mode, whatever the flag of its own says.
Result<Reply> get_gpu_eco_active(const Call&, Context& ctx) {
  return Reply(Json(flag(ctx, &input::SharedState::game_active) || flag(ctx, &input::SharedState::gpu_eco)));
}

Result<Reply> get_tablet_active(const Call&, Context& ctx) { return Reply(Json(flag(ctx, &input::SharedState::tablet_active))); }
}  // namespace pimbrel::commands
