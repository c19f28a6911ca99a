#include "input/presentation_guard.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/text.h"
#include "core/threads.h"
#include "input/privacy_guard.h"
#include "platform/geometry.h"

namespace pimbrel::presentation_guard {
namespace {
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool any_in(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return has(text, p); });
}
template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Meeting programs: the Windows and macOS names (a program under a compatibility layer shows
// its .exe), then the Linux executables.
constexpr std::array<std::string_view, 10> meeting_parts{"zoom.us", "us.zoom.xos", "tencent.meeting", "wemeet",
                                                         "tencentmeeting", "electron.lark", "feishu", "dingtalk",
                                                         "microsoft.teams", "ms-teams"};
constexpr std::array<std::string_view, 10> meeting_names{"zoom.exe",  "cpthost.exe",     "lark.exe",
                                                         "zoom",      "teams-for-linux", "slack",
                                                         "discord",   "skypeforlinux",   "jitsi-meet",
                                                         "webex"};
// Browsers share a tab or the screen too; they count only with a sharing text in the title.
constexpr std::array<std::string_view, 5> sharing_texts_cjk{"共享屏幕", "屏幕共享", "正在共享", "共享中", "投屏中"};
constexpr std::array<std::string_view, 3> sharing_texts{"you are screen sharing", "screen sharing",
                                                        "sharing your screen"};
// Zoom's floating toolbar while it shares (its Linux window name).
constexpr std::string_view zoom_share_toolbar = "as_toolbar";

constexpr std::array<std::string_view, 3> presentation_parts{"iwork.keynote", "microsoft.powerpoint", "wpsoffice"};
constexpr std::array<std::string_view, 10> presentation_names{"powerpnt.exe", "wpp.exe", "soffice.bin", "soffice",
                                                              "libreoffice", "okular", "evince", "pdfpc",
                                                              "impressive", "wpp"};
constexpr std::array<std::string_view, 2> slide_show_texts{"slide show", "powerpoint slide show"};

constexpr std::array<std::string_view, 6> excluded_names{"com.apple.finder", "com.apple.dock", "com.apple.loginwindow",
                                                         "explorer.exe", "shellexperiencehost.exe", "searchhost.exe"};
}  // namespace

std::optional<std::string> check(const platform::ForegroundSnapshot& snap) {
  if (!snap.active || snap.active->id == 0) return std::nullopt;
  const platform::ForegroundWindow& fg = *snap.active;
  if (fg.hidden || fg.pid == 0 || fg.pid == snap.own_pid) return std::nullopt;
  // Panels, the desktop, notifications and menus are the shell, never a presentation.
  if (platform::is_shell_kind(fg.kind)) return std::nullopt;
  std::string file = text::ascii_lower(privacy_guard::classify_name(fg.exe, fg.cmdline));
  auto monitor = platform::nearest_monitor(fg.frame, snap.monitors);
  bool covers = monitor && !fg.frame.empty() && platform::covers_monitor(fg.frame, *monitor);
  std::string title = fg.title;
  if (text::ascii_lower(fg.class_name) == "screenclass") title += " screenClass";
  std::string lower_title = text::ascii_lower(title);
  bool zoom_host = file == "cpthost.exe";

  if (has(file, "tovuna") || has(file, "pimbrel") || one_of(file, excluded_names)) return std::nullopt;

  bool browser = privacy_guard::is_browser_exe(file);
  bool meeting = any_in(file, meeting_parts) || one_of(file, meeting_names) || has(file, "webex");
  bool sharing = any_in(title, sharing_texts_cjk) || any_in(lower_title, sharing_texts);
  if ((meeting || browser) && sharing) return "meeting_share";
  if (meeting && (has(lower_title, "zoom meeting sharing") || zoom_host || covers ||
                  (file == "zoom" && has(lower_title, zoom_share_toolbar))))
    return "meeting_share";

  bool presentation = any_in(file, presentation_parts) || one_of(file, presentation_names);
  if (presentation) {
    bool slide_show = has(title, "幻灯片放映") || any_in(lower_title, slide_show_texts);
    if (slide_show || has(lower_title, "screenclass") || covers) return "presentation";
    return std::nullopt;  // an editing window: nothing else is tried
  }
  if (covers && !file.empty()) return "fullscreen";
  return std::nullopt;
}

void Guard::forget() {
  reason_.reset();
  pending_return_ = false;
}

void Guard::tick() {
  bool paused = env_.paused && env_.paused();
  bool enabled = !env_.enabled || env_.enabled();
  bool streaming = env_.streaming_hidden && env_.streaming_hidden();
  std::atomic<bool>& hidden = env_.state->presentation_hidden;
  if (!enabled) {
    // The settings step may have taken the flag already; whoever swaps it shows the pet.
    if (hidden.exchange(false) && !paused && !streaming && env_.set_pet_visible) env_.set_pet_visible(true);
    return forget();
  }
  if (paused) {
    hidden.store(false);  // pausing keeps the pet hidden: nothing to show
    return forget();
  }
  platform::ForegroundSnapshot snap;
  if (env_.foreground) snap = env_.foreground->snapshot();
  auto reason = check(snap);
  if (reason) {
    if (!hidden.exchange(true)) {
      reason_ = *reason;
      if (env_.set_pet_visible) env_.set_pet_visible(false);
      if (env_.emit) env_.emit("tovuna-presentation-guard", Json{{"hidden", true}, {"reason", *reason}});
    }
    pending_return_ = false;
    return;
  }
  if (!hidden.load()) return;
  if (!pending_return_) {
    pending_return_ = true;
    return;
  }
  if (hidden.exchange(false) && !streaming) {
    if (env_.set_pet_visible) env_.set_pet_visible(true);
    if (env_.emit) env_.emit("tovuna-presentation-returned", Json{{"reason", reason_.value_or("presentation")}});
  }
  forget();
}

void run_presentation_guard(std::stop_token stop, Guard& guard) {
  // The set-up table starts this thread without a name of its own; one here lets `top -H` and
  // the CPU benchmark tell it apart.
  threads::run_ticks(stop, "pimbrel-present", std::chrono::milliseconds(tick_ms), false, [&] { guard.tick(); });
}
}  // namespace pimbrel::presentation_guard
