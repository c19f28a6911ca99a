// The windowed start's own steps between the single instance and the event loop: the first-run
// marker, the drop-in skin packs, the settings' adaptation to layered mode, and building the
// configuration on a thread with a large stack. Main thread, before any window exists. The
// settings steps change the record the start read; the start saves it when they did.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"

namespace pimbrel::startup {
namespace fs = std::filesystem;

fs::path first_run_marker_path(const fs::path& profile);

struct FirstRunNote {
  bool first = false;           // the settings file did not exist (the first-run condition)
  bool report_pending = false;  // a first run is still to be reported by the release check
};
// Step 3. Writes the marker on a first run (failures ignored); a marker left from an earlier
// start keeps the report owed.
FirstRunNote note_first_run(const fs::path& profile, const fs::path& settings_file);

// What importing a pack gave: the imported skin's id and its preferred mode.
struct ImportedSkin {
  std::string id;
  std::string preferred_mode;  // "2d", "3d" or anything else
};
struct PackServices {
  // The wardrobe's share-code import; the message of a refusal goes to the diagnostic line.
  std::function<Result<ImportedSkin>(const Json& pack)> import_pack;
  std::function<std::optional<std::string>(std::string_view)> normalize_keyboard_layout;
  std::function<std::optional<std::string>(std::string_view)> normalize_keyboard_orientation;
};
// Step 5 over <profile>/dropin-packs; true when it changed `settings`.
bool import_dropin_packs(const fs::path& folder, const PackServices& services, settings::AppSettings& settings);

// Step 6, layered mode only: a breed that needs 3D becomes "black". True when it changed.
bool adapt_to_layered_mode(settings::AppSettings& settings,
                           const std::function<bool(std::string_view breed)>& imported_skin_needs_3d);

// Step 9: runs `build` on a thread with an 8 MiB stack and waits; nullopt when the thread could
// not start or the build threw.
template <class T>
std::optional<T> run_on_large_stack(const std::function<T()>& build);
std::optional<bool> run_on_large_stack_raw(const std::function<void()>& body);

template <class T>
std::optional<T> run_on_large_stack(const std::function<T()>& build) {
  std::optional<T> out;
  auto ran = run_on_large_stack_raw([&] { out = build(); });
  if (!ran || !*ran) return std::nullopt;
  return out;
}

// What the start logs (operation "start") when the configuration cannot be built, and the exit
// status then.
inline constexpr std::string_view config_failed_detail = "the application configuration could not be built";
inline constexpr int config_failed_status = 101;
// A windowed start whose display or web engine could not be opened (the message says which).
inline constexpr int start_failed_status = 1;
}  // namespace pimbrel::startup
