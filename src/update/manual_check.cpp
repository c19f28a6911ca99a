#include "update/manual_check.h"

#include <fmt/format.h>

#include "core/text.h"
#include "core/threads.h"
#include "i18n/i18n.h"
#include "core/identity.h"

namespace pimbrel::manual_check {
namespace {
struct Texts {
  std::string_view chinese, other;
};
constexpr Texts staged{"已同步最新小更新，重启或刷新后生效", "Small update synced. Reload or restart to apply."};
constexpr Texts store_synced{"已是最新版本 (v{})，已同步最新内容", "Up to date (v{}), latest content synced."};
constexpr Texts store_managed{"当前为微软商店版，主程序由商店自动更新", "Managed by Microsoft Store auto-updates."};
constexpr Texts store_unreachable{"网络不太顺畅，暂时连不上更新服务，请稍后再试",
                                  "Unable to reach update service. Please try again later."};
constexpr std::string_view release_failed_synced = "最新内容已同步，但暂未查到主程序版本，请稍后再试";
constexpr Texts release_failed{"网络不太顺畅，暂时无法检查更新，请稍后再试",
                               "Unable to check for updates right now. Please try again later."};
constexpr std::string_view available_chinese = "发现新版本 v{}，前往更新";
constexpr std::string_view up_to_date_synced_chinese = "已是最新版本 (v{})，已同步最新内容";
constexpr std::string_view up_to_date_chinese = "已是最新版本 (v{})";
constexpr std::string_view store_kind = "windows-msix-store";
}  // namespace

std::string strip_version_prefix(std::string_view text) {
  std::string_view t = text::trim(text);
  if (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  return std::string(t);
}

Outcome decide(const hot_update::HotUpdateStatus& hot, const Result<release_check::UpdateInfo>& release,
               std::string_view language) {
  const std::string_view tag = i18n::resolve_ui_language(language);
  const bool chinese = tag == "zh-CN" || tag == "zh-TW";
  const bool synced = hot.active_web_version.has_value() || hot.content_pack_version.has_value();
  const std::string native = strip_version_prefix(identity::version);
  auto pick = [&](const Texts& t) { return std::string(chinese ? t.chinese : t.other); };
  auto with = [](std::string_view pattern, const std::string& version) {
    return fmt::format(fmt::runtime(pattern), version);
  };
  const Json record = release ? Json(release_check::to_json(*release)) : Json(nullptr);

  if (hot.staged_web_version) return {"hot_staged", pick(staged), record};
  if (hot.is_store_packaged || (release && release->install_kind == store_kind)) {
    if (synced) return {"up_to_date", with(pick(store_synced), native), record};
    if (!hot.last_error) return {"up_to_date", pick(store_managed), record};
    return {"error", pick(store_unreachable), record};
  }
  if (!release) {
    if (chinese && synced && !hot.last_error) return {"error", std::string(release_failed_synced), nullptr};
    return {"error", pick(release_failed), nullptr};
  }
  if (release->has_update) {
    const std::string version = strip_version_prefix(release->latest_version);
    if (chinese) return {"available", with(available_chinese, version), record};
    return {"available", i18n::translate_with_args(language, "toast.available", {{"ver", version}}), record};
  }
  const std::string version = strip_version_prefix(release->current_version);
  if (chinese) return {"up_to_date", with(synced ? up_to_date_synced_chinese : up_to_date_chinese, version), record};
  return {"up_to_date", i18n::translate_with_args(language, "toast.up_to_date", {{"ver", version}}), record};
}

void run_manual_update_check(const Hooks& hooks, std::string_view language) {
  hot_update::HotUpdateStatus hot = hooks.hot_check ? hooks.hot_check() : hot_update::HotUpdateStatus{};
  Result<release_check::UpdateInfo> release =
      hooks.release_check ? hooks.release_check() : Result<release_check::UpdateInfo>(std::unexpected("no release check"));
  if (hooks.refresh_tray) hooks.refresh_tray(hot);
  Outcome out = decide(hot, release, language);
  if (hooks.emit) hooks.emit(out.stage, out.message, out.info);
}

ManualCheck::~ManualCheck() {
  if (thread_.joinable()) thread_.join();
}

bool ManualCheck::start(std::string language) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // the last run has ended: it cleared running_
  running_ = true;
  thread_ = threads::start_named("tovuna-update-check", [this, language = std::move(language)] {
    run_manual_update_check(hooks_, language);
    std::lock_guard done(mutex_);
    running_ = false;
  });
  if (!thread_.joinable()) running_ = false;
  return thread_.joinable();
}
}  // namespace pimbrel::manual_check
