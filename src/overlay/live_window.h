// The live capture window: a second, ordinary window ("live") that shows the overlay page in live
// mode (obs.html?live=1) at the pet's size, for streaming programs that capture a window rather
// than a browser source. It exists while the setting liveCaptureEnabled is on; closing it by hand
// turns the setting (and its hide-pet companion) off.
//
// Threads: sync() runs on the caller's thread (never the main thread's loop work: it may wait
// on it); the window is built on a thread of its own and every window operation is carried to
// the main thread. on_window_closed() runs on the main thread.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "core/threads.h"
#include "platform/window_host.h"
#include "settings/settings.h"

namespace pimbrel::live {

inline constexpr std::string_view live_label = "live";

struct LiveServices {
  platform::WindowHost* host = nullptr;
  std::atomic<bool>* building = nullptr;  // the application state's live-window build flag
  std::function<settings::AppSettings()> settings;
  // Load-modify-save of the settings under their locks; the saved record or the save's error.
  std::function<Result<settings::AppSettings>(const std::function<void(settings::AppSettings&)>&)> update_settings;
  std::function<void(const settings::AppSettings&)> broadcast_settings;  // `zuno-settings`
  std::function<void(const settings::AppSettings&)> sync_tray_checks;
  std::function<void()> show_pet;               // main thread
  std::function<bool()> pet_hidden_by_guards;   // the guards keep the pet hidden
  std::function<bool()> pause_guard_active;
  const threads::QuitFlag* quit = nullptr;  // the program's quit flag; nullptr: never quitting
};

// The window as it is built: the pet's logical size for the layout at scale 1, no decorations,
// resizable, opaque, in the task bar, and the program's browser arguments.
platform::WindowConfig live_window_config(std::string_view keyboard_layout);

class LiveWindow {
public:
  explicit LiveWindow(LiveServices services);
  ~LiveWindow();  // waits for a build under way
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  // Makes the window match the setting. A second call while a build runs is ignored: the build
  // reads the settings again when it is done, so the last state wins.
  void sync(bool enabled, const std::string& keyboard_layout);
  // The window was closed or destroyed (by hand or by us). Main thread.
  void on_window_closed();
  // The page's close button: both live settings off and saved, the pet shown again unless the
  // overlay's hide-pet or the pause guard keeps it hidden, the settings broadcast, the window
  // closed. A failed save is the reply.
  Result<void> close_from_page();
  void wait_for_build();  // tests
  // Whether the window exists; the input path also sends "zuno-input" to "live" then. Any thread.
  bool is_open() const { return open_.load(); }

private:
  void build(std::string layout);
  void resize_and_show(std::string_view layout);  // main thread
  bool quitting() const { return s_.quit && s_.quit->is_set(); }
  LiveServices s_;
  std::atomic<bool> open_{false};
  std::mutex builder_mutex_;  // one caller at a time joins or replaces builder_
  std::jthread builder_;
};
}  // namespace pimbrel::live
