// Where the pet window sits: the displays under stable ids, the window's size for a keyboard
// layout and scale, anchoring at the bottom-right of a chosen display's work area (or free
// placement where the user dragged it), the position remembered in the settings, and the watch
// that re-anchors the window when the monitors change. Rules are pure; the operations marked
// "main thread" change the window.
#pragma once
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/geometry.h"
#include "pet/window_size.h"
#include "platform/monitors.h"
#include "settings/settings.h"

namespace pimbrel::pet {
struct Services;

struct DisplayInfo {
  std::string id, name;
  platform::Rect area;  // the work area, or the monitor when the work area is empty
  double scale = 1.0;
  bool primary = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The displays in the pet's order: primary first, then by x, then by y.
std::vector<DisplayInfo> list_displays(const std::vector<platform::MonitorInfo>& monitors);

// The display with that id; the first display when no id is given or none matches.
std::optional<DisplayInfo> find_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& id);
// The window (logical w x h) at the display's bottom-right, 28 x 16 logical px from the edges,
// never left of or above the work area.
platform::Rect bottom_right_rect(const DisplayInfo& d, platform::Size logical);
std::optional<platform::Rect> anchored_placement(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& id,
                                                 const settings::AppSettings& s);
// The primary screen's size less the window and margins; each coordinate at least 20.
platform::Point default_pet_position(platform::Size screen, platform::Size window);
// The primary monitor's size (the first monitor's without one; 0 x 0 without monitors).
platform::Size primary_screen_size(const std::vector<platform::MonitorInfo>& monitors);
// default_pet_position on the primary display, wherever that lies: on X11 the primary monitor
// need not sit at the virtual screen's origin.
platform::Point default_pet_position_on(const std::vector<platform::MonitorInfo>& monitors, platform::Size window);

// {supported, selectedId, displays:[{id, name, index, primary}]}.
OrderedJson selector_state_json(const std::optional<std::string>& selected, const std::vector<DisplayInfo>& displays);
// A saved position is kept only strictly between -10000 and 30000.
bool position_in_range(platform::Point p);

// ---- operations (main thread unless noted) ----------------------------------------------------
Result<void> apply_window_rect(Services& pet, platform::Rect r);
void reset_pet_position(Services& pet);                    // any thread
void save_pet_position(Services& pet);                     // any thread
void apply_window_moved(Services& pet, platform::Point p);
void move_pet_to_display(Services& pet, const std::optional<std::string>& id);
OrderedJson display_selector_state(Services& pet);
void reapply_display_choice(Services& pet, const std::vector<DisplayInfo>& displays);

// The display watch: every 3 s (5 s while a game runs or GPU saving is on) compares the
// monitors and, when the displays changed, re-anchors the window. Where the desktop tells of
// its changes, a period after which neither the host's window count nor the desktop's notices
// moved asks the main thread nothing (every tenth period asks anyway). Runs until stop or quit.
// `period`: the wait between looks (5/3 of it while a game or the eco mode runs); tests shorten it.
void display_watch_loop(std::stop_token stop, Services& pet, std::chrono::milliseconds period = std::chrono::seconds(3));
}  // namespace pimbrel::pet
