#include "commands/bodies_hot_update.h"

#include "platform/window_host.h"
#include "update/hot_update.h"
#include "update/hot_update_check.h"

namespace pimbrel::commands {
namespace {
Result<hot_update::HotUpdateManager*> manager_of(Context& ctx) {
  if (!ctx.hot_update) return std::unexpected("hot update: no manager in this process");
  return ctx.hot_update;
}

Result<Reply> reply_status(const Result<hot_update::HotUpdateStatus>& status) {
  if (!status) return std::unexpected(status.error());
  return Reply(hot_update::to_json(*status));
}

// After the served interface changed: the pages load it again and the tray says so.
void after_switch(Context& ctx) {
  if (ctx.host) reload_main_and_menu_webviews(*ctx.host);
  if (ctx.refresh_tray_labels) ctx.refresh_tray_labels();
}
}  // namespace

void reload_main_and_menu_webviews(platform::WindowHost& host) {
  host.post([&host] {
    for (const char* label : {"main", "menu"})
      if (host.has_window(label)) (void)host.evaluate_script(label, "window.location.reload()");
  });
}

Result<Reply> hot_update_status(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return Reply(hot_update::to_json((*m)->status()));
}

Result<Reply> hot_update_confirm_healthy(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  return reply_status((*m)->confirm_healthy());
}

Result<Reply> hot_update_get_content_pack(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  auto pack = (*m)->content_pack();
  if (!pack) return Reply(Json(nullptr));
  return Reply(Json::parse(pack->dump()));
}

Result<Reply> hot_update_check_now(const Call&, Context& ctx) {
  if (!ctx.hot_update_check) return std::unexpected("检查内容更新异常: no checker in this process");
  return Reply(hot_update::to_json(ctx.hot_update_check->run()));
}

Result<Reply> hot_update_apply_now(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  auto status = (*m)->apply_now();
  if (status) after_switch(ctx);
  return reply_status(status);
}

Result<Reply> hot_update_reset_builtin(const Call&, Context& ctx) {
  auto m = manager_of(ctx);
  if (!m) return std::unexpected(m.error());
  auto status = (*m)->reset_builtin();
  if (status) after_switch(ctx);
  return reply_status(status);
}

Result<Reply> plugin_sync_catalog(const Call&, Context& ctx) {
  if (!ctx.hot_update_check) return std::unexpected("刷新百宝箱目录异常: no checker in this process");
  auto snapshot = ctx.hot_update_check->sync_catalog();
  if (!snapshot) return std::unexpected(snapshot.error());
  return Reply(std::move(*snapshot));
}
}  // namespace pimbrel::commands
