// The foreground reader on X11: the window manager's active window and its properties, read on a
// display connection of its own (never GDK's, so guard threads do not touch the main thread's
// connection). Any thread; calls are serialised.
//
// The snapshot is kept and read again only after the server told of a change to something in it:
// the root's active window and stacking list, the active window's own properties (state, names,
// process, type, frame extents), its frame's geometry and the screen layout. A thread of its own
// sleeps on the connection until such a notice comes and counts it; nothing else wakes it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foreground.h"
#include "platform/process_info.h"

namespace pimbrel::platform::linux_desktop {

class X11ForegroundProbe : public ForegroundProbe {
public:
  X11ForegroundProbe();  // no connection yet: the first snapshot opens it
  ~X11ForegroundProbe() override;
  ForegroundSnapshot snapshot() override;
  ForegroundSnapshot active_identity() override;
  std::optional<bool> pen_device_present() override;
  std::vector<StackedWindow> stacked_windows() override;
  std::optional<std::uint64_t> changes() override;
  bool wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, std::stop_token stop) override;
  void also_wake(threads::Wakeup* w) override { also_wake_.add(w); }
  void stop_waking(threads::Wakeup* w) override { also_wake_.remove(w); }
  // Drops _NET_WM_STATE_ABOVE from `window` and restacks it just below `sibling` (or to the
  // bottom of its layer when sibling is 0), as a pager would ask the window manager.
  void lower_below(unsigned long window, unsigned long sibling);
  void raise_above(unsigned long window);
  // Restacks `window` just below `sibling`, keeping its states (keep-above among them).
  void restack_below(unsigned long window, unsigned long sibling);
  // lower_below() and restack_below() return once the server has taken their requests: a request
  // about a window stacked against this one, sent next on another connection, reaches the window
  // manager after them.
private:
  struct Connection;
  bool connect_locked();
  ForegroundSnapshot read_locked(bool full);
  // Handles the events already read from the connection: counts the changes among them.
  void drain_locked();
  void note_change();
  // Selects property notices on the active window `w` (dropping the last one's) and finds its frame.
  void follow_locked(unsigned long w);
  void watch(std::stop_token stop);
  std::mutex mutex_;
  std::unique_ptr<Connection> x_;
  ProcessInfoCache processes_;
  // The kept snapshot and the change count it was read at.
  std::optional<ForegroundSnapshot> kept_;
  std::uint64_t kept_count_ = 0;
  std::atomic<bool> watching_{false};
  std::atomic<std::uint64_t> changes_{0};
  threads::WakeList also_wake_;
  std::mutex change_mutex_;
  std::condition_variable_any change_cv_;
  int wake_fd_ = -1;      // tells the notice thread to end
  std::jthread notices_;  // last: stopped and joined before the connection closes
};
}  // namespace pimbrel::platform::linux_desktop
