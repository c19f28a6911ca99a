#include "commands/bodies_cats.h"

#include "cats/cats.h"
#include "commands/bridge.h"

namespace pimbrel::commands {
// NOTE: the bridge frames every reply as one JSON message, so the list travels as a value tree;
// the page sees the same members and numbers as in the compact form.
Result<Reply> get_cats(const Call&, Context&) { return cats::write_cat_list_value(cats::list_all_cats()); }

void emit_cats_event(commands::Bridge& bridge, const std::vector<cats::CatSkinConfig>& cats) {
  bridge.emit("", "zuno-cats", cats::write_cat_list_value(cats));
}

void reload_cats_and_broadcast(commands::Bridge& bridge) { emit_cats_event(bridge, cats::list_all_cats()); }
}  // namespace pimbrel::commands
