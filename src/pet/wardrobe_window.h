// The wardrobe window ("wardrobe", page wardrobe.html): a frameless panel beside the pet that
// behaves like a popup. It stays on top and takes the focus; losing the focus closes it (except
// within 360 ms of opening, while the page holds it open, or when the focus went to an input
// method's window or one of its own); closing only hides it, and the window with its web view
// is destroyed 180 s after the last close unless it was opened again meanwhile.
//
// The open, hold and build flags and the generation counter are atomics; the open flag, the
// counter and the opened-at instant are the application state's (the pet window's watchers read
// them). open() and dismiss() run on worker threads (window work is posted to the main thread
// and waited for); the window-event handler and the focus-loss close run on the main thread.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/result.h"
#include "pet/popup_geometry.h"
#include "platform/geometry.h"
#include "platform/monitors.h"
#include "platform/window_host.h"

namespace pimbrel::pet { struct WindowState; }
namespace pimbrel::pet { struct Services; }

namespace pimbrel::pet {
inline constexpr std::string_view wardrobe_label = "wardrobe";
inline constexpr std::string_view no_geometry_message = "wardrobe_geometry returned None";
inline constexpr auto focus_grace = std::chrono::milliseconds(360);
inline constexpr auto destroy_delay = std::chrono::seconds(180);

// An object {left, right} or an array of exactly two numbers; absent or null is none. The
// error is the detail of the command channel's argument error.
Result<std::optional<VisualBounds>> parse_visual_bounds_arg(const Json* value);

// The side panel beside the pet, placed as the context menu is (pet::geometry_beside) and, like it, held
// inside the usable part of the pet's monitor: panels and docks the desktop reports are kept
// clear, and only a monitor without a reported work area loses the usual bar at its bottom.
struct PanelInputs {
  platform::Rect pet_box;                   // physical, less the bubble headroom and a hand-over stage
  std::optional<platform::Rect> work_area;  // physical, of the pet's monitor (or the primary); none: unknown
  double scale = 1.0;
  std::optional<VisualBounds> bounds;
  bool fishing = false;
};
struct PanelGeometry {
  platform::Size logical;
  platform::Point position;  // physical
  platform::Size physical;
  bool operator==(const PanelGeometry&) const = default;
};
PanelGeometry side_panel_geometry(const PanelInputs& in);
// The usable area of a monitor: its work area, or without one the monitor less the bar's
// allowance of round(46 s) at the bottom (at least 320 high).
platform::Rect usable_area(const platform::MonitorInfo& monitor, double scale);
// The panel beside the pet window "main" as the pet's services see it (its box without bubble
// room and stage, the monitor holding most of it, else the primary one). None: no pet window or
// no size. Main thread.
std::optional<PanelGeometry> panel_beside_pet(pet::Services& pet, const std::optional<VisualBounds>& bounds);

bool is_ime_window_class(std::string_view class_name);

enum class WindowEvent { focus_gained, focus_lost, close_requested, other };
// What holds the focus now, as the desktop tells it.
struct Foreground {
  bool wardrobe_or_child = false;
  std::string class_name;
};
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

class WardrobeWindow {
public:
  struct Services {
    platform::WindowHost* host = nullptr;
    pet::WindowState* state = nullptr;
    // nullopt: no pet window or no size. Empty: measured from the window "main" alone, with no
    // monitor known (the windowed start measures with panel_beside_pet).
    std::function<std::optional<PanelGeometry>(const std::optional<VisualBounds>&)> geometry;
    std::function<void()> hide_context_menu;
    std::function<std::optional<Foreground>()> foreground;  // nullopt: it cannot be read
    EventSink emit;
    bool layered = false;
    std::chrono::milliseconds destroy_after = destroy_delay;
  };
  explicit WardrobeWindow(Services services);
  ~WardrobeWindow();  // stops the delayed destroy
  WardrobeWindow(const WardrobeWindow&) = delete;
  WardrobeWindow& operator=(const WardrobeWindow&) = delete;

  Result<void> open(const std::optional<VisualBounds>& bounds);  // worker thread
  void dismiss();                                                // any thread
  // Beside the pet again when it is shown (the pet's size changed); nothing otherwise. Any thread.
  void reposition();
  // Main thread. Returns true when a close request was refused (the window is hidden instead).
  bool on_window_event(WindowEvent event);
  void close_on_focus_loss();  // main thread

  void set_keep_open(bool keep) { hold_.store(keep); }
  bool keep_open() const { return hold_.load(); }
  bool building() const { return building_.load(); }

  static platform::WindowConfig window_config(platform::Size logical, bool layered);

private:
  std::optional<PanelGeometry> measure(const std::optional<VisualBounds>& bounds) const;
  void hide_and_schedule_destroy();  // main thread
  void schedule_destroy(std::uint64_t generation);
  void destroy_on_main(std::uint64_t generation);
  std::chrono::steady_clock::duration since_opened() const;
  void timer(std::stop_token st);

  Services s_;
  std::atomic<bool> hold_{false};
  std::atomic<bool> building_{false};
  std::mutex timer_mutex_;
  std::condition_variable_any timer_wake_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> pending_;
  std::jthread timer_thread_;
};
}  // namespace pimbrel::pet
