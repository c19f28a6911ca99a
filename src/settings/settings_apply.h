// Re-applying a changed settings record to the running program: the update command's body
// (a page sent a whole record) and the reload after settings.json or cats.json changed on disk.
//
// Both roads run one table of effects, rows of "when these fields changed -> this applier", each
// row naming the roads it runs on; only the update's autostart and its resize before the save
// (whose new position is saved) stand outside it; each road judges a size change by its own
// scale step. What the rows reach in other areas is one set of hooks, SettingsAppliers,
// grouped by area and filled by the windowed start; an empty hook is skipped (and a missing
// `cat_id_exists` accepts every id). Hooks run on the applying thread (a command worker or the
// file watcher), never with the settings lock held; the ones marked "main thread" are posted
// there by the service itself.
//
// Neither update() nor reload_from_disk() may be called on the main thread (both wait on it),
// and neither holds a lock while it waits there. The file and the copy in memory always agree
// (the store's lock covers each read-change-save), and the last `zuno-settings` sent is the
// record stored last: each broadcast sends what the store holds at that moment, under a lock
// of its own. Two appliers that overlap (a page's update and a reload) may re-apply their
// steps interleaved; each step re-applies a whole value, so the later one's stays.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace pimbrel::platform { class WindowHost; }
namespace pimbrel::input_hook {
struct HotkeyCodes;
class HookLink;
}
namespace pimbrel::input { struct SharedState; }

namespace pimbrel::settings {

struct SettingsAppliers {
  // Cats and wardrobe.
  std::function<bool(std::string_view id)> cat_id_exists;
  // Under the wardrobe lock: an imported skin with this id needs 3D (hasProcedural3D, hasGlb3D,
  // or characterKind "procedural_3d" / "glb_3d").
  std::function<bool(std::string_view id)> imported_skin_needs_3d;
  // Under the wardrobe lock: make the wardrobe follow the cat in the render mode and save it.
  // When the breed is unchanged and an imported skin has this id, do nothing and give nullopt;
  // otherwise give the wardrobe state after the switch (broadcast as `zuno-wardrobe`).
  std::function<std::optional<Json>(const std::string& breed, const std::string& render_mode, bool breed_changed)> wardrobe_follow;
  std::function<Json()> list_all_cats;               // broadcast as `zuno-cats` by the reload
  std::function<void()> reposition_wardrobe_window;  // when visible: beside the pet again

  // Pet window.
  std::function<void()> cancel_handover_stage;
  std::function<void()> ensure_pet_window_width;  // main thread; the update waits for it
  std::function<void(bool visible)> set_pet_visible;
  std::function<void(double opacity)> set_win7_opacity;
  std::function<void(bool on_top)> apply_always_on_top;
  // Gives the window's new top-left corner (physical pixels), or nullopt.
  std::function<std::optional<platform::Point>(const std::string& layout, double scale)> resize_pet_window;
  std::function<void()> reapply_display_choice;               // main thread, not waited for
  std::function<bool(std::string_view label)> window_exists;  // default: asks the window host

  // Tray.
  std::function<void()> refresh_tray_menu;
  std::function<void(const AppSettings&)> sync_tray_menu_checks;  // the update posts it to the main thread

  // Input.
  std::function<void(bool on)> set_expression_hotkeys;
  std::function<bool()> take_presentation_guard_hidden;  // atomic swap to false; true when it was set
  std::function<bool()> pause_guard_active;
  // Where the three shortcut codes go; the input hook registers from the same cells (nullptr:
  // the shortcuts stay as they are).
  input_hook::HotkeyCodes* hotkey_codes = nullptr;
  input_hook::HookLink* hook_link = nullptr;  // the running hook thread hears of new codes through it
  input::SharedState* input_state = nullptr;  // whose pause status a cleared shortcut resets

  // Agent integration, streaming, friends.
  std::function<void(bool on)> set_mcp_switch;
  std::function<void(bool enabled, std::uint16_t port)> sync_obs_server;
  std::function<void(bool on, const std::string& layout)> sync_live_capture_window;
  std::function<void(const std::string& breed)> sync_profile_breed;  // must not block

  // Autostart: the update's own step, before anything else of the record is saved.
  std::function<Result<void>(bool enable)> set_run_key_autostart;
};

// The two flags the input side shares with the settings: the expression hotkeys follow
// `expressionHotkeys` from the start on (set here from `start`), and while the pause guard is
// on a change of the streaming hide flags leaves the pet hidden. Both flags outlive the service.
void connect_input_flags(SettingsAppliers& appliers, const AppSettings& start, std::atomic<bool>& expression_hotkeys,
                         const std::atomic<bool>& pause_guard);

// Native listeners of `zuno-settings` get the compact text (byte for byte the page payload)
// and the record.
using SettingsListener = std::function<void(const std::string& compact, const AppSettings& s)>;
// Sends an event to every window.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// The members of a page's record that are the page's own: the keys it sent, over the record it
// had in hand (the stored one when the command read the patch). The update changes only those,
// and what its own rules changed besides; every other member keeps what the store holds at the
// save, so a change another writer made meanwhile (the tray, an agent, an editor) survives.
struct OwnMembers {
  AppSettings seen;
  std::vector<std::string> keys;
};
// `patch` with the members not its own (above) taken from `base`.
AppSettings keep_others(const AppSettings& base, const AppSettings& patch, const OwnMembers& own);

class SettingsService {
public:
  SettingsService(SettingsFile& file, SettingsAppliers appliers, EventSink emit,
                  platform::WindowHost* host = nullptr, bool win7_layered = false);

  SettingsFile& file() { return file_; }
  AppSettings current() const { return file_.current(); }

  // The update command's body: `patch` is the record as read from the page. Returns the
  // stored record; an error only when settings.json could not be written (the running
  // program then already uses the new record, and it was broadcast).
  Result<AppSettings> update(AppSettings patch, const std::optional<OwnMembers>& own = std::nullopt);
  // update() for the command: the record in its value form, the very tree that was broadcast.
  Result<Json> update_value(AppSettings patch, const std::optional<OwnMembers>& own = std::nullopt);
  // Re-reads settings.json (the cat list too), puts it in place and re-applies it. A file that
  // exists but does not read leaves the running settings as they are (see SettingsFile::reload);
  // then gives when to look at it again (until the running settings were written over it).
  std::optional<std::chrono::milliseconds> reload_from_disk();

  // Broadcasts a record as `zuno-settings` to the pages and the native listeners. Callers
  // that changed single fields call it after their store update returned.
  void emit_settings(const AppSettings& s);
  void add_listener(SettingsListener listener);

  // The update's normalisation (steps before anything is re-applied); public for the tests.
  AppSettings normalize_patch(AppSettings s) const;

private:
  struct Updated {
    AppSettings settings;
    Json value;
  };
  Result<Updated> run_update(AppSettings patch, const std::optional<OwnMembers>& own);
  // Sends the record to the pages and the native listeners; gives the page's value form.
  Json send_settings(const AppSettings& s);
  // Sends the cat list and the wardrobe when given, then the record the store holds now (put
  // in `stored`), all under broadcast_mutex_.
  Json broadcast_stored(const std::optional<Json>& cats, const std::optional<Json>& wardrobe, AppSettings& stored);

  SettingsFile& file_;
  SettingsAppliers hooks_;
  EventSink emit_;
  platform::WindowHost* host_;
  bool win7_;
  std::mutex broadcast_mutex_;
  std::mutex listeners_mutex_;
  std::vector<SettingsListener> listeners_;
};
}  // namespace pimbrel::settings
