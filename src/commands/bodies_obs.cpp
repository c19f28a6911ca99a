#include "commands/bodies_obs.h"

#include <fmt/format.h>

#include "overlay/avatar.h"
#include "overlay/live_window.h"
#include "overlay/obs_server.h"
#include "core/messages.h"
#include "core/text.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {
namespace {
Error unmanaged(std::string_view field, const Call& call) {
  return fail(fmt::format(fmt::runtime(messages::command_unmanaged_state), field, call.command()));
}
}  // namespace

std::string normalize_obs_aspect(std::optional<std::string_view> aspect) {
  if (!aspect) return "16x9";
  std::string a = text::ascii_lower(text::trim(*aspect));
  return (a == "9x16" || a == "9:16" || a == "portrait" || a == "vertical") ? "9x16" : "16x9";
}

Result<Reply> get_obs_url(const Call& call, Context& ctx) {
  if (!ctx.settings) return unmanaged("settings", call);
  return Json(obs::format_obs_source_url(ctx.settings->current().obs_port));
}

Result<Reply> get_obs_source_url(const Call& call, Context& ctx) {
  auto aspect_arg = call.read_opt_text("aspect");
  if (!aspect_arg) return Error(aspect_arg.error());
  auto watermark = call.read_opt_bool("watermark");
  if (!watermark) return Error(watermark.error());
  auto auto_enable = call.read_opt_bool("autoEnable");
  if (!auto_enable) return Error(auto_enable.error());
  if (!ctx.settings) return unmanaged("settings", call);
  std::string aspect = normalize_obs_aspect(*aspect_arg ? std::optional<std::string_view>(**aspect_arg) : std::nullopt);

  settings::AppSettings s = ctx.settings->current();
  if (auto_enable->value_or(false) && !s.obs_enabled) {
    auto saved = ctx.settings->file().update([](settings::AppSettings& v) {
      v.obs_enabled = true;
      if (v.obs_port == 0) v.obs_port = settings::fallback_obs_port;
    });
    if (!saved) return Error(saved.error());
    s = *saved;
    // The pages, the tray and the overlay's streams learn of the switch like any other change.
    ctx.settings->emit_settings(s);
  }
  std::uint16_t port = settings::effective_obs_port(s.obs_port);
  if (s.obs_enabled && ctx.obs) ctx.obs->sync(true, port);
  bool wm = watermark->value_or(false);
  return Json{{"url", fmt::format("{}?aspect={}&watermark={}", obs::format_obs_source_url(port), aspect, wm ? "1" : "0")},
              {"enabled", s.obs_enabled},
              {"port", port},
              {"aspect", aspect},
              {"watermark", wm}};
}

Result<Reply> load_local_whale_avatar(const Call&, Context&) {
  auto model = avatar::read_whale_model(avatar::resource_dir());
  return Reply::raw(model ? std::move(*model) : std::string());
}

Result<Reply> close_live_capture_window(const Call& call, Context& ctx) {
  if (!ctx.live) return unmanaged("live window", call);
  auto closed = ctx.live->close_from_page();
  if (!closed) return Error(closed.error());
  return Json();
}
}  // namespace pimbrel::commands
