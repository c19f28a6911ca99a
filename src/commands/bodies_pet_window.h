// Bodies of the pet window's commands: the tail picker's rectangles, the drag and the peek edge,
// the banner flags, the display choice, the saved position, the hand-over stage and the bubble
// room. Each reaches the pet window's services through Context::pet; the window work itself is
// carried to the main thread by those services.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> get_display_selector_state(const Call&, Context&);
Result<Reply> select_display_from_menu(const Call&, Context&);  // `displayId` optional text
Result<Reply> set_tail_picker_bounds(const Call&, Context&);    // `bounds` optional record
Result<Reply> set_pet_hit_boxes(const Call&, Context&);         // `boxes`: what the pet page draws, or null
Result<Reply> set_dragging(const Call&, Context&);              // `dragging` boolean
Result<Reply> set_peek_edge(const Call&, Context&);             // `edge` text
Result<Reply> sync_peek_edge_after_drag(const Call&, Context&);
Result<Reply> start_pet_drag(const Call&, Context&);
Result<Reply> wait_linux_drag_end(const Call&, Context&);
Result<Reply> set_update_banner_open(const Call&, Context&);    // `open` boolean, `heightLog` optional number
Result<Reply> set_headroom_banner_open(const Call&, Context&);  // `open` boolean
// The layered mode: whether it is on; a JSON frame, which is ignored (frames come as raw posts);
// the page's overlay rectangles, `rects` (numbers, five a rectangle) and `focusMenu`.
Result<Reply> is_win7_ulw_mode(const Call&, Context&);
Result<Reply> win7_present_frame(const Call&, Context&);
Result<Reply> win7_sync_overlay(const Call&, Context&);
Result<Reply> save_window_pos(const Call&, Context&);
Result<Reply> reset_position(const Call&, Context&);
Result<Reply> begin_handover_stage(const Call&, Context&);      // `stageId` unsigned
Result<Reply> end_handover_stage(const Call&, Context&);        // `stageId` unsigned
Result<Reply> set_agent_bubble_headroom(const Call&, Context&); // `requestedLog`, `requestedHorizLog`, `expectedEpoch`
}  // namespace pimbrel::commands
