// The pet's pop-up windows: the menu window ("menu", menu.html: the context menu, the settings
// and the companion panel with its tabs) and the cat editor ("cat-studio"). The menu window is
// built on first use, hidden rather than closed, and destroyed after it stayed idle for 180 s
// (a generation counter makes sure a menu opened meanwhile is never destroyed). It opens beside
// the pet, or next to a screen point when the tray asks; a user's resize is remembered until exit.
//
// Geometry functions are pure. Menus' operations run on worker threads (window work is carried
// to the main thread and waited for) except where marked "main thread". One timer thread per
// Menus serves the idle close and the companion panel's second navigation, re-armed on each use.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "pet/popup_geometry.h"
#include "platform/geometry.h"
#include "platform/monitors.h"
#include "platform/window_host.h"

namespace pimbrel::pet {
struct Services;

inline constexpr std::string_view menu_label = "menu";
inline constexpr std::string_view studio_label = "cat-studio";
inline constexpr std::string_view no_menu_geometry = "menu_geometry returned None";
inline constexpr std::string_view studio_failed = "无法打开猫咪捏脸工坊：";

// The menu window as it is built, and the cat editor's window.
platform::WindowConfig menu_window_config(double logical_w, double logical_h, bool layered);
platform::WindowConfig studio_window_config(bool layered);

enum class MenuWindowEvent { resized, close_requested, focus_gained, other };

// Runs jobs at their deadlines on one named thread; arming a key again replaces its job.
class Timer {
public:
  explicit Timer(std::string name);
  ~Timer();
  void arm(const std::string& key, std::chrono::milliseconds delay, std::function<void()> job);
  std::size_t pending() const;
private:
  void loop(std::stop_token stop);
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> jobs_;
  std::jthread thread_;
};

struct MenuTimings {
  std::chrono::milliseconds idle_close{180'000};
  std::chrono::milliseconds renavigate{260};
  std::chrono::milliseconds trim_after{250};
  // How long the second navigation waits for a new panel page to start listening.
  std::chrono::milliseconds page_wait{15'000};
};

class Menus {
public:
  struct Hooks {
    std::function<void()> dismiss_wardrobe;         // hides the wardrobe at once
    std::function<void()> clear_wardrobe_keep_open;
    std::function<void()> trim_memory;              // the forced trim after a destroy
    // Whether a window's page listens to an event; unset: taken as listening.
    std::function<bool(std::string_view label, std::string_view event)> listens;
  };
  using Timings = MenuTimings;
  Menus(Services& pet, Hooks hooks, bool layered = false, Timings timings = Timings());
  ~Menus();
  Menus(const Menus&) = delete;
  Menus& operator=(const Menus&) = delete;

  // Any thread but the main one (it waits for the main thread).
  std::optional<MenuGeometry> menu_geometry(const std::optional<VisualBounds>& bounds);
  Result<void> show_context_menu(const std::optional<VisualBounds>& bounds, std::optional<platform::Point> point);
  void hide_context_menu();
  Result<void> show_companion_panel(std::optional<std::string> tab, std::optional<std::string> peer,
                                    std::optional<bool> pinned);
  Result<void> open_cat_studio();
  void close_cat_studio();

  // The user drags an edge of the menu window (logical px, total movement since the begin).
  Result<void> begin_manual_resize(std::string dir);
  void step_manual_resize(double dx, double dy);
  void end_manual_resize();

  // Main thread: what the window host reports of the menu window. True: a close was refused.
  bool on_menu_window_event(MenuWindowEvent event);

  void set_menu_open(bool open);
  void set_companion_pinned(bool pinned);
  bool menu_open() const;
  bool menu_at_point() const { return at_point_.load(); }
  bool building() const { return building_.load(); }
  std::chrono::steady_clock::time_point hidden_at() const;
  std::optional<std::pair<double, double>> remembered_size() const;

private:
  std::optional<MenuGeometry> geometry_on_main(const std::optional<VisualBounds>& bounds);
  void mark_hidden_and_idle();  // hidden-at, open flag, idle close
  void start_idle_close();
  void idle_close(std::uint64_t generation);
  bool destroy_if_idle(std::uint64_t generation);  // main thread
  void navigate(const Json& payload);
  void renavigate(Json payload, std::chrono::steady_clock::time_point until);

  Services& pet_;
  Hooks hooks_;
  bool layered_;
  Timings timings_;
  std::atomic<bool> at_point_{false};
  std::atomic<bool> building_{false};
  mutable std::mutex size_mutex_;
  std::optional<std::pair<double, double>> size_;  // logical
  struct Resize {
    std::string dir;
    double x, y, w, h;  // logical frame at the begin
  };
  std::mutex resize_mutex_;
  std::optional<Resize> resize_;
  Timer timer_;
};
}  // namespace pimbrel::pet
