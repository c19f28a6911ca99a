#include "commands/bodies_pet_window.h"

#include "core/text.h"
#include "pet/drag.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/win7_layered.h"
#include "pet/windows_display.h"
#include "pet/window_state.h"

namespace pimbrel::commands {
namespace {
// Until the pet window's services exist (a start without a desktop) the commands say so.
Result<pet::Services*> services(Context& ctx) {
  if (!ctx.pet) return fail("Pet window is closed");
  return ctx.pet;
}
Json value(const OrderedJson& o) { return Json::parse(o.dump()); }
}  // namespace

Result<Reply> get_display_selector_state(const Call&, Context& ctx) {
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  auto state = (*pet)->on_main([p = *pet] { return pet::display_selector_state(*p); });
  if (!state) return fail("Pet window is closed");
  return Reply(value(*state));
}

Result<Reply> select_display_from_menu(const Call& call, Context& ctx) {
  auto id = call.read_opt_text("displayId");
  if (!id) return fail(id.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  std::optional<std::string> chosen;
  if (*id) {
    std::string trimmed(text::trim(**id));
    if (!trimmed.empty()) chosen = std::move(trimmed);
  }
  auto state = (*pet)->on_main([p = *pet, chosen] {
    pet::move_pet_to_display(*p, chosen);
    return pet::display_selector_state(*p);
  });
  if (!state) return fail("Pet window is closed");
  return Reply(value(*state));
}

Result<Reply> set_tail_picker_bounds(const Call& call, Context& ctx) {
  std::optional<pet::TailPickerBounds> bounds;
  if (auto it = call.args().find("bounds"); it != call.args().end() && !it->is_null()) {
    auto read = pet::read_tail_picker_bounds(*it);
    if (!read) return fail(call.invalid("bounds", read.error()));
    bounds = *read;
  }
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  std::lock_guard lock((*pet)->tail_lock);
  (*pet)->tail_bounds = bounds;
  return Reply(nullptr);
}

Result<Reply> set_pet_hit_boxes(const Call& call, Context& ctx) {
  std::optional<pet::PageHitBoxes> boxes;
  if (auto it = call.args().find("boxes"); it != call.args().end() && !it->is_null()) {
    auto read = pet::read_page_hit_boxes(*it);
    if (!read) return fail(call.invalid("boxes", read.error()));
    boxes = std::move(*read);
  }
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  std::lock_guard lock((*pet)->hit_boxes_lock);
  (*pet)->hit_boxes = std::move(boxes);
  return Reply(nullptr);
}

Result<Reply> set_dragging(const Call& call, Context& ctx) {
  auto dragging = call.read_bool("dragging");
  if (!dragging) return fail(dragging.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  pet::set_dragging(**pet, *dragging);
  return Reply(nullptr);
}

Result<Reply> set_peek_edge(const Call& call, Context& ctx) {
  auto edge = call.read_text("edge");
  if (!edge) return fail(edge.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  pet::set_peek_edge_command(**pet, *edge);
  return Reply(nullptr);
}

Result<Reply> sync_peek_edge_after_drag(const Call&, Context& ctx) {
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  return Reply(pet::sync_peek_edge_after_drag(**pet));
}

Result<Reply> start_pet_drag(const Call&, Context& ctx) {
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  return Reply(pet::run_native_drag(**pet, {false, {}}));
}

Result<Reply> wait_linux_drag_end(const Call&, Context&) {
  // The drag this program runs ends with its button; nothing is left to wait for.
  return Reply(true);
}

Result<Reply> set_update_banner_open(const Call& call, Context& ctx) {
  auto open = call.read_bool("open");
  if (!open) return fail(open.error());
  auto height = call.read_opt_number("heightLog");
  if (!height) return fail(height.error());
  if (!ctx.app_state) return fail("Pet window is closed");
  ctx.app_state->banners.update_open.store(*open);
  ctx.app_state->banners.update_height.store(pet::update_banner_height(*open, *height));
  return Reply(nullptr);
}

Result<Reply> set_headroom_banner_open(const Call& call, Context& ctx) {
  auto open = call.read_bool("open");
  if (!open) return fail(open.error());
  if (!ctx.app_state) return fail("Pet window is closed");
  ctx.app_state->banners.headroom_open.store(*open);
  return Reply(nullptr);
}

Result<Reply> is_win7_ulw_mode(const Call&, Context& ctx) { return Reply(ctx.pet && ctx.pet->layered); }

Result<Reply> win7_present_frame(const Call&, Context&) { return Reply(nullptr); }

Result<Reply> win7_sync_overlay(const Call& call, Context& ctx) {
  if (call.window().empty() || !ctx.host || !ctx.host->has_window(call.window()))
    return fail("current webview is not a WebviewWindow");
  if (!ctx.pet || !ctx.pet->layered || call.window() != pet::pet_label) return Reply(nullptr);
  auto focus = call.read_opt_bool("focusMenu");
  if (!focus) return fail(focus.error());
  auto rects = call.args().find("rects");
  ctx.pet->layered->sync_overlay(rects != call.args().end() ? *rects : Json::array(), focus->value_or(false));
  return Reply(nullptr);
}

Result<Reply> save_window_pos(const Call&, Context& ctx) {
  if (ctx.pet) pet::save_pet_position(*ctx.pet);
  return Reply(nullptr);
}

Result<Reply> reset_position(const Call&, Context& ctx) {
  if (ctx.pet) pet::reset_pet_position(*ctx.pet);
  return Reply(nullptr);
}

Result<Reply> begin_handover_stage(const Call& call, Context& ctx) {
  auto id = call.read_uint("stageId");
  if (!id) return fail(id.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  auto r = (*pet)->on_main([p = *pet, n = *id] { return pet::apply_stage_request(*p, n); });
  if (!r) return fail("Pet window is closed");
  if (!*r) return fail(r->error());
  return Reply(value(pet::to_json(**r)));
}

Result<Reply> end_handover_stage(const Call& call, Context& ctx) {
  auto id = call.read_uint("stageId");
  if (!id) return fail(id.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  if (auto done = pet::finish_handover_stage(**pet, *id, false); !done) return fail(done.error());
  return Reply(nullptr);
}

Result<Reply> set_agent_bubble_headroom(const Call& call, Context& ctx) {
  auto top = call.read_number("requestedLog");
  if (!top) return fail(top.error());
  auto horizontal = call.read_opt_number("requestedHorizLog");
  if (!horizontal) return fail(horizontal.error());
  auto expected = call.read_opt_uint("expectedEpoch");
  if (!expected) return fail(expected.error());
  auto pet = services(ctx);
  if (!pet) return fail(pet.error());
  pet::Services& p = **pet;
  if (p.state.pet.dragging.load()) {
    auto snap = p.headroom.read();
    pet::InsetsLog stale = snap.last;
    stale.epoch = snap.epoch;
    stale.stale = true;
    return Reply(value(pet::to_json(stale)));
  }
  auto r = p.on_main([&p, a = *top, b = horizontal->value_or(0.0), e = *expected] {
    return pet::apply_bubble_headroom(p, a, b, e);
  });
  if (!r) return fail("Pet window is closed");
  if (!*r) return fail(r->error());
  return Reply(value(pet::to_json(**r)));
}
}  // namespace pimbrel::commands
