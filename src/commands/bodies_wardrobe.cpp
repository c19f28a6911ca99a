#include "commands/bodies_wardrobe.h"

#include <fmt/format.h>

#include "cats/wardrobe.h"
#include "cats/wardrobe_apply.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_thumbs.h"
#include "cats/plaza_links.h"
#include "core/text.h"
#include "process/shell_open.h"
#include "pet/wardrobe_window.h"
#include "core/messages.h"
#include "commands/bridge.h"
#include "settings/settings_apply.h"

namespace pimbrel::commands {
namespace {
std::string unmanaged(const Call& call, std::string_view field) {
  return fmt::format(fmt::runtime(messages::command_unmanaged_state), field, call.command());
}

pet::EventSink sink(Context& ctx) {
  return [bridge = ctx.bridge](std::string_view event, const Json& payload) {
    if (bridge) bridge->emit("", event, payload);
  };
}

// The services of a body that changes the wardrobe, or the message naming what is missing.
Result<wardrobe::Services> services(const Call& call, Context& ctx) {
  if (!ctx.wardrobe || !ctx.wardrobe->wardrobe) return fail(unmanaged(call, "wardrobe"));
  wardrobe::SettingsAccess settings = ctx.wardrobe->settings;
  if (ctx.settings) settings = wardrobe::settings_access(*ctx.settings);
  if (!settings.current || !settings.update) return fail(unmanaged(call, "settings"));
  return wardrobe::Services{*ctx.wardrobe->wardrobe, std::move(settings), sink(ctx), ctx.wardrobe->hooks,
                            ctx.wardrobe->layered, ctx.wardrobe->now};
}

Result<Reply> json_reply(Result<Json> r) {
  if (!r) return fail(r.error());
  return Reply(std::move(*r));
}
}  // namespace

Result<Reply> open_wardrobe_window(const Call& call, Context& ctx) {
  const Json& args = call.args();
  const Json* raw = nullptr;
  if (args.is_object())
    if (auto it = args.find("visualBounds"); it != args.end()) raw = &*it;
  auto bounds = pet::parse_visual_bounds_arg(raw);
  if (!bounds) return fail(call.invalid("visualBounds", bounds.error()));
  if (!ctx.wardrobe || !ctx.wardrobe->window) return fail(unmanaged(call, "wardrobe window"));
  if (auto opened = ctx.wardrobe->window->open(*bounds); !opened) return fail(opened.error());
  return Reply(nullptr);
}

Result<Reply> close_wardrobe_window(const Call& call, Context& ctx) {
  if (!ctx.wardrobe || !ctx.wardrobe->window) return fail(unmanaged(call, "wardrobe window"));
  ctx.wardrobe->window->dismiss();
  return Reply(nullptr);
}

Result<Reply> get_wardrobe_state(const Call& call, Context& ctx) {
  if (!ctx.wardrobe || !ctx.wardrobe->wardrobe) return fail(unmanaged(call, "wardrobe"));
  return Reply(wardrobe::wardrobe_state_json(ctx.wardrobe->wardrobe->copy()));
}

Result<Reply> get_wardrobe_skin_assets(const Call& call, Context&) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  return Reply(wardrobe::load_skin_assets(*id));
}

Result<Reply> get_wardrobe_accessory_spec(const Call& call, Context&) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  return Reply(wardrobe::load_accessory_spec(*id));
}

Result<Reply> import_wardrobe_skin(const Call& call, Context& ctx) {
  auto payload = call.read_value("payload");
  if (!payload) return fail(payload.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::import_wardrobe_skin(*s, *payload));
}

Result<Reply> apply_wardrobe_skin(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::apply_wardrobe_skin(*s, *id));
}

Result<Reply> delete_wardrobe_skin(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::delete_wardrobe_skin(*s, *id));
}

Result<Reply> set_active_wardrobe_accessories(const Call& call, Context& ctx) {
  auto accessories = call.read_value("accessories");
  if (!accessories) return fail(accessories.error());
  auto asset = call.read_opt_text("assetSkinId");
  if (!asset) return fail(asset.error());
  auto persist = call.read_opt_bool("persistToSkin");
  if (!persist) return fail(persist.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::set_active_wardrobe_accessories(*s, *accessories, *asset, persist->value_or(false)));
}

Result<Reply> import_wardrobe_accessory(const Call& call, Context& ctx) {
  auto payload = call.read_value("payload");
  if (!payload) return fail(payload.error());
  auto equip = call.read_opt_bool("equip");
  if (!equip) return fail(equip.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::import_wardrobe_accessory(*s, *payload, equip->value_or(false)));
}

Result<Reply> delete_wardrobe_accessory(const Call& call, Context& ctx) {
  auto id = call.read_text("id");
  if (!id) return fail(id.error());
  auto s = services(call, ctx);
  if (!s) return fail(s.error());
  return json_reply(wardrobe::remove_wardrobe_accessory(*s, *id));
}

Result<Reply> set_wardrobe_keep_open(const Call& call, Context& ctx) {
  auto keep = call.read_bool("keep");
  if (!keep) return fail(keep.error());
  if (!ctx.wardrobe || !ctx.wardrobe->window) return fail(unmanaged(call, "wardrobe window"));
  ctx.wardrobe->window->set_keep_open(*keep);
  return Reply(nullptr);
}

Result<Reply> get_wardrobe_thumbs(const Call& call, Context&) {
  auto keys = call.read_text_list("keys");
  if (!keys) return fail(keys.error());
  return Reply(wardrobe::read_wardrobe_thumbs(*keys));
}

Result<Reply> save_wardrobe_thumb(const Call& call, Context&) {
  auto key = call.read_text("key");
  if (!key) return fail(key.error());
  auto data = call.read_text("dataUrl");
  if (!data) return fail(data.error());
  if (auto saved = wardrobe::write_wardrobe_thumb(*key, *data); !saved) return fail(saved.error());
  return Reply(nullptr);
}

Result<Reply> delete_wardrobe_thumb_prefix(const Call& call, Context&) {
  auto prefix = call.read_text("prefix");
  if (!prefix) return fail(prefix.error());
  wardrobe::delete_thumbs_with_prefix(*prefix);
  return Reply(nullptr);
}

Result<Reply> open_plaza_url(const Call& call, Context& ctx) {
  auto url = call.read_text("url");
  if (!url) return fail(url.error());
  if (!ctx.wardrobe || !ctx.wardrobe->wardrobe) return fail(unmanaged(call, "wardrobe"));
  std::string_view link = text::trim(*url);
  const std::string base = ctx.wardrobe->wardrobe->copy().plaza_base_url;
  if (!wardrobe::plaza_link_allowed(link, base)) return fail(std::string(messages::plaza_link_refused));
  // https goes through the program's one opener and its own checks; plain http reaches here only
  // for a loopback development plaza, which that opener (https only) would refuse.
  Result<void> opened = link.starts_with("https://") ? shell_open::open_url(ctx.shell_open, link)
                        : ctx.shell_open ? ctx.shell_open->open(link)
                                         : Result<void>(fail("no browser opener on this desktop"));
  if (!opened) return fail(opened.error());
  return Reply(nullptr);
}
}  // namespace pimbrel::commands
