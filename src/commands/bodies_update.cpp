#include "commands/bodies_update.h"

#include <fmt/format.h>

#include "commands/context.h"
#include "core/messages.h"
#include "process/shell_open.h"
#include "update/release_check.h"
#include "update/release_install.h"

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

Result<Reply> install_update(const Call& call, Context& ctx) {
  auto record = call.read_record("info");
  if (!record) return fail(record.error());
  auto info = release_check::update_info_from_json(*record);
  if (!info) return fail(call.invalid("info", info.error()));
  if (!ctx.installer) return fail(unmanaged(call));
  if (auto done = ctx.installer->install(*info); !done) return fail(done.error());
  return Reply(Json(nullptr));
}

Result<Reply> open_release_page(const Call& call, Context& ctx) {
  auto url = call.read_opt_text("url");
  const release_check::Sources sources = ctx.releases ? ctx.releases->sources() : release_check::Sources::configured();
  std::string link = release_check::release_page_for(url ? url->value_or("") : "", sources);
  (void)shell_open::open_url(ctx.shell_open, link);
  return Reply(Json(nullptr));
}
}  // namespace pimbrel::commands
