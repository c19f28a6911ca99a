// Bodies of the friends commands that need no network: the summary, the cached home, and the
// invite found in the clipboard or dismissed. They read and change the friends client's state
// (social/social_manager.h) under its lock and emit after it is released. Any thread; the clipboard
// check not the main one (the clipboard's owner answers through the main loop).
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> social_status(const Call& call, Context& ctx);
Result<Reply> social_cached_home(const Call& call, Context& ctx);
Result<Reply> social_dismiss_invite(const Call& call, Context& ctx);
// The invite in the clipboard's text becomes pending (never one the user dismissed) and is
// announced; the user's click, not this, redeems it.
Result<Reply> social_check_clipboard_invite(const Call& call, Context& ctx);

// One key tap on the pet while the user types to a friend; `vk` optional. Replies null.
Result<Reply> emit_friends_typing_tap(const Call& call, Context& ctx);

// The bodies that talk to the service (worker pool).
Result<Reply> social_connect(const Call& call, Context& ctx);
Result<Reply> social_rpc(const Call& call, Context& ctx);
Result<Reply> social_delete_account(const Call& call, Context& ctx);

// The most UTF-16 units of clipboard text looked at, and how long its owner may take to answer.
inline constexpr std::size_t max_clipboard_text_units = 4096;
inline constexpr std::chrono::milliseconds clipboard_text_wait{500};
}  // namespace pimbrel::commands
