// The wardrobe's commands that change what the pet wears together with the settings' cat:
// applying, importing and deleting characters, replacing the worn accessories, importing and
// deleting accessories, and the wardrobe's following of a settings change.
//
// The settings' `catBreed` and the wardrobe always name the same cat: every path that changes
// both does so inside one wardrobe change (wardrobe lock, then the settings store's lock, never
// the other way round), and a failed save of either puts the other back. Events go out after
// every lock is released, from copies taken inside. Worker threads; never the main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cats/wardrobe.h"
#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"

namespace pimbrel::settings { class SettingsService; }

// The pet's wardrobe window, which only the windowed start and the command bodies touch.
namespace pimbrel::pet { class WardrobeWindow; }

namespace pimbrel::wardrobe {
inline constexpr std::string_view cat_not_found = "未找到预设猫咪：";
inline constexpr std::string_view win7_rarov = "奶蛙角色仅支持 3D 模式（Windows 7 兼容模式为 2D 渲染）";
inline constexpr std::string_view win7_3d_open_character = "该 3D 开放角色仅支持 3D 模式（Windows 7 兼容模式为 2D 渲染）";
inline constexpr std::string_view builtin_not_deletable = "客户端初始预设不可删除";

// Sends one event to every window (the page bridge's emit with an empty label).
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// Pet window and tray work the commands trigger; an empty hook is skipped.
struct ApplyHooks {
  std::function<void()> cancel_handover_stage;
  std::function<void()> refresh_tray_menu;  // takes the settings lock itself
  std::function<void(const settings::AppSettings&)> sync_tray_menu_checks;
};

// The settings store as the wardrobe uses it: a copy, one change-and-save under the store's
// lock (the saved record or the save's error), and the broadcast of a record.
struct SettingsAccess {
  std::function<settings::AppSettings()> current;
  std::function<Result<settings::AppSettings>(const std::function<void(settings::AppSettings&)>&)> update;
  std::function<void(const settings::AppSettings&)> emit;
};
// The access through the settings service (its store and its broadcast with native listeners).
SettingsAccess settings_access(settings::SettingsService& service);

struct Services {
  Wardrobe& wardrobe;
  SettingsAccess settings;
  EventSink emit;
  ApplyHooks hooks;
  bool layered = false;  // the 2D-only layered renderer draws the pet
  std::function<std::uint64_t()> now;  // Unix seconds; empty: the clock
};

// What the command bodies reach (commands::Context::wardrobe): filled once by the windowed start.
struct WardrobeRuntime {
  Wardrobe* wardrobe = nullptr;
  SettingsAccess settings;
  pet::WardrobeWindow* window = nullptr;  // nullptr: no desktop (the window commands refuse)
  ApplyHooks hooks;
  bool layered = false;
  std::function<std::uint64_t()> now;
};

// Replies: [settings, wardrobe] for apply and delete of a character; the wardrobe for the
// accessory commands; {skin, wardrobe} and {accessory, wardrobe} for the imports.
Result<Json> apply_wardrobe_skin(Services& s, std::string_view id);
Result<Json> import_wardrobe_skin(Services& s, const Json& payload);
Result<Json> delete_wardrobe_skin(Services& s, std::string_view id);
Result<Json> set_active_wardrobe_accessories(Services& s, const Json& accessories,
                                             const std::optional<std::string>& asset_skin_id, bool persist_to_skin);
Result<Json> import_wardrobe_accessory(Services& s, const Json& payload, bool equip);
Result<Json> remove_wardrobe_accessory(Services& s, std::string_view id);

// The settings' re-application hook: the wardrobe dresses for the cat the settings name now
// (read again under the wardrobe lock, so a racing apply cannot leave the two apart) and saves.
// nullopt when nothing changed or the save failed (logged).
std::optional<Json> follow_settings(Wardrobe& wardrobe, const SettingsAccess& settings, bool breed_changed);

// An imported character with this id needs the 3D renderer.
bool imported_skin_needs_3d(const WardrobeState& state, std::string_view id);

bool keeps_accessory_on_skin_delete(const ImportedAccessory& accessory, std::string_view slug);
}  // namespace pimbrel::wardrobe
