// Bodies of the game progress commands: the pet page's fishing and knitting snapshots merged into
// their files, and the cached progress read back. Background, each game on its own strand, so
// snapshots are merged and saved in the order they were sent and a save never holds the main loop.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> sync_fishing_state(const Call&, Context&);  // `snapshot` any value
Result<Reply> get_fishing_state(const Call&, Context&);
Result<Reply> sync_knitting_state(const Call&, Context&);  // `snapshot` any value
Result<Reply> get_knitting_state(const Call&, Context&);
}  // namespace pimbrel::commands
