#include "update/hot_update_check.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>

#include "core/log.h"
#include "update/hot_content.h"
#include "update/package_verify.h"
#include "update/signed_document.h"

namespace pimbrel::hot_update {
namespace {
// A signed document's payload read as JSON, or the step that failed.
Result<Json> fetch_signed(const std::vector<std::string>& urls, std::string& fetch_error) {
  auto text = update_fetch::fetch_first_text(urls);
  if (!text) {
    fetch_error = text.error();
    return fail(std::string());
  }
  return signed_document::open_signed_json(*text);
}
}  // namespace

HotUpdateChecker::HotUpdateChecker(HotUpdateManager& manager, CheckHooks hooks) : manager_(manager), hooks_(std::move(hooks)) {}

std::vector<std::string> HotUpdateChecker::urls(update_fetch::Document d) const {
  return update_fetch::document_urls(hooks_.hosts ? hooks_.hosts() : update_fetch::configured_hosts(), d);
}

HotUpdateStatus HotUpdateChecker::run() {
  std::unique_lock lock(run_mutex_);
  if (running_) {
    const std::uint64_t waiting_for = finished_runs_ + 1;
    run_done_.wait(lock, [&] { return finished_runs_ >= waiting_for; });
    return last_status_;
  }
  running_ = true;
  lock.unlock();
  HotUpdateStatus status = run_once();
  lock.lock();
  last_status_ = status;
  running_ = false;
  ++finished_runs_;
  run_done_.notify_all();
  return status;
}

HotUpdateStatus HotUpdateChecker::run_once() {
  std::vector<std::string> errors;
  if (auto e = content_pack_stage()) errors.push_back(*e);
  if (manager_.web_ota_allowed())
    if (auto e = web_bundle_stage()) errors.push_back(*e);
  (void)sync_catalog();  // its failure stays out of the check's error

  std::optional<std::string> joined;
  for (const auto& e : errors) joined = joined ? *joined + "；" + e : e;
  const std::uint64_t now = hooks_.now_seconds ? hooks_.now_seconds()
                                               : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                                .count());
  manager_.record_check(now, joined);
  HotUpdateStatus status = manager_.status();
  if (hooks_.refresh_tray) hooks_.refresh_tray(status);
  return status;
}

std::optional<std::string> HotUpdateChecker::content_pack_stage() {
  std::string fetch_error;
  auto payload = fetch_signed(urls(update_fetch::Document::content_pack), fetch_error);
  if (!fetch_error.empty()) return fmt::format("内容包检查跳过: {}", fetch_error);
  if (!payload) return fmt::format("内容包验签失败: {}", payload.error());
  auto pack = hot_content::read_content_pack(*payload);
  if (!pack) return fmt::format("内容包验签失败: 解析签名载荷失败: {}", pack.error());
  std::vector<std::string> warnings;
  OrderedJson copy = *pack;
  auto changed = manager_.take_content_pack(std::move(*pack), warnings);
  if (!changed) return changed.error();
  if (*changed && hooks_.emit) hooks_.emit(event_content_pack, Json::parse(copy.dump()));
  if (!warnings.empty()) return warnings.front();
  return std::nullopt;
}

std::optional<std::string> HotUpdateChecker::web_bundle_stage() {
  std::string fetch_error;
  auto payload = fetch_signed(urls(update_fetch::Document::web_manifest), fetch_error);
  if (!fetch_error.empty()) return fmt::format("前端热更检查跳过: {}", fetch_error);
  if (!payload) return fmt::format("前端热更清单验签失败: {}", payload.error());
  auto manifest = manifest_from_json(*payload);
  if (!manifest) return fmt::format("前端热更清单验签失败: 解析签名载荷失败: {}", manifest.error());
  if (!manager_.wants_bundle(*manifest)) return std::nullopt;
  if (manifest->size_bytes > package_verify::web_bundle_max_packed) return "热更新包体积超过 12 MiB 安全限制";
  std::vector<std::string> list{manifest->tar_gz_url};
  list.insert(list.end(), manifest->fallback_urls.begin(), manifest->fallback_urls.end());
  auto archive = update_fetch::download_signed_package(list, package_verify::web_bundle_max_packed);
  if (!archive) return archive.error();
  if (auto staged = manager_.stage_bundle(*manifest, *archive); !staged) return staged.error();
  if (hooks_.emit) hooks_.emit(event_ready, Json{{"bundleVersion", manifest->bundle_version}, {"notes", manifest->notes}});
  return std::nullopt;
}

Result<Json> HotUpdateChecker::sync_catalog() {
  std::string fetch_error;
  auto payload = fetch_signed(urls(update_fetch::Document::plugin_catalog), fetch_error);
  if (!fetch_error.empty()) return fail(fetch_error);
  if (!payload) return fail(payload.error());
  auto catalog = hot_content::read_plugin_catalog(*payload);
  if (!catalog) return fail(fmt::format("解析签名载荷失败: {}", catalog.error()));
  std::vector<std::string> warnings;
  if (auto taken = manager_.take_plugin_catalog(std::move(*catalog), warnings); !taken) return fail(taken.error());
  for (const auto& w : warnings) log::line("plugin catalog", w);
  Json snapshot = manager_.plugin_snapshot();
  if (hooks_.emit) hooks_.emit(event_plugins, snapshot);
  return snapshot;
}

bool HotUpdateChecker::wait_on_clock(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void HotUpdateChecker::timer_loop(std::stop_token stop, std::chrono::milliseconds first, std::chrono::milliseconds every,
                                  const Wait& wait) {
  if (!wait(stop, first)) return;
  while (true) {
    run();
    if (!wait(stop, every)) return;
  }
}
}  // namespace pimbrel::hot_update
