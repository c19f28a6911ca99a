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
// The 2.5D cat's choice, kept in a file written at once (web storage may lose a late change).
Result<Reply> get_zarudu_config(const Call&, Context&);
Result<Reply> save_zarudu_config(const Call&, Context&);  // `config` {enabled, skinId, kbTheme}
}  // namespace pimbrel::commands
