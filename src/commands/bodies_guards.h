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
}  // namespace pimbrel::commands
