#include "commands/bodies_activity.h"

#include <fmt/format.h>

#include "core/messages.h"
#include "input/activity_stats.h"
#include "input/input_state.h"
#include "commands/bridge.h"

namespace pimbrel::commands {
namespace {
// Checked by check_caller, which every body calls first.
activity_stats::Store& store(Context& ctx) { return *ctx.activity; }

// Tracking is on exactly while an enabled skill declares the permission (the skills side keeps
// it so), which makes it the permission check as well. Without a store nothing is tracked.
Result<void> check_caller(const Call& call, Context& ctx) {
  if (call.window() != activity_caller || !ctx.activity || !ctx.activity->tracking())
    return fail(fmt::format(fmt::runtime(messages::activity_not_permitted), call.command(), call.window()));
  return {};
}

void tick_to_skill_host(Context& ctx, const activity_stats::Snapshot& s) {
  if (ctx.bridge) ctx.bridge->emit(activity_caller, "zuno-activity-tick", activity_stats::to_json(s));
}
}  // namespace

bool is_activity_command(std::string_view name) {
  return name == "activity_get_day" || name == "activity_get_history" || name == "activity_clock_out" ||
         name == "activity_clear_clock_out" || name == "activity_get_workday_config" ||
         name == "activity_set_workday_config";
}

Result<Reply> activity_get_day(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  auto date = call.read_opt_text("date");
  if (!date) return fail(date.error());
  // A text that is not a valid date means today.
  auto snapshot = *date ? store(ctx).snapshot(**date) : store(ctx).snapshot();
  return Reply(activity_stats::to_json(snapshot));
}

Result<Reply> activity_get_history(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  auto limit = call.read_opt_uint("limit");
  if (!limit) return fail(limit.error());
  Json rows = Json::array();
  for (const auto& row : store(ctx).history(*limit)) rows.push_back(activity_stats::to_json(row));
  return Reply(std::move(rows));
}

Result<Reply> activity_clock_out(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  auto snapshot = store(ctx).clock_out();
  if (!snapshot) return fail(snapshot.error());
  tick_to_skill_host(ctx, *snapshot);
  return Reply(activity_stats::to_json(*snapshot));
}

Result<Reply> activity_clear_clock_out(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  auto snapshot = store(ctx).clear_clock_out();
  if (!snapshot) return fail(snapshot.error());
  tick_to_skill_host(ctx, *snapshot);
  return Reply(activity_stats::to_json(*snapshot));
}

Result<Reply> activity_get_workday_config(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  return Reply(activity_stats::to_json(store(ctx).workday()));
}

Result<Reply> activity_set_workday_config(const Call& call, Context& ctx) {
  if (auto ok = check_caller(call, ctx); !ok) return fail(ok.error());
  auto raw = call.read_value("config");
  if (!raw) return fail(raw.error());
  auto config = activity_stats::workday_from_json(*raw);
  if (!config) return fail(call.invalid("config", config.error()));
  auto stored = store(ctx).set_workday(*config);
  if (!stored) return fail(stored.error());
  return Reply(activity_stats::to_json(*stored));
}
Result<Reply> get_pause_hotkey_status(const Call&, Context& ctx) {
  // Without a handed state there is no hook thread to register the shortcut.
  return Reply(Json(ctx.input ? input::pause_hotkey_status_text(*ctx.input) : "disabled"));
}
}  // namespace pimbrel::commands
