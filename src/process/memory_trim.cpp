#include "process/memory_trim.h"

#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/threads.h"
#include "process/startup_job.h"

namespace pimbrel::memory_trim {
namespace {
bool set(const std::atomic<bool>* f) { return f && f->load(std::memory_order_relaxed); }
}  // namespace

bool cap_malloc_arenas() { return ::mallopt(M_ARENA_MAX, malloc_arena_cap) == 1; }

const Clock& real_clock() {
  static const Clock clock{
      [] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
      },
      [] {
        static const auto start = std::chrono::steady_clock::now();
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      }};
  return clock;
}

Targets real_targets() {
  return {[]() -> std::vector<int> {
            if (!startup_job::active()) return {};
            return startup_job::processes();
          },
          // NOTE: Linux has no call that trims another process's memory (paging a process out
          // from outside needs CAP_SYS_NICE and swap); the web processes trim themselves under
          // the memory-pressure limits the desktop gives the web engine.
          [](std::span<const int>) {},
          [] { ::malloc_trim(0); }};
}

bool Trimmer::trim_job_working_sets(bool force) {
  std::uint64_t now = clock_.system_ms();
  std::uint64_t last = last_trim_ms_.load(std::memory_order_relaxed);
  std::uint64_t since = now > last ? now - last : 0;
  if (!force && since < unforced_gap_ms) return false;
  last_trim_ms_.store(now, std::memory_order_relaxed);
  if (targets_.trim_self) targets_.trim_self();
  if (!targets_.job_processes) return true;
  std::vector<int> listed = targets_.job_processes();
  if (listed.size() > max_processes) listed.resize(max_processes);
  std::vector<int> others;
  int self = ::getpid();
  for (int pid : listed)
    if (pid != 0 && pid != self) others.push_back(pid);
  if (!others.empty() && targets_.trim_processes) targets_.trim_processes(others);
  return true;
}

void Trimmer::stamp_user_input() { last_input_stamp_.store(clock_.monotonic_ms() + 1, std::memory_order_relaxed); }

bool Trimmer::user_active_within(std::uint64_t window_ms) const {
  std::uint64_t stamp = last_input_stamp_.load(std::memory_order_relaxed);
  if (stamp == 0) return false;
  std::uint64_t now = clock_.monotonic_ms() + 1;
  std::uint64_t age = now > stamp ? now - stamp : 0;
  return age <= window_ms;
}

bool idle_pass_due(const IdleFlags& flags, const Trimmer& trimmer, std::uint64_t loop_last_trim_ms) {
  if (trimmer.user_active_within(2500)) return false;
  if (set(flags.menu_open) || set(flags.menu_closing) || set(flags.wardrobe_open) || set(flags.wardrobe_closing)) return false;
  if (set(flags.dragging) || set(flags.native_drag)) return false;
  std::uint64_t now = trimmer.clock().monotonic_ms();
  std::uint64_t since = now > loop_last_trim_ms ? now - loop_last_trim_ms : 0;
  return since / 1000 >= 90;
}

bool real_wait(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

void webview_trim_loop(std::stop_token stop, Trimmer& trimmer, const IdleFlags& flags, const threads::QuitFlag* quit,
                       const Waiter& wait) {
  auto quitting = [quit] { return quit && quit->is_set(); };
  if (!wait(std::chrono::seconds(12), stop) || quitting()) return;
  trimmer.trim_job_working_sets(true);
  std::uint64_t loop_last = trimmer.clock().monotonic_ms();
  for (;;) {
    if (!wait(std::chrono::seconds(30), stop) || quitting()) return;
    if (!idle_pass_due(flags, trimmer, loop_last)) continue;
    trimmer.trim_job_working_sets(false);
    loop_last = trimmer.clock().monotonic_ms();
  }
}
}  // namespace pimbrel::memory_trim
