// How the running program joins the input pieces: the hook channel, the hook thread over the
// desktop's capture, the dispatcher emitting to the pages, the statistics and the pause guard.
// The windowed start builds one InputRuntime from the wiring and hands it to the set-up step,
// whose table runs its thread bodies (dispatcher first, then the hook). A typed key goes: the
// capture -> the hook thread's InputHook -> this runtime's channel -> the dispatcher -> emit.
#pragma once
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/json.h"
#include "input/hook_channel.h"
#include "input/input_hook.h"
#include "platform/accessibility.h"
#include "platform/foreground.h"
#include "platform/input_capture.h"

namespace pimbrel::pause_guard { class PauseGuard; }
namespace pimbrel::activity_stats { class Store; }
namespace pimbrel::core { class WorkerPool; }

namespace pimbrel::input_runtime {

struct Wiring {
  platform::InputCapture* capture = nullptr;  // nullptr: no global input on this desktop
  input::SharedState* state = nullptr;        // the shared input flags; required
  // The shortcut codes the settings write and the hook thread registers (nullptr: the defaults).
  const input_hook::HotkeyCodes* hotkeys = nullptr;
  // How the settings, guards and power paths reach the hook thread; required.
  input_hook::HookLink* hook_link = nullptr;
  // Sends an event to one window ("" = every window); any thread, never waits.
  std::function<void(std::string_view label, std::string_view event, const Json& payload)> emit;
  // Whether a window's page listens for an event (skips building the statistics tick for nobody).
  std::function<bool(std::string_view label, std::string_view event)> listens;
  pause_guard::PauseGuard* pause_guard = nullptr;
  core::WorkerPool* workers = nullptr;        // where a pause hotkey's switch runs; required with pause_guard
  activity_stats::Store* activity = nullptr;  // the daily statistics; nullptr: nothing is counted
  std::function<bool()> live_window_open;
  std::function<void()> stamp_user_input;     // the shell's "last user input" stamp
  // Copy input events and the pet interactions the dispatcher makes to the overlay's streaming
  // clients; never wait on a stream.
  std::function<void(const Json&)> overlay_input;
  std::function<void(const Json&)> overlay_pet_interaction;
  // The privacy guard's view of the desktop (nullptr: none) and the two things that stop it.
  platform::ForegroundProbe* foreground = nullptr;
  platform::AccessibilityProbe* accessibility = nullptr;
  std::function<bool()> paused;
  std::function<bool()> privacy_guard_enabled;  // `privacyPasswordGuard`
};

class InputRuntime {
public:
  explicit InputRuntime(Wiring wiring) : w_(std::move(wiring)) {}
  InputRuntime(const InputRuntime&) = delete;
  InputRuntime& operator=(const InputRuntime&) = delete;

  // Thread bodies, each on its own thread. The dispatcher ends when stop is requested (the
  // channel is then closed).
  void dispatcher_thread(std::stop_token stop);
  void hook_thread(std::stop_token stop);
  void demo_thread(std::stop_token stop);  // only with --demo
  void privacy_thread(std::stop_token stop);

private:
  const Wiring w_;  // not changed once the threads run
  const input_hook::HotkeyCodes defaults_;  // registered when no codes were handed in
  input::HookChannel channel_;  // the hook thread sends, the dispatcher receives
};
}  // namespace pimbrel::input_runtime
