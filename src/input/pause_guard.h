// The pause guard (the boss key): the pet vanishes and stops listening at once, until the pause
// or boss hotkey, the tray item or a second start brings it back. And the input demo, a developer
// aid that plays a fixed series of input events to the pages.
//
// Threads: set()/toggle() from any thread (the hotkey's worker, a command, the main thread);
// calls are serialised so the flag, the input state and the window's visibility always agree.
// Window and tray work goes through the hooks, which post to the main thread and never wait.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"

namespace pimbrel::pause_guard {

inline constexpr std::string_view paused_tray_text = "小猫正在桌底躲猫猫（点击或按老板键唤回）";

// What a switch touches besides the flag. Empty functions are skipped (no tray yet, no streaming
// settings, no presentation guard).
struct Hooks {
  std::function<void(bool suspended)> set_input_suspended;       // input_hook::HookLink::set_input_suspended
  std::function<void(bool checked, std::string text)> tray_item;  // the "pause_guard" menu item
  std::function<std::string()> tray_item_normal_text;             // "tray.pause_guard" in the UI language
  std::function<void(bool paused)> tray_tooltip;
  std::function<bool()> streaming_hides_pet;  // obsEnabled && obsHidePet, or liveCaptureEnabled && liveHidePet
  std::function<bool()> presentation_hiding;  // the presentation guard keeps the pet hidden
  std::function<void(bool visible)> set_pet_visible;
  std::function<void(std::string_view event, const Json& payload)> emit_all;  // to every window
};

class PauseGuard {
public:
  // `flag`: where the paused state lives (the application state's flag); nullptr keeps its own.
  explicit PauseGuard(Hooks hooks, std::atomic<bool>* flag = nullptr)
      : hooks_(std::move(hooks)), paused_(flag ? *flag : own_flag_) {}

  // Switches the guard; setting the same state again repeats every step. Returns paused.
  bool set(bool paused);
  bool toggle();
  bool paused() const { return paused_.load(); }
  PauseGuard(const PauseGuard&) = delete;
  PauseGuard& operator=(const PauseGuard&) = delete;
  const std::atomic<bool>& flag() const { return paused_; }
  // A second start of the program: un-pauses, or only shows the pet when not paused.
  void resume_from_second_instance();

private:
  Hooks hooks_;
  bool set_locked(bool paused);  // serial_ held
  std::mutex serial_;
  std::atomic<bool> own_flag_{false};
  std::atomic<bool>& paused_;
};

// The demo's body: after 1.2 s, seven keys of 100 ms each, then a move, a left press and a held K,
// sent straight to every window (not counted, not filtered). Ends early when stop is requested.
using DemoSleep = std::function<bool(std::chrono::milliseconds, std::stop_token)>;  // false: stopped
bool real_sleep(std::chrono::milliseconds d, std::stop_token stop);
void run_input_demo(const std::function<void(const Json& event)>& emit_all, std::stop_token stop,
                    const DemoSleep& sleep = real_sleep);
}  // namespace pimbrel::pause_guard
