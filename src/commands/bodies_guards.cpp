#include "commands/bodies_guards.h"

#include "input/input_state.h"
#include "platform/accessibility.h"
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

Result<Reply> get_gamepad_active(const Call&, Context& ctx) {
  return Reply(Json(flag(ctx, &input::SharedState::gamepad_active)));
}

namespace {
Json coverage(Context& ctx, std::optional<bool> on) {
  bool bus = ctx.accessibility && ctx.accessibility->state() == platform::AccessibilityState::observing;
  return Json{{"accessibilityBus", bus}, {"accessibilitySwitch", on ? Json(*on) : Json(nullptr)}};
}
}  // namespace

Result<Reply> get_privacy_coverage(const Call&, Context& ctx) {
  return Reply(coverage(ctx, ctx.accessibility ? ctx.accessibility->read_switch_now() : std::nullopt));
}

Result<Reply> enable_accessibility_switch(const Call&, Context& ctx) {
  if (!ctx.accessibility) return fail("accessibility: this desktop has no accessibility bus");
  if (auto on = ctx.accessibility->turn_switch_on(); !on) return fail(on.error());
  return Reply(coverage(ctx, true));
}
}  // namespace pimbrel::commands
