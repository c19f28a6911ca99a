// The full-screen yield: while the window in front fills its monitor (a video, a game, a remote
// desktop) and lies over the cat, the always-on-top pet drops its keep-above state and sits just
// below that window; it takes the top back when that ends. A pet that lost its top place to
// another program claims it back at most three times, with growing pauses.
//
// Yield::step() is the whole rule over one tick's view of the desktop and is pure; the watcher
// thread gathers the view (one foreground snapshot) and carries the order to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pet/watcher_input.h"
#include "platform/foreground.h"
#include "platform/geometry.h"
#include "platform/stacking.h"

namespace pimbrel::pet { struct Services; }

namespace pimbrel::fullscreen_yield {
using pet::Services;
using pet::WatcherInput;

// Name tables over executable file names (lower-cased inside) and window classes.
bool is_remote_client(std::string_view exe, std::string_view class_name);
bool is_screenshot_tool(std::string_view exe);

// Chat programs whose near-full-screen always-on-top windows (a call, a shared screen) the pet
// steps behind.
bool is_chat_app(std::string_view exe);

// At least 96 % of the monitor's width and height, with the top-left corner no more than 8 px
// inside the monitor's.
bool is_near_fullscreen(const platform::Rect& r, const platform::Rect& monitor);
// Strict overlap (touching edges do not count).
bool overlaps(const platform::Rect& a, const platform::Rect& b);

enum class Kind { none, exclusive, covering };
struct Classification {
  Kind kind = Kind::none;
  bool overlaps = false;
};

// One tick's view. The pet's stacking facts come from the window manager; the foreground from
// one snapshot.
struct View {
  std::uint64_t now_ms = 0;
  bool always_on_top = true;
  bool yield_on_fullscreen = false;
  bool quiet = false;  // a game is running or the GPU is being spared
  bool panel_open = false, tail_picker = false, dragging = false;
  unsigned long pet_id = 0;  // 0: the pet's native window is not known
  bool pet_minimized = false;
  bool pet_topmost = true;
  std::optional<platform::Rect> pet_rect;
  platform::ForegroundSnapshot desktop;
  // The windows from the top of the stacking order down; asked only when the step scans them.
  // Empty: the desktop cannot list them, and the stacking order alone tells what is over the pet.
  std::function<std::vector<platform::StackedWindow>()> windows;
};

// What a scan of the stacking order found around the pet. Later (lower) windows overwrite the
// remembered ones, so the lowest qualifying window is the one acted on.
struct Scan {
  bool pet_seen = false;
  bool fg_above = false;  // the window in front overlaps the pet and lies over it
  bool covered = false;   // a shell surface, a notification-sized popup or a recorded overlay lies over the pet
  unsigned long topmost_below = 0;      // the lowest kept-above window under the pet it should step behind
  unsigned long shell_popup_below = 0;  // the lowest ordinary shell surface under the pet
};
struct ScanContext {
  unsigned long pet_id = 0;
  platform::Rect pet;
  unsigned long fg = 0;
  std::uint32_t fg_pid = 0;
  bool fg_overlaps = false;
  std::uint32_t own_pid = 0;
  bool quiet = false;
  std::vector<platform::Rect> monitors;
};
// The scan over the windows from the top down: shell surfaces (notifications, docks and popup
// menus), notification-sized kept-above tool windows, capture overlays, chat programs' near
// full-screen windows and pinned kept-above windows smaller than full screen, above the pet
// (covered) or below it (to step behind).
Scan scan_windows_above_pet(const std::vector<platform::StackedWindow>& top_down, const ScanContext& c);

Classification classify(const View& view);

// yield_behind drops the keep-above state and sits below the target; step_behind sits below a
// kept-above target and stays above every ordinary window.
enum class Action { yield_behind, step_behind, restore, claim };
struct Order {
  Action action = Action::restore;
  unsigned long target = 0;  // yield_behind: the window to sit below
  friend bool operator==(const Order&, const Order&) = default;
};

class Yield {
public:
  // The rule for one watcher tick; the order to carry out, if any.
  std::optional<Order> step(const View& view);

  bool yielded() const { return yielded_; }
  unsigned long target() const { return target_; }
  int claims() const { return claims_; }

private:
  void clear();

  unsigned long last_fg_ = 0;
  bool yielded_ = false, fullscreen_ = false, exclusive_ = false, retry_ = false;
  int claims_ = 0;
  unsigned long target_ = 0;
  // Times in ms; at start they lie well in the past (set on the first step).
  bool started_ = false;
  std::uint64_t last_check_ = 0, last_scan_ = 0, last_claim_ = 0, last_yield_ = 0;
};

// The watcher thread's side: at most every 100 ms the foreground and the pet's stacking facts
// (each read again only when it can have changed), the rule, and its order posted to the main
// thread. Watcher thread only; does nothing where the desktop offers no foreground reader or
// stacking.
class Driver {
public:
  static constexpr std::uint64_t interval_ms = 100;
  // The ms after which the watcher must come back: a change notice came within 100 ms of the last
  // step, which is not read until the next one (a resting watcher would otherwise see it a slow
  // tick later). nullopt: nothing is waiting.
  std::optional<int> tick(Services& pet, const WatcherInput& in);
  const Yield& yield() const { return yield_; }
private:
  Yield yield_;
  std::optional<std::uint64_t> last_ms_;
  // The pet's stacking facts as last read on the main thread, with the host's change count then;
  // kept while the count stands where the host counts every change of them.
  std::optional<std::optional<platform::WindowStacking::StackFacts>> facts_;
  std::uint64_t facts_changes_ = 0;
  // The foreground as last read, with the desktop's change count then; kept while the count
  // stands where the desktop counts its changes.
  std::optional<platform::ForegroundSnapshot> desktop_;
  std::uint64_t desktop_changes_ = 0;
  // The stacking order's windows as last read for a scan, with the change count and time then.
  std::optional<std::vector<platform::StackedWindow>> windows_;
  std::uint64_t windows_changes_ = 0, windows_ms_ = 0;
};
}  // namespace pimbrel::fullscreen_yield
