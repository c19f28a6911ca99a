// Bodies of the cat-list commands. The list lives in "cats.json" (cats/cats.h); nothing here
// keeps state.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"
#include "cats/cat_skin.h"

namespace pimbrel::commands { class Bridge; }

namespace pimbrel::commands {
Result<Reply> get_cats(const Call&, Context&);

// Sends "zuno-cats" with the whole list to every window. Any thread.
void emit_cats_event(commands::Bridge& bridge, const std::vector<cats::CatSkinConfig>& cats);
// Re-reads the list and broadcasts it: for the watcher of outside changes to "cats.json".
void reload_cats_and_broadcast(commands::Bridge& bridge);
}  // namespace pimbrel::commands
