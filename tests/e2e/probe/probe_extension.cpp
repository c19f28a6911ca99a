// The end-to-end suite's probes, linked only into the suite's build of the desktop library
// (libpimbrel_desktop_e2e.so; the product library has none). Off unless PIMBREL_E2E_PROBE names
// a folder. Then:
// - every page also gets <folder>/probe.js after the bridge (when that file exists), and
//   whatever a page passes to window.__PIMBREL_PROBE__(text) is appended to <folder>/page.log
//   as "<label>\t<text>" lines (main thread);
// - a thread reads "<label>\t<event>\t<payload JSON>" lines from the FIFO <folder>/emit (when it
//   is there) and emits each through the program's bridge from that thread, as background work
//   does.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/linux/extension.h"
#include "platform/linux/page_scripts.h"

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr const char* probe_handler = "pimbrelProbe";
constexpr std::string_view probe_event = "pimbrel-probe-post";

class ProbeExtension final : public Extension {
public:
  explicit ProbeExtension(std::filesystem::path folder)
      : folder_(std::move(folder)), log_(folder_ / "page.log", std::ios::app) {}
  ~ProbeExtension() override { stop_reader(); }

  void attach(WebKitUserContentManager* content, const std::string& label, const char* world) override {
    g_signal_connect_data(content, "script-message-received::pimbrelProbe", G_CALLBACK(&ProbeExtension::on_message),
                          new Entry{this, label}, [](gpointer p, GClosure*) { delete static_cast<Entry*>(p); },
                          GConnectFlags(0));
    if (world) {
      // A sealed window: the probe's handler sits beside the program's, behind a relay of its own.
      webkit_user_content_manager_register_script_message_handler_in_world(content, probe_handler, world);
      std::string relay = relay_script(probe_event, probe_handler);
      WebKitUserScript* r = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                            nullptr);
      webkit_user_content_manager_add_script(content, r);
      webkit_user_script_unref(r);
    } else {
      webkit_user_content_manager_register_script_message_handler(content, probe_handler);
    }
    std::string probe = script(world != nullptr);
    WebKitUserScript* s = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }

  bool page_console_to_stdout() const override { return true; }

  void set_emitter(Desktop::Emit emit) override {
    stop_reader();
    if (!emit) return;
    std::string fifo = (folder_ / "emit").string();
    // Read and write: the FIFO then never reports end-of-file between two writers.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      log::line("probe", fmt::format("cannot open {}: {}", fifo, std::strerror(errno)));
      return;
    }
    // The reader sleeps in poll until a line comes or the stop is signalled here: no time-out
    // wakes it while the suite sends nothing.
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      log::line("probe", fmt::format("cannot make the reader's stop signal: {}", std::strerror(errno)));
      ::close(fd);
      return;
    }
    fd_ = fd;
    wake_ = wake;
    reader_ = threads::start_named("test-probe", [this, emit = std::move(emit)](std::stop_token st) { read_lines(st, emit); });
  }

private:
  struct Entry {
    ProbeExtension* probe;
    std::string label;
  };

  std::string script(bool relayed) const {
    std::string out = relayed ? fmt::format("window.__PIMBREL_PROBE__ = function (text) {{"
                                            " document.dispatchEvent(new CustomEvent({}, {{ detail: String(text) }})); }};\n",
                                            js_string(probe_event))
                              : std::string("window.__PIMBREL_PROBE__ = function (text) {"
                                            " window.webkit.messageHandlers.pimbrelProbe.postMessage(String(text)); };\n");
    std::ifstream in(folder_ / "probe.js", std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      out += s.str();
    }
    return out;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto* entry = static_cast<Entry*>(p);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    entry->probe->record(entry->label, text ? text : "");
    g_free(text);
  }

  void record(const std::string& label, const std::string& text) {
    std::string line = text;
    for (char& c : line)
      if (c == '\n') c = ' ';
    log_ << label << '\t' << line << '\n';
    log_.flush();
  }

  void stop_reader() {
    if (reader_.joinable()) {
      reader_.request_stop();
      std::uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) log::line("probe", "cannot signal the reader to stop");
      reader_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    fd_ = -1;
    wake_ = -1;
  }

  void read_lines(std::stop_token stop, const Desktop::Emit& emit) {
    std::string pending;
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::line("probe", fmt::format("reader poll failed: {}", std::strerror(errno)));
        return;
      }
      // A line that came with the stop signal is not emitted any more.
      if (p[1].revents != 0 || stop.stop_requested()) return;
      if ((p[0].revents & (POLLERR | POLLNVAL)) != 0) {
        log::line("probe", "the emit FIFO failed; the reader ends");
        return;
      }
      if ((p[0].revents & POLLIN) == 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        auto tab1 = line.find('\t');
        auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        auto payload = json::parse_strict(std::string_view(line).substr(tab2 + 1));
        if (!payload) {
          log::line("probe", fmt::format("unreadable payload: {}", payload.error()));
          continue;
        }
        emit(line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), *payload);
      }
    }
  }

  std::filesystem::path folder_;
  std::ofstream log_;
  int fd_ = -1;
  int wake_ = -1;
  std::jthread reader_;
};
}  // namespace

std::unique_ptr<Extension> make_extension() {
  const char* folder = std::getenv("PIMBREL_E2E_PROBE");
  if (!folder || !*folder) return nullptr;
  log::line("probe", fmt::format("test probe on, folder {}", folder));
  return std::make_unique<ProbeExtension>(folder);
}
}  // namespace pimbrel::platform::linux_desktop
