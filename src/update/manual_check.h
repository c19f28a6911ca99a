// The tray's update item asked by hand: the hot-update check first, then the release check, the
// tray texts refreshed, and one zuno-update-status event worded for the user's language. The
// decision is a pure function of the two results; the run blocks its thread for both checks.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/result.h"
#include "update/hot_update.h"
#include "update/release_check.h"

namespace pimbrel::manual_check {
struct Outcome {
  std::string stage;
  std::string message;
  Json info;  // the release record, or null
  bool operator==(const Outcome&) const = default;
};

// The text with one leading "v" or "V" removed, trimmed.
std::string strip_version_prefix(std::string_view text);

// The first rule that holds of the two checks' results, in `language` (the language setting).
Outcome decide(const hot_update::HotUpdateStatus& hot, const Result<release_check::UpdateInfo>& release,
               std::string_view language);

struct Hooks {
  std::function<hot_update::HotUpdateStatus()> hot_check;
  std::function<Result<release_check::UpdateInfo>()> release_check;
  std::function<void(const hot_update::HotUpdateStatus&)> refresh_tray;
  std::function<void(std::string_view stage, const std::string& message, const Json& info)> emit;
};

// Both checks, the tray refresh and the one event. Blocking.
void run_manual_update_check(const Hooks& hooks, std::string_view language);

// The check's own thread "tovuna-update-check": one at a time (a click while one runs is taken
// by the running one, whose event answers both), joined before the next starts and at the end.
class ManualCheck {
public:
  explicit ManualCheck(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~ManualCheck();
  ManualCheck(const ManualCheck&) = delete;
  ManualCheck& operator=(const ManualCheck&) = delete;
  // False when a check was already running.
  bool start(std::string language);
private:
  Hooks hooks_;
  std::mutex mutex_;
  bool running_ = false;
  std::jthread thread_;
};
}  // namespace pimbrel::manual_check
