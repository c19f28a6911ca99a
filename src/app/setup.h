// The set-up step: what runs once on the main thread after the pet window exists and before the
// loop delivers events. It places the pet window on a visible display and starts the program's
// background threads from one table, in the table's order. The start rule: a named thread that
// cannot be created is skipped (its feature is absent); an unnamed one that cannot be created
// fails the start. Rows whose bodies are not built yet have no body and are passed over.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/mcp_server.h"
#include "core/result.h"
#include "core/json.h"
#include "core/threads.h"
#include "platform/geometry.h"

namespace pimbrel::platform { class WindowHost; }
namespace pimbrel::input_runtime { class InputRuntime; }
namespace pimbrel::pet { struct WindowState; }
namespace pimbrel::pet { struct Services; }
namespace pimbrel::presentation_guard { class Guard; }
namespace pimbrel::session_power { struct Env; }
namespace pimbrel::game_detection { class Detector; }
namespace pimbrel::gamepad { class GamepadRuntime; }
namespace pimbrel::memory_trim { class Trimmer; }
namespace pimbrel::social { class SocialManager; struct Client; }
namespace pimbrel::hot_update { class HotUpdateChecker; }

namespace pimbrel::setup {

// ---- start position --------------------------------------------------------------------------

struct PositionInputs {
  std::optional<int> x, y;               // saved position
  bool display_chosen = false;           // windowsDisplayId is set
  platform::Size window;                 // outer size, physical pixels
  std::vector<platform::Rect> monitors;  // full monitor rectangles the shell reports
  // The pet's rectangle at the bottom-right of the chosen (or the first) display; none when no
  // display is listed. `any_display` asks for the first display whatever the saved choice.
  std::function<std::optional<platform::Rect>(bool any_display)> anchored_placement;
  platform::Point default_position;  // screen size minus the window and margins
};
struct PositionChoice {
  platform::Point position;
  std::optional<platform::Size> size;  // applied when the position came with a display rectangle
  bool recovered = false;               // off-screen: the new position is written back
};
PositionChoice choose_start_position(const PositionInputs& in);
// Whether a window rectangle shows enough of itself on some monitor.
bool visible_on_monitors(platform::Point p, platform::Size window, std::span<const platform::Rect> monitors);

// ---- threads ---------------------------------------------------------------------------------

// What the friends client's threads reach: its state, the pages, the companion panel.
struct SocialHooks {
  social::SocialManager* manager = nullptr;  // none: invites handed over are only consumed
  std::function<void(std::string_view event, const Json& payload)> emit_all;  // every window
  std::function<void()> open_friends_panel;  // the companion panel on its friends tab; any thread
  const social::Client* client = nullptr;    // the watcher's road to the service; none: no watcher
};

// What the set-up step hands its threads.
struct SetupContext {
  SocialHooks social;
  platform::WindowHost* host = nullptr;
  pet::WindowState* state = nullptr;
  pet::Services* pet = nullptr;  // the pet window's services (watcher, display watch)
  agent::AppHooks agent_hooks;   // what the agent server reaches of the running program
  input_runtime::InputRuntime* input = nullptr;  // the hook channel and the input threads' bodies
  presentation_guard::Guard* presentation = nullptr;  // built by the windowed start; none: not run
  const session_power::Env* session = nullptr;        // likewise
  game_detection::Detector* games = nullptr;          // likewise
  gamepad::GamepadRuntime* gamepads = nullptr;        // likewise
  memory_trim::Trimmer* trimmer = nullptr;            // the idle trims' trimmer; none: not run
  hot_update::HotUpdateChecker* hot_update_check = nullptr;  // the timer's checks; none: not run
  int show_existing_fd = -1;  // the instance lock's show-existing socket; -1: no waiter
  const threads::QuitFlag* quit = nullptr;  // ends the idle trims once the program quits
  bool first_run = false;
  bool main_window_exists = false;
  bool layered_mode = false;
  bool mcp_enabled = false;
  bool demo = false;
  bool invite_or_friends = false;
  // What a second start does to the running pet: ends the pause guard when it is on (which
  // shows the pet), else shows the pet where it stands. Runs on the main thread.
  std::function<void()> resume_pet;
  // Brings the autostart fields in line with what is registered (once, on its own thread).
  std::function<void()> autostart_sync;
};
// The running instance's answer to one signal of a second start; any thread (posts its work).
void on_second_start(SetupContext& c);
// The text a second start left in the wake file: an invite in it becomes pending (even one the
// user dismissed before), is announced, and the friends panel opens. Returns whether it held one.
bool take_handed_over_invite(SetupContext& c, const std::optional<std::string>& wake_text);

using Body = void (*)(std::stop_token, SetupContext&);
struct ThreadRow {
  int order;
  std::string_view name;  // empty: unnamed (its thread must start, or the set-up fails)
  bool (*wanted)(const SetupContext&);
  Body body;  // nullptr: not built in this program yet
  // What an unnamed row's thread is called in the process list; rows with a name carry that.
  std::string_view thread_name = {};
};
std::span<const ThreadRow> thread_table();

// Creates a thread (threads::start_named); an empty (non-joinable) result means it could not be
// created.
using ThreadMaker = std::function<std::jthread(std::string_view name, std::function<void(std::stop_token)> body)>;
std::jthread make_thread(std::string_view name, std::function<void(std::stop_token)> body);

// The running threads; destroying it asks each to stop and joins them.
class Threads {
public:
  Threads() = default;
  Threads(Threads&&) = default;
  Threads& operator=(Threads&&) = default;
  ~Threads();
  std::unique_ptr<SetupContext> context;  // what the threads read, when the set-up owns it; outlives them
  std::vector<std::string> started;  // names (or "#<order>") in start order
  std::vector<std::jthread> threads;
};

// Starts the wanted rows in order. Fails (after stopping what it started) when an unnamed row's
// thread cannot be created.
Result<Threads> start_threads(std::span<const ThreadRow> rows, SetupContext& ctx, const ThreadMaker& make = make_thread);

// The friends panel opens this long after set-up when the start carried an invite or --friends.
inline constexpr std::chrono::milliseconds friends_panel_delay{350};
}  // namespace pimbrel::setup
