// What is in front on the desktop: the active window with its process, class, title, state and
// frame, the monitors and the stacking order. The guards (privacy, presentation, game, full-screen
// yield) each take one snapshot per tick and decide from it alone, so their rules stay pure over
// this record. Where the desktop tells of changes, one snapshot is kept and re-read only after a
// change notice; changes() counts the notices, so a guard that saw the same count last tick knows
// nothing it reads can have moved, and wait_change() lets an idle guard sleep until one comes.
// Every call may come from any thread (the implementation serialises them); none waits on the
// main thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/geometry.h"

namespace pimbrel::platform {

// The window manager's kind of window; the shell kinds (dock, desktop, notification, menus,
// tooltips) never count as an application in front.
enum class WindowKind { normal, dialog, utility, splash, dock, desktop, notification, menu, tooltip, other };
bool is_shell_kind(WindowKind kind);

struct ForegroundWindow {
  unsigned long id = 0;        // the native window id; 0 = none
  std::uint32_t pid = 0;       // 0 when the window does not say
  std::string exe;             // file name of the process's executable ("" when unreadable)
  std::string cmdline;         // its arguments joined by single spaces
  std::optional<std::uint32_t> uid;  // the process owner, when readable
  std::string class_name;      // the class part of the window's class hint
  std::string instance_name;   // the instance part
  std::string title;
  WindowKind kind = WindowKind::normal;
  bool fullscreen = false, hidden = false, above = false, maximized_h = false, maximized_v = false;
  Rect frame;                  // outer rectangle with the decorations, screen pixels
  // Its program shows its fields to the accessibility bus only while the bus's switch is on (a
  // web engine, Electron, Qt: ProcessInfo::accessible_on_request).
  bool accessible_on_request = false;
};

// One window of the stacking order as the full-screen yield's scan reads it.
struct StackedWindow {
  unsigned long id = 0;
  std::uint32_t pid = 0;  // 0 when the window does not say
  std::string exe;        // its process's executable's file name ("" when unreadable)
  WindowKind kind = WindowKind::normal;
  bool above = false;         // kept above ordinary windows
  bool hidden = false;        // minimised or otherwise out of sight
  bool skip_taskbar = false;  // a tool or overlay window kept out of the task list
  Rect frame;                 // outer rectangle with the decorations, screen pixels
};

struct ForegroundSnapshot {
  std::optional<ForegroundWindow> active;  // none: nothing is active, or the desktop does not say
  std::vector<Rect> monitors;              // screen pixels, in the server's order
  std::vector<unsigned long> stacking;     // managed windows, bottom to top
  std::uint32_t own_pid = 0;               // this program's process id
};

class ForegroundProbe {
public:
  virtual ~ForegroundProbe() = default;
  virtual ForegroundSnapshot snapshot() = 0;  // any thread
  // The active window's identity (id, process, class, title), for a guard that asks many times a
  // second and needs no more. Where no snapshot is kept, monitors and stacking stay empty and
  // kind, state and frame keep their defaults (fewer questions to the display server than
  // snapshot()); where one is kept, it is that snapshot. Any thread.
  virtual ForegroundSnapshot active_identity() { return snapshot(); }
  // The number of changes to what snapshot() reports that the desktop has told of so far; the
  // same count as before means the same snapshot. nullopt: the desktop gives no such notices, and
  // every snapshot is read afresh. Any thread.
  virtual std::optional<std::uint64_t> changes() { return std::nullopt; }
  // Sleeps until changes() differs from `seen`, `timeout` passes or a stop is requested; true
  // when a change came. Without notices it sleeps the whole timeout (or until the stop). Any thread.
  virtual bool wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, std::stop_token stop) {
    (void)seen;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, timeout, [] { return false; });
    return false;
  }
  // Every later change notice also wakes `w` until stop_waking(w), so a thread resting on other
  // events ends its rest when the front changes too; several threads may each hand in their own.
  // Where the desktop gives no notices nothing wakes them. Any thread.
  virtual void also_wake(threads::Wakeup* w) { (void)w; }
  virtual void stop_waking(threads::Wakeup* w) { (void)w; }
  // The managed windows from the top of the stacking order down, with what the full-screen
  // yield's scan reads of each; read afresh on every call (a scan runs at most a few times a
  // second). Empty where the desktop cannot list them. Any thread.
  virtual std::vector<StackedWindow> stacked_windows() { return {}; }
  // Whether a pen, stylus or eraser device is attached (drawing tablets); nullopt: the desktop
  // cannot tell. Any thread.
  virtual std::optional<bool> pen_device_present() { return std::nullopt; }
};
}  // namespace pimbrel::platform
