// Bodies of the commands that report the guards' states to the pages: the presentation guard's
// hide, the game and GPU-saving modes and the tablet. They read the flags the guards write
// (input/input_state.h). Sync; any thread.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> get_presentation_guard_status(const Call& call, Context& ctx);
Result<Reply> get_game_active(const Call& call, Context& ctx);
Result<Reply> get_gpu_eco_active(const Call& call, Context& ctx);
Result<Reply> get_tablet_active(const Call& call, Context& ctx);
Result<Reply> get_gamepad_active(const Call& call, Context& ctx);
// What the privacy guard can see: {accessibilityBus, accessibilitySwitch (true, false or null)}.
// The switch off, programs that show their fields only on request (browsers, Electron, Qt) cannot
// be watched, and the overlay stream gets no key identity while one is in front.
Result<Reply> get_privacy_coverage(const Call& call, Context& ctx);
// Turns the accessibility bus's switch on (the panel's button, at the user's click); answers as
// get_privacy_coverage, or the bus's refusal.
Result<Reply> enable_accessibility_switch(const Call& call, Context& ctx);
}  // namespace pimbrel::commands
