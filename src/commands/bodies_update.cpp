#include "commands/bodies_update.h"

#include <fmt/format.h>

#include "commands/context.h"
#include "core/messages.h"
#include "process/shell_open.h"
#include "update/release_check.h"

namespace pimbrel::commands {
namespace {
std::string unmanaged(const Call& call) {
  return fmt::format(fmt::runtime(messages::command_unmanaged_state), "releases", call.command());
}
}  // namespace

Result<Reply> get_cached_update_info(const Call& call, Context& ctx) {
  if (!ctx.releases) return fail(unmanaged(call));
  auto cached = ctx.releases->cached();
  return Reply(cached ? Json(release_check::to_json(*cached)) : Json(nullptr));
}

Result<Reply> check_for_update(const Call& call, Context& ctx) {
  if (!ctx.releases) return fail(unmanaged(call));
  auto info = ctx.releases->fetch_latest_release();
  if (!info) return fail(info.error());
  return Reply(Json(release_check::to_json(*info)));
}

Result<Reply> open_release_page(const Call& call, Context& ctx) {
  auto url = call.read_opt_text("url");
  const release_check::Sources sources = ctx.releases ? ctx.releases->sources() : release_check::Sources::configured();
  std::string link = release_check::release_page_for(url ? url->value_or("") : "", sources);
  (void)shell_open::open_url(ctx.shell_open, link);
  return Reply(Json(nullptr));
}
}  // namespace pimbrel::commands
