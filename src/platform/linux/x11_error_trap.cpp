#include "platform/linux/x11_error_trap.h"

#include <atomic>

namespace pimbrel::platform::linux_desktop {
namespace {
// Globals because Xlib's error handler is a plain C callback with no user data. The handler runs
// on whichever thread's request met the error, so the cells it reads are atomic.
std::mutex trap_mutex;
std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> trapped_error{0};
// Never trap_handler itself: see X11ErrorTrap's constructor.
std::atomic<XErrorHandler> previous_handler{nullptr};

int trap_handler(Display* d, XErrorEvent* e) {
  if (d == trapped_display.load()) {
    int none = 0;
    trapped_error.compare_exchange_strong(none, e->error_code);
    return 0;
  }
  XErrorHandler previous = previous_handler.load();
  return previous && previous != &trap_handler ? previous(d, e) : 0;
}
}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : lock_(trap_mutex), display_(display) {
  trapped_error.store(0);
  trapped_display.store(display);
  // GDK's own error traps on the main thread swap the handler too, and restore the one they
  // found: when they found ours, ours stays installed after our trap finished, and the next trap
  // finds itself as the handler before it. Taken as "the previous one", errors of other
  // connections would call trap_handler from trap_handler without end: a thread spinning for
  // good in the X error handler (seen as a quit that waited for its exit guard, the pet watcher's
  // window query never returning). The handler found last that is not ours stays the previous one.
  XErrorHandler found = XSetErrorHandler(&trap_handler);
  if (found != &trap_handler) previous_handler.store(found);
}

X11ErrorTrap::~X11ErrorTrap() {
  if (!done_) finish();
}

int X11ErrorTrap::finish() {
  XSync(display_, False);
  int error = trapped_error.load();
  XSetErrorHandler(previous_handler.load());
  trapped_display.store(nullptr);
  done_ = true;
  lock_.unlock();
  return error;
}
}  // namespace pimbrel::platform::linux_desktop
