#include "commands/bodies_skills.h"

#include <fmt/format.h>

#include <exception>

#include "commands/bodies_activity.h"
#include "commands/bridge.h"
#include "input/activity_stats.h"
#include "platform/clipboard.h"
#include "platform/window_host.h"
#include "update/skill_export.h"
#include "update/skills.h"

namespace pimbrel::commands {
namespace {
Result<skills::Store*> store_of(Context& ctx) {
  if (!ctx.skills) return fail("skills: no store in this process");
  return ctx.skills;
}

Json list_json(const std::vector<skills::InstalledSkill>& list) { return Json(skills::to_json(list)); }

void emit_updated(Context& ctx, const std::vector<skills::InstalledSkill>& list) {
  if (ctx.bridge) ctx.bridge->emit("", "zuno-skills-updated", list_json(list));
}

// Only the skill host window runs skills; a storage call names the skill it runs.
Result<void> check_host(const Call& call) {
  if (call.window() != skills::host_label)
    return fail(fmt::format("command {} not allowed for window {}", call.command(), call.window()));
  return {};
}
}  // namespace

bool is_skill_host_command(std::string_view name) {
  return name == "skills_load_package" || name == "skills_storage_get" || name == "skills_storage_set" ||
         name == "get_settings" || name == "get_resolved_locale" || name == "skill_save_png" ||
         name == "skill_copy_png";
}

Result<Reply> skills_install(const Call& call, Context& ctx) {
  auto code = call.read_text("code");
  if (!code) return fail(code.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  Result<skills::InstallResult> result = fail("");
  try {
    result = (*store)->install(*code);
  } catch (const std::exception& e) {
    return fail(fmt::format("技能安装任务异常: {}", e.what()));
  }
  if (!result) return fail(result.error());
  emit_updated(ctx, result->installed);
  // The skill host reloads a skill that was replaced under it (a closed window drops this).
  if (result->updated && ctx.bridge) ctx.bridge->emit(skills::host_label, "zuno-skill-select", Json(result->skill.id));
  return Reply(Json(skills::to_json(*result)));
}

Result<Reply> skills_list(const Call&, Context& ctx) {
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  return Reply(list_json((*store)->list()));
}

Result<Reply> skills_set_enabled(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto enabled = call.read_bool("enabled");
  if (!enabled) return fail(enabled.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  auto list = (*store)->set_enabled(*id, *enabled);
  if (!list) return fail(list.error());
  emit_updated(ctx, *list);
  // A skill that gained or lost its statistics sees the day at once (no listener, no delivery).
  if (ctx.bridge && ctx.activity)
    ctx.bridge->emit(activity_caller, "zuno-activity-tick", activity_stats::to_json(ctx.activity->snapshot()));
  return Reply(list_json(*list));
}

Result<Reply> skills_uninstall(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  auto list = (*store)->uninstall(*id);
  if (!list) return fail(list.error());
  if (ctx.host) {
    platform::WindowHost* host = ctx.host;
    host->post([host] {
      if (host->has_window(skills::host_label)) (void)host->close_window(skills::host_label);
    });
  }
  emit_updated(ctx, *list);
  return Reply(list_json(*list));
}

Result<Reply> skills_load_package(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  auto package = (*store)->load_package(*id);
  if (!package) return fail(package.error());
  return Reply(Json(skills::to_json(*package)));
}

Result<Reply> skills_storage_get(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto key = call.read_text("key");
  if (!key) return fail(key.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (auto ok = (*store)->check_running(*id, "storage.local"); !ok) return fail(ok.error());
  auto value = (*store)->storage_get(*id, *key);
  if (!value) return fail(value.error());
  return Reply(std::move(*value));
}

Result<Reply> skills_storage_set(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto key = call.read_text("key");
  if (!key) return fail(key.error());
  auto value = call.read_value("value");
  if (!value) return fail(value.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (auto ok = (*store)->check_running(*id, "storage.local"); !ok) return fail(ok.error());
  auto saved = (*store)->storage_set(*id, *key, *value);
  if (!saved) return fail(saved.error());
  return Reply(Json());
}

Result<Reply> skill_save_png(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto data_url = call.read_text("dataUrl");
  if (!data_url) return fail(data_url.error());
  auto filename = call.read_opt_text("filename");
  if (!filename) return fail(filename.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (auto ok = (*store)->check_running("image.export"); !ok) return fail(ok.error());
  auto png = skill_export::decode_png_data_url(*data_url);
  if (!png) return fail(png.error());
  const auto folder = skill_export::choose_export_dir((*store)->folder().parent_path());
  auto saved = skill_export::save_new_file(folder, skill_export::export_file_name(filename->value_or("")), *png);
  if (!saved) return fail(saved.error());
  return Reply(Json(saved->string()));
}

Result<Reply> skill_copy_png(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto data_url = call.read_text("dataUrl");
  if (!data_url) return fail(data_url.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (auto ok = (*store)->check_running("image.export"); !ok) return fail(ok.error());
  auto png = skill_export::decode_png_data_url(*data_url);
  if (!png) return fail(png.error());
  if (!ctx.clipboard) return fail("写入系统剪贴板失败: 没有可用的剪贴板");
  // The exact bytes, offered as image/png; no temporary file.
  auto written = ctx.clipboard->write_image("image/png", std::move(*png));
  if (!written) return fail(fmt::format("复制图片到剪贴板失败: {}", written.error()));
  return Reply(Json());
}
}  // namespace pimbrel::commands
