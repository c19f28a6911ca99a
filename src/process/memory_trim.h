// Giving memory back while the pet idles: the web engine's processes (every process of the
// start-up job but the program) and the program's own free heap. Trims come from the pages
// (trim_idle_memory), from the zuno-webview-trim thread when the user and the panels are idle,
// from display sleep and from the menu's idle close. One shared last-trim time holds back any
// unforced trim within 8 s of another. Any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "core/threads.h"

namespace pimbrel::memory_trim {

// The two clocks the rules read; tests inject their own.
struct Clock {
  std::function<std::uint64_t()> system_ms;     // milliseconds since 1970 (0 before it)
  std::function<std::uint64_t()> monotonic_ms;  // since the clock's first use
};
const Clock& real_clock();

// What one trim acts on.
struct Targets {
  std::function<std::vector<int>()> job_processes;   // empty function: there is no job
  std::function<void(std::span<const int>)> trim_processes;  // the web processes' trim
  std::function<void()> trim_self;                   // the program's own free heap
};
Targets real_targets();

inline constexpr std::uint64_t unforced_gap_ms = 8000;

// glibc gives each thread that mallocs while the others hold theirs an arena of its own, up to
// eight per core, and an arena's freed pages stay with it: with the program's dozen threads that
// was about a MiB of idle heap spread over arenas no trim reached. Two serve the program's few
// threads that allocate at once.
inline constexpr int malloc_arena_cap = 2;
// Caps the arenas at malloc_arena_cap; called first thing at start, before any thread exists (an
// arena made before the cap is kept). False where the C library refuses it.
bool cap_malloc_arenas();
inline constexpr std::size_t max_processes = 64;

class Trimmer {
public:
  Trimmer(Clock clock, Targets targets) : clock_(std::move(clock)), targets_(std::move(targets)) {}
  // Returns whether the guard let the trim run (a skipped trim leaves the last-trim time alone).
  bool trim_job_working_sets(bool force);
  std::uint64_t last_trim_ms() const { return last_trim_ms_.load(std::memory_order_relaxed); }
  const Clock& clock() const { return clock_; }
  // The last user input, stamped by the input side on every event; the idle loop holds back
  // while it is recent.
  void stamp_user_input();
  bool user_active_within(std::uint64_t window_ms) const;
private:
  Clock clock_;
  Targets targets_;
  std::atomic<std::uint64_t> last_trim_ms_{0};
  std::atomic<std::uint64_t> last_input_stamp_{0};  // monotonic ms + 1; 0: no input yet
};

// The flags the idle loop reads (the window state's shared flags and the native-drag flag).
struct IdleFlags {
  const std::atomic<bool>* menu_open = nullptr;
  const std::atomic<bool>* menu_closing = nullptr;
  const std::atomic<bool>* wardrobe_open = nullptr;
  const std::atomic<bool>* wardrobe_closing = nullptr;
  const std::atomic<bool>* dragging = nullptr;
  const std::atomic<bool>* native_drag = nullptr;
};

// Whether a pass of the idle loop trims (pure apart from the flags and the trimmer's input stamp).
bool idle_pass_due(const IdleFlags& flags, const Trimmer& trimmer, std::uint64_t loop_last_trim_ms);

// Sleeps; false when the stop token or the quit flag ended the wait.
using Waiter = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
bool real_wait(std::chrono::milliseconds d, std::stop_token stop);

// Body of zuno-webview-trim: 12 s, a forced trim, then every 30 s an idle trim when due.
// Ends on stop or, after a wait, once `quit` (when given) is set.
void webview_trim_loop(std::stop_token stop, Trimmer& trimmer, const IdleFlags& flags, const threads::QuitFlag* quit,
                       const Waiter& wait = real_wait);
}  // namespace pimbrel::memory_trim
