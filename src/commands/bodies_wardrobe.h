// Bodies of the wardrobe commands: its window, the record and its files, the imports, applying
// and deleting characters and accessories, thumbnails. The state and rules live in cats/wardrobe*;
// these read the arguments, call them and send the events through the page bridge.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> open_wardrobe_window(const Call&, Context&);
Result<Reply> close_wardrobe_window(const Call&, Context&);
Result<Reply> get_wardrobe_state(const Call&, Context&);
Result<Reply> get_wardrobe_skin_assets(const Call&, Context&);
Result<Reply> get_wardrobe_accessory_spec(const Call&, Context&);
Result<Reply> import_wardrobe_skin(const Call&, Context&);
Result<Reply> apply_wardrobe_skin(const Call&, Context&);
Result<Reply> delete_wardrobe_skin(const Call&, Context&);
Result<Reply> set_active_wardrobe_accessories(const Call&, Context&);
Result<Reply> import_wardrobe_accessory(const Call&, Context&);
Result<Reply> delete_wardrobe_accessory(const Call&, Context&);
Result<Reply> set_wardrobe_keep_open(const Call&, Context&);
Result<Reply> get_wardrobe_thumbs(const Call&, Context&);
Result<Reply> save_wardrobe_thumb(const Call&, Context&);
Result<Reply> delete_wardrobe_thumb_prefix(const Call&, Context&);
Result<Reply> open_plaza_url(const Call&, Context&);
}  // namespace pimbrel::commands
