// The presentation guard: about once a second it looks at the window in front, and while the
// user shares the screen in a meeting program, shows a slide show or runs anything full screen
// it hides the pet ("tovuna-presentation-guard"); two clean looks in a row show it again
// ("tovuna-presentation-returned"). Works only while `autoHideOnMeeting` is on.
//
// check() is pure over one foreground snapshot; the clock-free tick keeps the flag
// (input::SharedState::presentation_hidden) and the reason. Guard::tick belongs to one thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "input/input_state.h"
#include "platform/foreground.h"

namespace pimbrel::presentation_guard {

inline constexpr std::uint64_t tick_ms = 1200;

// The reason the window in front hides the pet ("meeting_share", "presentation", "fullscreen"),
// or nullopt.
std::optional<std::string> check(const platform::ForegroundSnapshot& snap);

struct Env {
  platform::ForegroundProbe* foreground = nullptr;
  input::SharedState* state = nullptr;  // the shared input flags; required
  std::function<bool()> paused;            // the pet is paused (the pause guard hides it)
  std::function<bool()> enabled;           // `autoHideOnMeeting`
  std::function<bool()> streaming_hidden;  // the overlay or the live window hides the pet
  std::function<void(bool visible)> set_pet_visible;
  // To every window.
  std::function<void(std::string_view event, const Json& payload)> emit;
};

class Guard {
public:
  explicit Guard(Env env) : env_(std::move(env)) {}
  void tick();
  const std::optional<std::string>& reason() const { return reason_; }
private:
  void forget();
  Env env_;
  std::optional<std::string> reason_;
  bool pending_return_ = false;
};

// The thread body: one tick every 1.2 s until stop is requested.
void run_presentation_guard(std::stop_token stop, Guard& guard);
}  // namespace pimbrel::presentation_guard
