// The clipboard worker: a window that is never shown, opened for one clipboard compression and
// closed when it reports. Its page runs the image engine in a web process of its own, with the
// script engine's optimising tiers that the pet's process goes without (see optimising_jit), and
// reaches only the two clipboard commands and its report. The pet page asks for a run
// ("compress_clipboard_image") and hears how it went as "tovuna-clipboard-compress-finished".
//
// clipboard_report is pure; ClipboardWorker's operations run on any thread (window work is
// carried to the main thread and waited for).
#pragma once
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::pet {
struct Services;

inline constexpr std::string_view clipboard_worker_label = "clipboard-worker";
inline constexpr std::string_view clipboard_finished_event = "tovuna-clipboard-compress-finished";
inline constexpr std::size_t clipboard_report_message_chars = 200;

// The worker's report as the pet page gets it: {"outcome": "done", "before", "after"} (byte
// counts), {"outcome": "empty"}, or {"outcome": "error", "message"} (cut to 200 characters); nullopt
// for anything else.
std::optional<Json> clipboard_report(const Json& report);

class ClipboardWorker {
public:
  explicit ClipboardWorker(Services& pet) : pet_(pet) {}
  // Opens a fresh worker window; one left from an earlier run that never reported is closed first.
  Result<void> start();
  // Hands the report to the pet page and closes the worker window.
  Result<void> finish(const Json& report);
private:
  Services& pet_;
};
}  // namespace pimbrel::pet
