#include "pet/clipboard_worker.h"

#include "core/text.h"
#include "pet/services.h"
#include "pet/window_configs.h"

namespace pimbrel::pet {
namespace {
bool is_byte_count(const Json& v) {
  return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 1e12;
}
}  // namespace

std::optional<Json> clipboard_report(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto outcome = report.find("outcome");
  if (outcome == report.end() || !outcome->is_string()) return std::nullopt;
  const auto& kind = outcome->get_ref<const std::string&>();
  if (kind == "done") {
    auto before = report.find("before"), after = report.find("after");
    if (before == report.end() || after == report.end() || !is_byte_count(*before) || !is_byte_count(*after))
      return std::nullopt;
    return Json{{"outcome", "done"}, {"before", *before}, {"after", *after}};
  }
  if (kind == "empty") return Json{{"outcome", "empty"}};
  if (kind == "error") {
    auto message = report.find("message");
    if (message == report.end() || !message->is_string()) return std::nullopt;
    auto text = text::take_chars(message->get_ref<const std::string&>(), clipboard_report_message_chars);
    return Json{{"outcome", "error"}, {"message", std::string(text)}};
  }
  return std::nullopt;
}

Result<void> ClipboardWorker::start() {
  auto opened = pet_.on_main([this]() -> Result<void> {
    if (pet_.host.has_window(clipboard_worker_label)) (void)pet_.host.close_window(clipboard_worker_label);
    return pet_.host.open_window(window_config(clipboard_worker_label));
  });
  if (!opened) return fail("the program is closing");
  return *opened;
}

Result<void> ClipboardWorker::finish(const Json& report) {
  auto checked = clipboard_report(report);
  if (!checked) return fail("clipboard worker report: unknown shape");
  pet_.emit(pet_label, clipboard_finished_event, *checked);
  (void)pet_.on_main([this] {
    if (pet_.host.has_window(clipboard_worker_label)) (void)pet_.host.close_window(clipboard_worker_label);
    return true;
  });
  return {};
}
}  // namespace pimbrel::pet
