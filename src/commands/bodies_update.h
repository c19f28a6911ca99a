// Command bodies of the release updater: the cached and a fresh release check, the installation
// of the release the last check found, and the release page in the browser.
#pragma once
#include "commands/dispatch.h"

namespace pimbrel::commands {
// -> UpdateInfo, or null before the first successful check. Sync.
Result<Reply> get_cached_update_info(const Call& call, Context& ctx);
// -> UpdateInfo, or the check's failure text. Background.
Result<Reply> check_for_update(const Call& call, Context& ctx);
// {info: UpdateInfo} -> null; after a successful install the program quits. Background.
Result<Reply> install_update(const Call& call, Context& ctx);
// {url?: text} -> null; a link outside the allowed release pages opens the default one. Sync.
Result<Reply> open_release_page(const Call& call, Context& ctx);
}  // namespace pimbrel::commands
