// Catching the X errors of a few requests on one connection: the process has one X error handler,
// so a trap installs ours around the requests, syncs, and reads the first error they raised.
// Errors of other connections meanwhile go on to the handler that was there before (GDK's).
// Any thread; one trap at a time, process-wide (a second trap waits for the first to finish).
#pragma once
#include <X11/Xlib.h>

#include <mutex>

namespace pimbrel::platform::linux_desktop {
class X11ErrorTrap {
public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  // Syncs and gives the first error code of the trapped requests, 0 for none; the handler that
  // was installed before is back after it.
  int finish();
private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
  bool done_ = false;
};
}  // namespace pimbrel::platform::linux_desktop
