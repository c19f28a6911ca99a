// The tray icon "zuno-tray": a left click brings the pet back (ending the pause guard) or toggles
// it, a right click opens the menu window at the click, and its tooltip (the tray label) tells
// the version and the state that matters most. Where the tray host shows a menu instead of
// passing clicks on, the native menu built here is the tray's menu, so everything stays usable.
//
// The text and click rules and the menu model are pure. TrayController's event handlers run on
// the main thread and hand their work to the worker pool (they never open windows themselves);
// its other calls may come from any thread and carry tray changes to the main thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/cat_skin.h"
#include "core/result.h"
#include "platform/geometry.h"
#include "pet/windows_display.h"
#include "platform/tray_icon.h"
#include "settings/settings.h"

namespace pimbrel::pet {
struct Services;
class Menus;
class PetActions;

inline constexpr std::string_view tray_id = "zuno-tray";

// ---- texts -----------------------------------------------------------------------------------

enum class LocaleGroup { zh_cn, zh_tw, other };
LocaleGroup locale_group(std::string_view resolved_tag);
// The tooltip: the first state that holds wins (paused, update staged, elevated, plain).
std::string format_version_label(std::string_view version, LocaleGroup group, bool paused, bool staged, bool elevated);
std::string version_item_text(std::string_view version, LocaleGroup group, bool staged, bool synced);
std::string update_item_text(LocaleGroup group, bool staged);
std::string friends_item_text(std::uint64_t unread, std::string_view language_setting);
// A cat's line in the cats submenu: its locale name (built-in) or name, behind its emoji.
std::string cat_menu_label(const cats::CatSkinConfig& cat, std::string_view language_setting);

// ---- clicks ----------------------------------------------------------------------------------

// Where a right click opens the menu; none: beside the pet. `cursor` is read only when needed.
std::optional<platform::Point> right_click_point(const platform::TrayClick& click,
                                                 const std::function<std::optional<platform::Point>()>& cursor);
enum class RightClick { hide_menu, ignore, open };
// A second right click closes the menu it opened; one right after a hide does nothing.
RightClick right_click_action(bool menu_open, bool menu_at_point, std::chrono::steady_clock::time_point hidden_at,
                              std::chrono::steady_clock::time_point now);
inline constexpr std::chrono::milliseconds reopen_guard{320};

// ---- the native menu -------------------------------------------------------------------------

struct TrayMenuInputs {
  settings::AppSettings settings;
  bool paused = false;
  bool elevated = false;
  bool layered = false;
  std::vector<cats::CatSkinConfig> cats;  // built-in and custom, in list order
  std::vector<std::string> pinned_first;  // ids of imported skins marked to come first
  std::string version;
  bool staged = false;  // a web-interface update waits
  bool synced = false;  // an active web or content-pack version is known
  std::uint64_t unread = 0;
  std::vector<DisplayInfo> displays;  // the pet window's, in list order; none without the window
};
// The "选择显示器" submenu's items: one check item "win_display:<id>" per display, numbered in
// list order ("主显示器" for the primary, else "显示器 <n>"; a display with a name shows
// "<name>（<label>）"), then "win_display_free"; the chosen one checked.
std::vector<platform::TrayMenuItem> build_display_submenu(const std::vector<DisplayInfo>& displays,
                                                          const settings::AppSettings& s);
std::vector<platform::TrayMenuItem> build_tray_menu(const TrayMenuInputs& in);
// Re-applies every check mark (and `feed_treat`'s enabled state) from the settings.
void apply_tray_checks(std::vector<platform::TrayMenuItem>& items, const settings::AppSettings& s, bool paused);

// The icon's picture: a small cat face, drawn rather than decoded.
platform::TrayIcon tray_icon(std::string tooltip);

// ---- the running tray ------------------------------------------------------------------------

class TrayController final : public platform::TrayEvents {
public:
  struct Hooks {
    std::function<bool()> update_staged;
    std::function<bool()> content_synced;
    // The update item with a web update staged: applies it and reloads the pages; true when it
    // applied, false when applying failed, nullopt when nothing is staged.
    std::function<std::optional<bool>()> apply_staged_update;
    // The update item with nothing staged: checks for updates by hand on a thread of its own, in
    // the language setting of the click; the check tells the pages its outcome.
    std::function<void(const std::string& language)> manual_update_check;
    std::function<std::vector<cats::CatSkinConfig>()> list_cats;
    std::function<std::vector<DisplayInfo>()> list_displays;  // main thread
    std::function<void(std::string_view display_id)> choose_display;   // "" = free placement
    std::function<void()> reset_position;
    std::function<void()> quit;
    // The wardrobe follows a cat chosen here; gives the wardrobe state to broadcast, if any.
    std::function<std::optional<Json>(const std::string& breed, const std::string& render_mode)> wardrobe_follow;
    std::function<void(bool on)> set_mcp_switch;
    // A keyboard layout chosen here also re-applies the live capture window (when it is on).
    std::function<void(const settings::AppSettings& s)> reapply_live_window;
    std::function<void(std::function<void()>)> run_background;  // the worker pool; empty: at once, here
    // Start at login: a change of the mode on a thread of its own (it may wait for a password
    // prompt); the desktop launcher written on the worker pool.
    std::function<void(bool enable, bool admin)> apply_autostart_mode;
    std::function<void()> desktop_shortcut;
    std::function<void()> restart_as_admin;  // starts the relaunch and returns at once
  };
  TrayController(Services& pet, Menus& menus, PetActions& actions, platform::Tray* tray, Hooks hooks,
                 bool layered = false);

  // Main thread, once at set-up. A tray that cannot be made is reported; the caller goes on.
  Result<void> build();
  // Any thread.
  void refresh_tray_menu();
  void refresh_tray_labels();
  void update_friends_tray_label(std::uint64_t unread);
  void sync_tray_menu_checks(const settings::AppSettings& s);
  void set_pause_item(bool paused);
  bool is_pet_visible();
  std::string tray_label(bool paused);

  // TrayEvents (main thread).
  void on_tray_click(const platform::TrayClick& click) override;
  void on_tray_menu_item(std::string_view id) override;

  // The work of a menu item, on a worker thread (public for the tests' sake of naming it).
  void run_menu_item(const std::string& id);
  void left_click();
  void right_click(std::optional<platform::Point> point);

private:
  TrayMenuInputs inputs();
  // Any thread: the host gets the newest menu (tooltip) once the main thread comes to it.
  void set_menu_on_main(std::vector<platform::TrayMenuItem> items);
  void set_tooltip_on_main(std::string tip);
  void save_and_announce(const std::function<void(settings::AppSettings&)>& change);
  void background(std::function<void()> job);

  Services& pet_;
  Menus& menus_;
  PetActions& actions_;
  platform::Tray* tray_;
  Hooks hooks_;
  bool layered_;
  std::mutex menu_mutex_;
  std::vector<platform::TrayMenuItem> menu_;  // what the host was given last, or is about to be
  bool menu_posted_ = false;                  // a post will hand menu_ over (under menu_mutex_)
  std::string tooltip_;
  bool tooltip_posted_ = false;
  std::atomic<std::uint64_t> unread_{0};
  std::atomic<bool> built_{false};
};
}  // namespace pimbrel::pet
