// The hot-update check: the content pack, then the web bundle (not in the store edition), then the
// plugin catalog, each from the update service's signed documents. A bundle is only staged here;
// apply or the next start serves it. Runs are one at a time: a check asked for while one runs
// waits for it and gets that run's status, so the timer, the tray and the command never fetch twice.
//
// The timer thread "tovuna-hot-update" checks 12 s after it starts and then every six hours.
//
// Thread rules: run() and sync_catalog() block (worker threads only); events and the tray refresh
// are sent from the calling thread after the manager's lock is released.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "update/hot_update.h"
#include "update/update_fetch.h"

namespace pimbrel::hot_update {
inline constexpr std::string_view event_ready = "tovuna-hot-update-ready";
inline constexpr std::string_view event_content_pack = "tovuna-content-pack-updated";
inline constexpr std::string_view event_plugins = "tovuna-plugins-updated";

struct CheckHooks {
  std::function<void(std::string_view event, const Json& payload)> emit;  // to every window
  std::function<void(const HotUpdateStatus&)> refresh_tray;
  std::function<std::uint64_t()> now_seconds;  // empty: the system clock
  std::function<update_fetch::Hosts()> hosts;  // empty: the configured hosts
};

class HotUpdateChecker {
public:
  HotUpdateChecker(HotUpdateManager& manager, CheckHooks hooks);
  HotUpdateStatus run();
  // plugin_sync_catalog: the new snapshot, or why the catalog was not taken.
  Result<Json> sync_catalog();

  // The timer's body: waits `first`, checks, then waits `every` and checks again, until stopped.
  // `wait` sleeps for the delay and returns false when the stop token ended the wait.
  using Wait = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  static bool wait_on_clock(std::stop_token stop, std::chrono::milliseconds delay);
  void timer_loop(std::stop_token stop, std::chrono::milliseconds first = std::chrono::seconds(12),
                  std::chrono::milliseconds every = std::chrono::hours(6), const Wait& wait = &wait_on_clock);

private:
  HotUpdateStatus run_once();
  std::optional<std::string> content_pack_stage();
  std::optional<std::string> web_bundle_stage();
  std::vector<std::string> urls(update_fetch::Document d) const;

  HotUpdateManager& manager_;
  CheckHooks hooks_;
  std::mutex run_mutex_;
  std::condition_variable run_done_;
  bool running_ = false;
  std::uint64_t finished_runs_ = 0;
  HotUpdateStatus last_status_;
};
}  // namespace pimbrel::hot_update
