// The hand-over stage: the pet window widens to the right (the cat's box stays at its left) for
// as long as the page's hand-over animation runs. Stage ids only grow; a repeated request for
// the running stage gets the same bounds, an older one is refused, and any placement change
// ends the stage with `zuno-handover-stage-cancelled`.
//
// The registered state is HandoverStage (pet/stage_state.h). apply_stage_request and
// finish_handover_stage_now run on the main thread.
#pragma once
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "pet/stage_state.h"

namespace pimbrel::pet {
struct Services;

// The stage's extra width: min(room to the work area's right edge, 470 logical px x scale x g).
int stage_extra_width(double settings_scale, double g, int work_right, int window_right);

// Main thread.
Result<StageBounds> apply_stage_request(Services& pet, std::uint64_t id);
Result<void> finish_handover_stage_now(Services& pet, std::uint64_t id, bool emit);
// Any thread (carried to the main thread).
Result<void> finish_handover_stage(Services& pet, std::uint64_t id, bool emit);
// Any thread: ends a running stage and tells the page; every placement change calls it first.
void cancel_handover_stage(Services& pet);
// Main thread, after a settings change: a window left wider than base plus insets narrows.
void ensure_pet_window_width(Services& pet);
}  // namespace pimbrel::pet
