// The X error trap against the suite's Xvfb (DISPLAY is set by its environment), with a second
// trap of another library on the same process-wide handler, as GDK's run on the main thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/x11_error_trap.h"

using pimbrel::platform::linux_desktop::X11ErrorTrap;

namespace {
int outer_errors = 0;
int outer_handler(Display*, XErrorEvent*) {
  ++outer_errors;
  return 0;
}

// A window id that names nothing any more: its requests fail with BadWindow.
Window gone_window(Display* d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, w);
  XSync(d, False);
  return w;
}

// Runs `body` in a child process and gives its exit status, or -1 when it had not ended within
// 10 s (then it is killed): a handler that calls itself spins for good instead of failing.
template <class F>
int in_child(F body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}
}  // namespace

TEST(X11ErrorTrap, CatchesItsConnectionsErrorsAndPassesOthersOn) {
  int result = in_child([] {
    Display* mine = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    if (!mine || !other) return 10;
    XSetErrorHandler(&outer_handler);
    Window mine_gone = gone_window(mine), other_gone = gone_window(other);
    XWindowAttributes attrs;
    X11ErrorTrap trap(mine);
    XGetWindowAttributes(mine, mine_gone, &attrs);
    XGetWindowAttributes(other, other_gone, &attrs);
    int trapped = trap.finish();
    if (trapped != BadWindow) return 11;
    if (outer_errors != 1) return 12;
    // The handler from before is back.
    if (XSetErrorHandler(&outer_handler) != &outer_handler) return 13;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(X11ErrorTrap, HandlerLeftInstalledByAnotherLibrarysTrapDoesNotCallItselfWithoutEnd) {
  int result = in_child([] {
    Display* mine = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    if (!mine || !other) return 10;
    XSetErrorHandler(&outer_handler);
    Window other_gone = gone_window(other);
    // The other library pushes its trap while ours runs, and its pop puts back what it found
    // there: our handler, after our trap has finished.
    XErrorHandler found = nullptr;
    {
      X11ErrorTrap first(mine);
      found = XSetErrorHandler(&outer_handler);
      first.finish();
    }
    XSetErrorHandler(found);
    // The next trap finds its own handler installed; an error of another connection meanwhile
    // still goes on to the outer handler once.
    X11ErrorTrap second(mine);
    XWindowAttributes attrs;
    XGetWindowAttributes(other, other_gone, &attrs);
    XSync(other, False);
    if (second.finish() != 0) return 11;
    if (outer_errors != 1) return 12;
    // With no trap running, our handler left in place passes errors on as well.
    XSetErrorHandler(found);
    XGetWindowAttributes(other, other_gone, &attrs);
    XSync(other, False);
    if (outer_errors != 2) return 13;
    return 0;
  });
  EXPECT_EQ(result, 0) << "-1: the error handler never returned";
}
