#include "commands/bodies_skills.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "commands/bodies_activity.h"
#include "commands/bridge.h"
#include "core/text.h"
#include "input/activity_stats.h"
#include "platform/clipboard.h"
#include "pet/window_configs.h"
#include "platform/window_host.h"
#include "process/shell_open.h"
#include "update/skill_export.h"
#include "update/skill_window.h"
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
         name == "skill_copy_png" || name == "skills_open_source_url" || name == "skill_request_cat_snapshot";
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
namespace {
// On the main thread: re-targets the open skill window (title, bounds, size, shown, focused, then
// told which skill to load) or builds it on this skill.
Result<void> show_skill_window(Context& ctx, const std::string& id, const skill_window::Shape& shape) {
  platform::WindowHost& host = *ctx.host;
  const std::string_view label = skills::host_label;
  if (host.has_window(label)) {
    // An open window is re-targeted whatever its calls answer: the page loads the skill.
    (void)host.set_title(label, shape.title);
    (void)host.set_size_bounds(label, shape.min_size_log, std::nullopt);
    const double scale = host.scale_factor(label).value_or(1.0);
    (void)host.set_size(label, {static_cast<int>(shape.size_log.w * scale + 0.5), static_cast<int>(shape.size_log.h * scale + 0.5)});
    (void)host.set_visible(label, true);
    (void)host.focus(label);
    if (ctx.bridge) ctx.bridge->emit(label, "zuno-skill-select", Json(id));
    return {};
  }
  if (auto opened = host.open_window(pet::with_browser_args(skill_window::window_config(id, shape))); !opened)
    return fail(fmt::format("无法打开技能窗口: {}", opened.error()));
  (void)host.focus(label);
  return {};
}
}  // namespace

Result<Reply> skills_open_window(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (!ctx.host) return fail("调度打开技能窗口失败: 没有窗口服务");
  // The record is read here, off the main thread; only the window work goes there.
  std::optional<skills::InstalledSkill> skill = (*store)->find_installed(*id);
  if (!skill) return fail("技能未安装");
  // A disabled skill does not run.
  if (!skill->enabled) return fail("技能已停用");
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  ctx.host->post([&ctx, done, skill_id = skill->id, shape = skill_window::shape_of(*skill)] {
    done->set_value(show_skill_window(ctx, skill_id, shape));
  });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fail("打开技能窗口超时");
  if (auto shown = answer.get(); !shown) return fail(shown.error());
  return Reply(Json());
}

Result<Reply> skill_request_cat_snapshot(const Call& call, Context& ctx) {
  if (auto ok = check_host(call); !ok) return fail(ok.error());
  auto pose = call.read_opt_text("pose");
  if (!pose) return fail(pose.error());
  auto width = call.read_opt_int("width");
  if (!width) return fail(width.error());
  auto height = call.read_opt_int("height");
  if (!height) return fail(height.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  if (auto ok = (*store)->check_running("pet.snapshot"); !ok) return fail(ok.error());
  const auto request = skill_window::snapshot_request(*pose, *width, *height);
  // Nobody would answer: the pet page is not there or does not listen.
  constexpr std::string_view event = "zuno-capture-cat-snapshot";
  if (!ctx.bridge || !ctx.bridge->listens("main", event))
    return fail(fmt::format("无法向主宠物窗口请求抓拍: {}", "宠物窗口未就绪"));
  auto& waiters = skill_window::snapshot_waiters();
  const std::uint64_t req_id = waiters.open();
  ctx.bridge->emit("main", event,
                   Json{{"reqId", req_id}, {"pose", request.pose}, {"width", request.width}, {"height", request.height}});
  auto reply = waiters.wait(req_id);
  if (!reply) return fail(reply.error());
  return Reply(Json(skill_window::to_json(*reply)));
}

Result<Reply> skill_deliver_cat_snapshot(const Call& call, Context&) {
  // Only the pet page answers snapshots.
  if (call.window() != "main")
    return fail(fmt::format("command {} not allowed for window {}", call.command(), call.window()));
  auto req_id = call.read_uint("reqId");
  if (!req_id) return fail(req_id.error());
  skill_window::SnapshotReply reply;
  for (auto [key, out] : {std::pair{"dataUrl", &reply.data_url}, std::pair{"mode", &reply.mode}, std::pair{"breed", &reply.breed}}) {
    auto v = call.read_text(key);
    if (!v) return fail(v.error());
    *out = std::move(*v);
  }
  // Late, repeated or never asked for: dropped, and the answer is the same.
  (void)skill_window::snapshot_waiters().deliver(*req_id, std::move(reply));
  return Reply(Json());
}

Result<Reply> skills_open_source_url(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto store = store_of(ctx);
  if (!store) return fail(store.error());
  auto skill = (*store)->find_installed(*id);
  if (!skill) return fail("技能未安装");
  const std::string_view url = text::trim(skill->source_url);
  if (!skill_window::source_url_allowed(url, skill_window::source_prefixes()))
    return fail("仅允许打开官方开源技能仓库源码链接");
  (void)shell_open::open_url(ctx.shell_open, url);
  return Reply(Json());
}

Result<Reply> skills_open_plaza_url(const Call&, Context& ctx) {
  (void)shell_open::open_url(ctx.shell_open, skill_window::plaza_url());
  return Reply(Json());
}
}  // namespace pimbrel::commands
