#include "commands/bodies_panels.h"

#include "core/log.h"
#include "pet/menus.h"
#include "pet/wardrobe_window.h"
#include "pet/pet_actions.h"
#include "settings/settings.h"

namespace pimbrel::commands {
namespace {
// A start without a desktop has no pop-ups and no pet: the commands say so.
Result<pet::Menus*> menus(Context& ctx) {
  if (!ctx.menus) return fail("Pet window is closed");
  return ctx.menus;
}
Result<pet::PetActions*> actions(Context& ctx) {
  if (!ctx.pet_actions) return fail("Pet window is closed");
  return ctx.pet_actions;
}
Json value(const OrderedJson& o) { return Json::parse(o.dump()); }
Reply status(const pet::PetRuntimeStatus& s) { return Reply(value(pet::to_json(s))); }
Reply settings_reply(const settings::AppSettings& s) { return Reply(settings::write_app_settings_value(s)); }
}  // namespace

#define PIMBREL_NEED(var, getter) \
  auto var##_got = getter(ctx);   \
  if (!var##_got) return fail(var##_got.error()); \
  auto* var = *var##_got

Result<Reply> broadcast_pet_interaction(const Call& call, Context& ctx) {
  auto payload = call.read_value("payload");
  if (!payload) return fail(payload.error());
  auto exclude = call.read_opt_bool("excludeMain");
  if (!exclude) return fail(exclude.error());
  PIMBREL_NEED(a, actions);
  a->broadcast_pet_interaction(*payload, exclude->value_or(false));
  return Reply(nullptr);
}

Result<Reply> trigger_pet_emotion(const Call& call, Context& ctx) {
  auto emotion = call.read_text("emotion");
  if (!emotion) return fail(emotion.error());
  PIMBREL_NEED(a, actions);
  a->trigger_pet_emotion(*emotion);
  return Reply(nullptr);
}

Result<Reply> open_context_menu(const Call& call, Context& ctx) {
  auto it = call.args().find("visualBounds");
  auto bounds = pet::parse_visual_bounds_arg(it == call.args().end() ? nullptr : &*it);
  if (!bounds) return fail(call.invalid("visualBounds", bounds.error()));
  PIMBREL_NEED(m, menus);
  auto shown = m->show_context_menu(*bounds, std::nullopt);
  if (!shown) {
    // The page has no menu of its own to fall back on: a refusal must leave a trace.
    log::line("open_context_menu", shown.error());
    return fail(shown.error());
  }
  return Reply(nullptr);
}

Result<Reply> close_context_menu(const Call&, Context& ctx) {
  PIMBREL_NEED(m, menus);
  m->hide_context_menu();
  return Reply(nullptr);
}

Result<Reply> open_companion_panel(const Call& call, Context& ctx) {
  auto tab = call.read_opt_text("tab");
  if (!tab) return fail(tab.error());
  auto peer = call.read_opt_text("peerId");
  if (!peer) return fail(peer.error());
  auto pinned = call.read_opt_bool("pinned");
  if (!pinned) return fail(pinned.error());
  PIMBREL_NEED(m, menus);
  auto shown = m->show_companion_panel(*tab, *peer, *pinned);
  if (!shown) return fail(shown.error());
  return Reply(nullptr);
}

Result<Reply> hide_companion_panel_briefly(const Call& call, Context&) {
  // The panel is its own window here: nothing covers it that a brief hide would reveal.
  auto duration = call.read_opt_uint("durationMs");
  if (!duration) return fail(duration.error());
  return Reply(nullptr);
}

Result<Reply> begin_menu_manual_resize(const Call& call, Context& ctx) {
  auto dir = call.read_text("dir");
  if (!dir) return fail(dir.error());
  PIMBREL_NEED(m, menus);
  auto begun = m->begin_manual_resize(*dir);
  if (!begun) return fail(begun.error());
  return Reply(nullptr);
}

Result<Reply> step_menu_manual_resize(const Call& call, Context& ctx) {
  auto dx = call.read_number("dx");
  if (!dx) return fail(dx.error());
  auto dy = call.read_number("dy");
  if (!dy) return fail(dy.error());
  PIMBREL_NEED(m, menus);
  m->step_manual_resize(*dx, *dy);
  return Reply(nullptr);
}

Result<Reply> end_menu_manual_resize(const Call&, Context& ctx) {
  PIMBREL_NEED(m, menus);
  m->end_manual_resize();
  return Reply(nullptr);
}

Result<Reply> open_cat_studio_window(const Call&, Context& ctx) {
  PIMBREL_NEED(m, menus);
  auto opened = m->open_cat_studio();
  if (!opened) return fail(opened.error());
  return Reply(nullptr);
}

Result<Reply> close_cat_studio_window(const Call&, Context& ctx) {
  PIMBREL_NEED(m, menus);
  m->close_cat_studio();
  return Reply(nullptr);
}

Result<Reply> set_companion_pinned(const Call& call, Context& ctx) {
  auto pinned = call.read_bool("pinned");
  if (!pinned) return fail(pinned.error());
  PIMBREL_NEED(m, menus);
  m->set_companion_pinned(*pinned);
  return Reply(nullptr);
}

Result<Reply> open_friends_window(const Call&, Context& ctx) {
  PIMBREL_NEED(m, menus);
  auto shown = m->show_companion_panel("friends", std::nullopt, true);
  if (!shown) return fail(shown.error());
  return Reply(nullptr);
}

Result<Reply> get_pet_runtime_status(const Call&, Context& ctx) {
  PIMBREL_NEED(a, actions);
  return status(a->status());
}

Result<Reply> set_pet_visible_from_menu(const Call& call, Context& ctx) {
  auto visible = call.read_bool("visible");
  if (!visible) return fail(visible.error());
  PIMBREL_NEED(a, actions);
  return status(a->set_pet_visible_from_menu(*visible));
}

Result<Reply> toggle_pause_guard_from_menu(const Call&, Context& ctx) {
  PIMBREL_NEED(a, actions);
  return status(a->toggle_pause_guard());
}

Result<Reply> open_tail_picker_from_menu(const Call&, Context& ctx) {
  PIMBREL_NEED(a, actions);
  a->open_tail_picker();
  return Reply(nullptr);
}

Result<Reply> start_treat_feed_from_menu(const Call& call, Context& ctx) {
  auto flavor = call.read_opt_text("flavor");
  if (!flavor) return fail(flavor.error());
  PIMBREL_NEED(a, actions);
  a->start_treat_feed(*flavor);
  return Reply(nullptr);
}

Result<Reply> set_treat_active(const Call& call, Context& ctx) {
  auto active = call.read_bool("active");
  if (!active) return fail(active.error());
  PIMBREL_NEED(a, actions);
  a->set_treat_active(*active);
  return Reply(nullptr);
}

Result<Reply> set_fishing_active(const Call& call, Context& ctx) {
  auto active = call.read_bool("active");
  if (!active) return fail(active.error());
  PIMBREL_NEED(a, actions);
  a->set_fishing_active(*active);
  return Reply(nullptr);
}

Result<Reply> fishing_command_from_menu(const Call& call, Context& ctx) {
  auto cmd = call.read_value("cmd");
  if (!cmd) return fail(cmd.error());
  PIMBREL_NEED(a, actions);
  a->fishing_command(*cmd);
  return Reply(nullptr);
}

Result<Reply> record_treat_fed(const Call& call, Context& ctx) {
  auto flavor = call.read_opt_text("flavor");
  if (!flavor) return fail(flavor.error());
  PIMBREL_NEED(a, actions);
  auto s = a->record_treat_fed(*flavor);
  if (!s) return fail(s.error());
  return settings_reply(*s);
}

Result<Reply> preview_scale(const Call& call, Context& ctx) {
  auto scale = call.read_number("scale");
  if (!scale) return fail(scale.error());
  PIMBREL_NEED(a, actions);
  a->preview_scale(*scale);
  return Reply(nullptr);
}

Result<Reply> preview_opacity(const Call& call, Context& ctx) {
  auto opacity = call.read_number("opacity");
  if (!opacity) return fail(opacity.error());
  PIMBREL_NEED(a, actions);
  a->preview_opacity(*opacity);
  return Reply(nullptr);
}

Result<Reply> preview_sound_volume(const Call& call, Context& ctx) {
  auto volume = call.read_number("volume");
  if (!volume) return fail(volume.error());
  auto muted = call.read_bool("muted");
  if (!muted) return fail(muted.error());
  PIMBREL_NEED(a, actions);
  a->preview_sound_volume(*volume, *muted);
  return Reply(nullptr);
}

Result<Reply> set_menu_open(const Call& call, Context& ctx) {
  auto open = call.read_bool("open");
  if (!open) return fail(open.error());
  PIMBREL_NEED(m, menus);
  m->set_menu_open(*open);
  return Reply(nullptr);
}

Result<Reply> save_tail_picker_selection(const Call& call, Context& ctx) {
  auto ids = call.read_text_list("keyIds");
  if (!ids) return fail(ids.error());
  PIMBREL_NEED(a, actions);
  auto s = a->save_tail_picker_selection(*ids);
  if (!s) return fail(s.error());
  return settings_reply(*s);
}
#undef PIMBREL_NEED
}  // namespace pimbrel::commands
