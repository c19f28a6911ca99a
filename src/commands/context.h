// The services command bodies reach. Filled once by the windowed start (or a test fixture)
// before the first call; bodies read the members they need and never keep them.
#pragma once
#include <functional>

namespace pimbrel::platform { class WindowHost; class ShellOpen; class Clipboard; class AccessibilityProbe; }
namespace pimbrel::file_drop { class DropStore; }
namespace pimbrel::input { struct SharedState; class TypingTaps; }
namespace pimbrel::commands { class Bridge; }
namespace pimbrel::pet { struct WindowState; }
namespace pimbrel::settings { class SettingsService; }
namespace pimbrel::activity_stats { class Store; }
namespace pimbrel::memory_trim { class Trimmer; }
namespace pimbrel::pause_guard { class PauseGuard; }
namespace pimbrel::pet { struct Services; class Menus; class PetActions; class ClipboardWorker; }
namespace pimbrel::wardrobe { struct WardrobeRuntime; }
namespace pimbrel::live { class LiveWindow; }
namespace pimbrel::obs { class ObsServer; }
namespace pimbrel::quit { class QuitPath; }
namespace pimbrel::plugin_kv { class Store; }
namespace pimbrel::autostart { class AutostartService; }
namespace pimbrel::admin_restart { class Restarter; }
namespace pimbrel::desktop_shortcut { struct Env; }
namespace pimbrel::skills { class Store; }
namespace pimbrel::social { class SocialManager; struct Client; }
namespace pimbrel::hot_update { class HotUpdateManager; class HotUpdateChecker; }
namespace pimbrel::release_check { class ReleaseChecker; }
namespace pimbrel::release_install { class Installer; }
namespace pimbrel::progress { struct Stores; }

namespace pimbrel::commands {
struct Context {
  platform::WindowHost* host = nullptr;
  commands::Bridge* bridge = nullptr;  // emit() to the pages
  pet::WindowState* app_state = nullptr;  // the shared window flags and instants
  settings::SettingsService* settings = nullptr;  // the settings record, its file and re-application
  activity_stats::Store* activity = nullptr;  // the daily statistics (nullptr: none, nothing is tracked)
  memory_trim::Trimmer* trimmer = nullptr;    // gives memory back (nullptr: trims are skipped)
  pause_guard::PauseGuard* pause_guard = nullptr;  // the boss key's hide-and-suspend switch
  pet::Services* pet = nullptr;  // the pet window: placement, drag, headroom, hand-over stage
  wardrobe::WardrobeRuntime* wardrobe = nullptr;  // the wardrobe record, its window and hooks
  pet::Menus* menus = nullptr;              // the menu, companion panel and cat-studio windows
  pet::PetActions* pet_actions = nullptr;   // what the panels do to the pet
  live::LiveWindow* live = nullptr;  // the live capture window
  obs::ObsServer* obs = nullptr;     // the overlay server for streaming software
  quit::QuitPath* quit = nullptr;    // the one road out
  platform::ShellOpen* shell_open = nullptr;  // the user's browser (checked through process/shell_open.h)
  file_drop::DropStore* drops = nullptr;     // files dropped on the cat, by token
  platform::Clipboard* clipboard = nullptr;  // the system clipboard's images (nullptr: none)
  platform::AccessibilityProbe* accessibility = nullptr;  // the accessibility bus (nullptr: none)
  pet::ClipboardWorker* clipboard_worker = nullptr;  // runs the pet's clipboard compressions (nullptr: none)
  input::SharedState* input = nullptr;       // the shared input flags (nullptr: none is set)
  plugin_kv::Store* plugin_kv = nullptr;  // the toolbox plugins' own documents
  autostart::AutostartService* autostart = nullptr;  // start at login (nullptr: the commands fail)
  const desktop_shortcut::Env* shortcut = nullptr;    // what the desktop launcher starts
  admin_restart::Restarter* admin_restart = nullptr;  // the restart as administrator (nullptr: the command fails)
  skills::Store* skills = nullptr;        // installed skills, their packages and storage
  social::SocialManager* social = nullptr;  // the friends client's state (nullptr: not built yet)
  social::Client* social_client = nullptr;   // its road to the service (nullptr: no network commands)
  input::TypingTaps* typing_taps = nullptr;  // the pet's paws typing along with the friends panel
  hot_update::HotUpdateManager* hot_update = nullptr;      // the served web interface and its state
  hot_update::HotUpdateChecker* hot_update_check = nullptr;  // one check at a time
  std::function<void()> refresh_tray_labels;               // empty: no tray
  release_check::ReleaseChecker* releases = nullptr;  // the release check and its cache
  release_install::Installer* installer = nullptr;    // installs what the last check found
  progress::Stores* progress = nullptr;  // the games' progress files (nullptr: nothing is kept)
  const char* proc_root = "/proc";  // where the footprint is read (a fixture folder in tests)
};
}  // namespace pimbrel::commands
