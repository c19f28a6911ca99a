// Game and tablet detection: every 400 ms a look at the window in front keeps the shared input
// state's flags game active, gpuEco (a CAD, 3D or design program wants the pet to spend little GPU time)
// and tablet active (the user draws with a pen), and tells every window through
// "zuno-game-active" and "zuno-tablet-active". Pausing the pet clears all three at once.
//
// evaluate() and the name rules are pure; Detector::tick holds the hysteresis and belongs to
// one thread (run_game_detection).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "input/input_state.h"
#include "platform/foreground.h"

namespace pimbrel::game_detection {

inline constexpr std::uint64_t tick_ms = 400;
// The wait between ticks while the detector rests (see Detector::resting) is still the tick: a
// pen stroke must be seen within one. What resting changes is that a change of the window in
// front ends the wait at once, and a tick reads the kept foreground, which costs no round trip.
inline constexpr std::uint64_t rest_tick_ms = tick_ms;

// On the lower-cased file name of `path` ("/" or "\" separators).
bool is_cad_or_design_app(std::string_view path);
// The trimmed title when it has 1 to 48 characters, else the file name without ".exe".
std::string game_name_from_title(std::string_view file, std::string_view title);

struct Evaluation {
  unsigned long window = 0;
  std::uint32_t pid = 0;
  bool dialog = false;
  std::optional<std::string> game;     // the candidate's display name
  std::optional<std::string> drawing;  // a drawing program's display name
  bool cad = false;
  bool needs_admin = false;
  friend bool operator==(const Evaluation&, const Evaluation&) = default;
};
// `own_uid`: this program's user; a game of another user while we are not root needs rights we
// lack (needsAdmin).
Evaluation evaluate(const platform::ForegroundSnapshot& snap, std::uint32_t own_uid);

OrderedJson game_payload(bool active, const std::optional<std::string>& name, bool needs_admin, bool gpu_eco);
OrderedJson tablet_payload(const std::optional<std::string>& source);

// When to re-arm the keyboard hook while a CAD or design program is in front (some of them
// take the keyboard in a way that leaves global key observation stale): once when a process
// comes to the front, again 4, 10, 20, 35 and 60 s into a window, and on a new window when the
// last re-arm is 2 s old; never again for a process whose typing the hook has seen (confirmed)
// or after ten re-arms. At most 16 processes are remembered, the oldest dropped first. Times in
// milliseconds on the caller's monotonic clock.
class HookRefreshSchedule {
public:
  static constexpr std::size_t capacity = 16;
  struct Entry {
    std::uint64_t last_rearm = 0, window_start = 0;
    unsigned long window = 0;
    std::uint8_t step = 0;  // 0..5: thresholds passed in this window
    std::uint32_t pid = 0;
    std::uint32_t typing_tick = 0;
    bool confirmed = false;
    std::uint8_t rearms = 0;  // saturating
  };
  // Whether to re-arm now. `on` false (no CAD program in front), pid 0 or no window make the
  // schedule inactive.
  bool schedule(bool on, std::uint32_t pid, unsigned long window, std::uint32_t typing_tick, bool not_dialog,
                std::uint64_t now_ms);
  bool active() const { return active_; }
  const std::deque<Entry>& entries() const { return entries_; }
private:
  bool rearm(Entry& e, std::uint64_t now_ms);
  bool active_ = false;
  std::uint32_t last_pid_ = 0;
  std::deque<Entry> entries_;
};

struct Env {
  platform::ForegroundProbe* foreground = nullptr;
  input::SharedState* state = nullptr;  // the shared input flags; required
  std::function<bool()> paused;
  std::function<std::uint64_t()> now_ms;       // monotonic; input::monotonic_ms by default
  std::uint32_t own_uid = 0;
  // Whether a pen or drawing tablet is attached; nullopt: the desktop cannot tell.
  std::function<std::optional<bool>()> pen_device_present;
  // To every window.
  std::function<void(std::string_view event, const OrderedJson& payload)> emit;
  // Whether the hook thread runs (its keyboard observation is read from the state's
  // keyboard_hook_installed_ms), and the re-arm request to it (input_hook::HookLink::post_rearm).
  std::function<bool()> hook_running;
  std::function<void()> rearm_hook;
};

class Detector {
public:
  explicit Detector(Env env) : env_(std::move(env)) {}
  void tick();
  bool raw_mouse_for_games() const { return raw_mouse_; }
  // Nothing is on (game, gpuEco, tablet), nothing pending, and the window in front is neither a
  // game, a CAD program nor a drawing program: until it changes, a tick finds the same.
  bool resting() const;
  const HookRefreshSchedule& hook_refresh() const { return hook_refresh_; }
  platform::ForegroundProbe* foreground() const { return env_.foreground; }
private:
  void refresh_hook(const Evaluation& e);
  void broadcast_game();
  void set_tablet(std::optional<std::string> source);
  Env env_;
  std::uint64_t ticks_ = 0;
  std::optional<Evaluation> last_;
  std::optional<std::string> game_name_;
  bool needs_admin_ = false;
  std::uint8_t game_misses_ = 0, tablet_misses_ = 0;
  bool eco_pending_miss_ = false;
  // The raw-mouse switch: a flag only (the pointer already comes as raw motion).
  bool raw_mouse_ = false;
  std::optional<std::string> tablet_source_;
  bool digitizer_ = false;
  int digitizer_ticks_ = 0;
  std::optional<std::string> drawing_before_;
  HookRefreshSchedule hook_refresh_;
  bool hook_retry_ = false;  // the hook thread was not ready: ask again next tick
  std::uint64_t evaluated_count_ = 0;  // the desktop's change count at the last tick
};

// The thread body: the first tick at once, then one every 400 ms; while resting the wait is cut
// short by a change of the window in front where the desktop tells of one; until stop is requested.
void run_game_detection(std::stop_token stop, Detector& detector);
}  // namespace pimbrel::game_detection
