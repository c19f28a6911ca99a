// What the panels (menu, companion, settings, live capture) and the pet page do to the pet: show
// or hide it, the pause guard, treat feeding and the fishing game, the tail-key picker, previews
// of scale, opacity and volume, emotions, and the pet's interactions mirrored to the live window
// and the streaming clients. Each changes a flag or a few settings fields and tells the pages.
//
// Threads: any worker thread (window work is carried to the main thread and waited for). The
// settings store's lock is never held across a window change.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"

namespace pimbrel::pause_guard { class PauseGuard; }

namespace pimbrel::pet {
struct Services;
class Menus;

struct PetRuntimeStatus {
  bool visible = true;
  bool paused_guard = false;
};
OrderedJson to_json(const PetRuntimeStatus& s);

// The emotion the pages play for a name the panels send ("HEARTS " → "chin"); none: unknown.
std::optional<std::string_view> emotion_for(std::string_view name);

inline constexpr std::string_view tail_save_failed = "保存自定义尾巴按键失败: {}";

class PetActions {
public:
  struct Hooks {
    pause_guard::PauseGuard* pause_guard = nullptr;  // nullptr: the application state's flag alone
    std::function<void(const settings::AppSettings&)> sync_tray_checks;
    // The overlay server's clients hear "petInteraction" with this compact text (while it runs).
    std::function<void(std::string_view event, const std::string& compact)> obs_event;
  };
  PetActions(Services& pet, Menus& menus, Hooks hooks);

  PetRuntimeStatus status();
  PetRuntimeStatus set_pet_visible_from_menu(bool visible);
  PetRuntimeStatus toggle_pause_guard();
  void set_treat_active(bool active);
  void set_fishing_active(bool active);
  void broadcast_pet_interaction(const Json& payload, bool exclude_main);
  void trigger_pet_emotion(std::string_view name);
  void preview_scale(double scale);
  void preview_opacity(double opacity);
  void preview_sound_volume(double volume, bool muted);
  void open_tail_picker();
  void start_treat_feed(const std::optional<std::string>& flavor);
  Result<settings::AppSettings> record_treat_fed(const std::optional<std::string>& flavor);
  void fishing_command(const Json& cmd);
  Result<settings::AppSettings> save_tail_picker_selection(const std::vector<std::string>& key_ids);

  bool paused() const;
  void set_pause_guard(bool paused);
  void show_pet(bool visible);  // through the one visibility operation, on the main thread

private:
  void announce(const settings::AppSettings& s);  // tray checks, then `zuno-settings`
  Services& pet_;
  Menus& menus_;
  Hooks hooks_;
};
}  // namespace pimbrel::pet
