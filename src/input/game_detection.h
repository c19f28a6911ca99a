// Game and tablet detection: every 400 ms a look at the window in front keeps the process-wide
// flags game active, gpuEco (a CAD, 3D or design program wants the pet to spend little GPU time)
// and tablet active (the user draws with a pen), and tells every window through
// "zuno-game-active" and "zuno-tablet-active". Pausing the pet clears all three at once.
//
// evaluate() and the name rules are pure; Detector::tick holds the hysteresis and belongs to
// one thread (run_game_detection).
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

namespace pimbrel::game_detection {

inline constexpr std::uint64_t tick_ms = 400;

// On the lower-cased file name of `path` ("/" or "\" separators).
bool is_cad_or_design_app(std::string_view path);
// The trimmed title when it has 1 to 48 characters, else the file name without ".exe".
std::string game_name_from_title(std::string_view file, std::string_view title);

struct Evaluation {
  unsigned long window = 0;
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
};

class Detector {
public:
  explicit Detector(Env env) : env_(std::move(env)) {}
  void tick();
  bool raw_mouse_for_games() const { return raw_mouse_; }
private:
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
};

// The thread body: one tick every 400 ms until stop is requested.
void run_game_detection(std::stop_token stop, Detector& detector);
}  // namespace pimbrel::game_detection
