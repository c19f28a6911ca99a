// The tray's update check by hand: the outcome table in three languages, and one check at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "update/manual_check.h"

namespace {
using namespace pimbrel;
using manual_check::Outcome;
using release_check::UpdateInfo;

UpdateInfo release(std::string latest, bool newer, std::string kind = "linux-portable") {
  UpdateInfo info;
  info.current_version = "0.6.3";
  info.latest_version = std::move(latest);
  info.has_update = newer;
  info.install_kind = std::move(kind);
  return info;
}

TEST(ManualCheck, OutcomeTable) {
  hot_update::HotUpdateStatus plain, staged, synced, failed, store, store_synced, store_failed;
  staged.staged_web_version = "0.6.3-web.2";
  synced.content_pack_version = "12";
  failed.last_error = "content pack: offline";
  store.is_store_packaged = true;
  store_synced = store;
  store_synced.active_web_version = "0.6.3-web.1";
  store_failed = store;
  store_failed.last_error = "offline";
  const Result<UpdateInfo> offline = std::unexpected(std::string("连接更新服务器失败"));
  const Result<UpdateInfo> newer = release("V0.7.0", true);
  const Result<UpdateInfo> same = release("0.6.3", false);
  const Json newer_record = release_check::to_json(*newer);
  const Json same_record = release_check::to_json(*same);
  struct Row {
    const char* what;
    hot_update::HotUpdateStatus hot;
    Result<UpdateInfo> release;
    std::string language;
    Outcome want;
  };
  const Row rows[] = {
      {"staged beats a newer release", staged, newer, "zh-CN", {"hot_staged", "已同步最新小更新，重启或刷新后生效", newer_record}},
      {"staged, offline", staged, offline, "en-US", {"hot_staged", "Small update synced. Reload or restart to apply.", nullptr}},
      {"store, synced", store_synced, same, "en-US", {"up_to_date", "Up to date (v0.6.3), latest content synced.", same_record}},
      {"store kind from the release", synced, release("0.6.3", false, "windows-msix-store"), "zh-TW",
       {"up_to_date", "已是最新版本 (v0.6.3)，已同步最新内容", release_check::to_json(release("0.6.3", false, "windows-msix-store"))}},
      {"store, not synced", store, offline, "en-US", {"up_to_date", "Managed by Microsoft Store auto-updates.", nullptr}},
      {"store, unreachable", store_failed, offline, "zh-CN", {"error", "网络不太顺畅，暂时连不上更新服务，请稍后再试", nullptr}},
      {"offline, never synced", plain, offline, "zh-CN", {"error", "网络不太顺畅，暂时无法检查更新，请稍后再试", nullptr}},
      {"offline, never synced, English", plain, offline, "en-US",
       {"error", "Unable to check for updates right now. Please try again later.", nullptr}},
      {"offline after a sync", synced, offline, "zh-CN", {"error", "最新内容已同步，但暂未查到主程序版本，请稍后再试", nullptr}},
      {"offline after a sync, English", synced, offline, "en-US",
       {"error", "Unable to check for updates right now. Please try again later.", nullptr}},
      {"offline after a sync that failed since", [&] { auto h = synced; h.last_error = "x"; return h; }(), offline, "zh-CN",
       {"error", "网络不太顺畅，暂时无法检查更新，请稍后再试", nullptr}},
      {"newer, Chinese: one v", plain, newer, "zh-CN", {"available", "发现新版本 v0.7.0，前往更新", newer_record}},
      {"newer, Japanese", failed, newer, "ja-JP", {"available", "新しいバージョン v0.7.0 があります", newer_record}},
      {"newer, English", plain, newer, "en-US", {"available", "New version v0.7.0 available", newer_record}},
      {"up to date, synced, Chinese", synced, same, "zh-CN", {"up_to_date", "已是最新版本 (v0.6.3)，已同步最新内容", same_record}},
      {"up to date, Chinese", plain, same, "zh-TW", {"up_to_date", "已是最新版本 (v0.6.3)", same_record}},
      {"up to date, synced, English", synced, same, "en-US", {"up_to_date", "Up to date (v0.6.3)", same_record}},
  };
  for (const auto& row : rows) EXPECT_EQ(manual_check::decide(row.hot, row.release, row.language), row.want) << row.what;
}

TEST(ManualCheck, RunsBothChecksThenRefreshesThenSendsOneEvent) {
  std::vector<std::string> order;
  manual_check::Hooks hooks{
      .hot_check = [&] { order.push_back("hot"); return hot_update::HotUpdateStatus{}; },
      .release_check = [&]() -> Result<UpdateInfo> { order.push_back("release"); return release("0.7.1", true); },
      .refresh_tray = [&](const hot_update::HotUpdateStatus&) { order.push_back("tray"); },
      .emit = [&](std::string_view stage, const std::string& message, const Json&) {
        order.push_back(std::string(stage) + ": " + message);
      }};
  manual_check::run_manual_update_check(hooks, "en-US");
  EXPECT_EQ(order, (std::vector<std::string>{"hot", "release", "tray", "available: New version v0.7.1 available"}));
}

// A second click while a check runs starts no second one; the running check answers it.
TEST(ManualCheck, OneCheckAtATime) {
  std::mutex m;
  std::condition_variable cv;
  bool release_gate = false;
  std::atomic<int> runs{0}, events{0};
  manual_check::Hooks hooks{
      .hot_check = [&] {
        ++runs;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release_gate; });
        return hot_update::HotUpdateStatus{};
      },
      .release_check = [] { return Result<UpdateInfo>(release("0.6.3", false)); },
      .refresh_tray = {},
      .emit = [&](std::string_view, const std::string&, const Json&) { ++events; }};
  {
    manual_check::ManualCheck check(hooks);
    EXPECT_TRUE(check.start("en-US"));
    EXPECT_FALSE(check.start("en-US"));
    {
      std::lock_guard lock(m);
      release_gate = true;
    }
    cv.notify_all();
    // Once the first has ended, a new click starts a new check.
    while (events.load() < 1) std::this_thread::yield();
    while (!check.start("zh-CN")) std::this_thread::yield();
  }  // joined here
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(events.load(), 2);
}
}  // namespace
