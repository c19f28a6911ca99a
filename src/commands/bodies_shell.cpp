#include "commands/bodies_shell.h"

#include <fmt/format.h>

#include "commands/context.h"
#include "core/messages.h"
#include "input/input_state.h"
#include "pet/window_state.h"
#include "platform/window_host.h"
#include "process/memory_trim.h"
#include "process/quit.h"

namespace pimbrel::commands {
Result<Reply> trim_idle_memory(const Call& call, Context& ctx) {
  auto force = call.read_opt_bool("force");
  if (!force) return std::unexpected(force.error());
  // The pet page calls this when its cat is deep asleep: the pet-window watcher slows down far from
  // the window until input comes.
  if (call.window() == "main" && ctx.app_state) ctx.app_state->pet.page_rested_ms = input::monotonic_ms();
  if (ctx.trimmer) ctx.trimmer->trim_job_working_sets(force->value_or(false));
  return Reply(Json(nullptr));
}

Result<Reply> quit_app(const Call& call, Context& ctx) {
  // The window work of the road (the live window) belongs to the main thread.
  quit::QuitPath* path = ctx.quit;
  if (!path) return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), "quit", call.command()));
  if (platform::WindowHost* host = ctx.host) host->post([path] { path->quit_application(0); });
  else path->quit_application(0);
  return Reply(Json(nullptr));
}
}  // namespace pimbrel::commands
