// The foreground reader on X11: the window manager's active window and its properties, read on a
// display connection of its own (never GDK's, so guard threads do not touch the main thread's
// connection). Any thread; calls are serialised.
#pragma once
#include <memory>
#include <mutex>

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
  // Drops _NET_WM_STATE_ABOVE from `window` and restacks it just below `sibling` (or to the
  // bottom of its layer when sibling is 0), as a pager would ask the window manager.
  void lower_below(unsigned long window, unsigned long sibling);
  void raise_above(unsigned long window);
private:
  struct Connection;
  bool connect_locked();
  ForegroundSnapshot read(bool full);
  std::mutex mutex_;
  std::unique_ptr<Connection> x_;
  ProcessInfoCache processes_;
};
}  // namespace pimbrel::platform::linux_desktop
