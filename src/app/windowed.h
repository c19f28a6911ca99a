// The windowed start, in its order: the single instance and the hand-off switches, the web
// engine's processes and environment, the first-run marker, the stores, the drop-in packs, the
// shared state, the configuration, the desktop with the command handler, the pet window, the
// set-up step and the loop. Main thread.
#pragma once
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "app/setup.h"
#include "settings/settings.h"
#include "process/single_instance.h"

namespace pimbrel::pet { struct WindowState; }
namespace pimbrel::pet { struct Services; }
namespace pimbrel::hot_update { class HotUpdateChecker; }

namespace pimbrel::windowed {
int run(const std::vector<std::string>& args);

// Loads the desktop library ($PIMBREL_DESKTOP_LIB, else lib/libpimbrel_desktop.so beside the
// executable's folder) and opens the desktop on the current display.
Result<std::unique_ptr<platform::Desktop>> open_linux_desktop(const platform::DesktopInit& init);

// A modal box through the desktop library; without a display the text goes to stderr.
void show_message_box(std::string_view title, std::string_view text, bool is_error);

class DesktopMessageBox : public platform::MessageBox {
public:
  void show(std::string_view title, std::string_view text, platform::MessageIcon icon) override;
};

// --unlock, the hand-off switches and the single-instance lock in `folder` (taken into `lock`). A
// second instance leaves its invite, wakes the running one and, after a failed hand-off, tells
// the user in `box`.
enum class HandoffResult { go_on, second_instance };
HandoffResult hand_off(const std::vector<std::string>& args, const std::filesystem::path& folder, platform::MessageBox& box,
                       single_instance::InstanceLock& lock);

// Where and how large the pet window opens: its size from the keyboard layout and the scale,
// its place from the saved position or the chosen display (an off-screen save recovered), all
// as the pet's settings hold them.
struct PetStart {
  platform::Point position;  // physical
  platform::Size size_log;
  bool recovered = false;  // the saved position was off-screen: the new one is written back
};
PetStart start_placement(pet::Services& pet);

// The set-up step: the pet window's stacking (and a recovered start position saved), then the
// thread table. `saved`: the settings record the start read; `start`: the placement the pet
// window opened with.
Result<setup::Threads> setup_app(platform::WindowHost& host, pet::WindowState& state, const settings::AppSettings& saved,
                                 const std::optional<PetStart>& start, bool first_run,
                                 const std::vector<std::string>& args, pet::Services* pet = nullptr,
                                 std::function<void()> resume_pet = {}, agent::AppHooks agent_hooks = {},
                                 input_runtime::InputRuntime* input = nullptr,
                                 presentation_guard::Guard* presentation = nullptr,
                                 const session_power::Env* session = nullptr,
                                 game_detection::Detector* games = nullptr, memory_trim::Trimmer* trimmer = nullptr,
                                 int show_existing_fd = -1, const threads::QuitFlag* quit = nullptr,
                                 gamepad::GamepadRuntime* gamepads = nullptr,
                                 hot_update::HotUpdateChecker* hot_update_check = nullptr, setup::SocialHooks social = {},
                                 std::function<void()> autostart_sync = {});
}  // namespace pimbrel::windowed
