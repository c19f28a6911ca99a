// The X11 foreground reader against a real X server (its own Xvfb, no window manager: the test
// plays the window manager's part and writes _NET_ACTIVE_WINDOW itself). The kept snapshot must
// follow every change the guards read (the active window, its title and state, its geometry) and
// nothing else, and the thread that waits for the server's notices must not wake while the
// desktop rests.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/x11_foreground.h"
#include "test_support.h"
#include "xvfb.h"

using namespace pimbrel;

namespace {
auto* const xvfb = static_cast<test_support::XvfbEnvironment*>(
    testing::AddGlobalTestEnvironment(new test_support::XvfbEnvironment));
const std::string& display_name = xvfb->server.display;

// How many times the thread of this name was put on a CPU (schedstat's third field).
std::optional<std::uint64_t> runs_of(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t on_cpu = 0, waited = 0, runs = 0;
    stat >> on_cpu >> waited >> runs;
    return runs;
  }
  return std::nullopt;
}

// The other programs' side: windows, their properties and the root's active window.
class Desktop {
public:
  Desktop() : d_(XOpenDisplay(display_name.c_str())) {}
  ~Desktop() {
    if (d_) XCloseDisplay(d_);
  }
  Window window(int x, int y, int w, int h, const char* title) {
    Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, 0, 0xffffff);
    set_title(win, title);
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }
  void set_title(Window w, const char* title) {
    XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    XSync(d_, False);
  }
  void activate(Window w) {
    long v = static_cast<long>(w);
    XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
    XSync(d_, False);
  }
  void fullscreen(Window w) {
    long v = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
    XChangeProperty(d_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
    XSync(d_, False);
  }
  void move(Window w, int x, int y) {
    XMoveWindow(d_, w, x, y);
    XSync(d_, False);
  }
  void root_property(const char* name) {
    long v = 1;
    XChangeProperty(d_, DefaultRootWindow(d_), atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
    XSync(d_, False);
  }
  void destroy(Window w) {
    XDestroyWindow(d_, w);
    XSync(d_, False);
  }
  Atom atom(const char* n) { return XInternAtom(d_, n, False); }
private:
  Display* d_;
};

std::uint64_t count(platform::linux_desktop::X11ForegroundProbe& p) { return p.changes().value_or(0); }

bool moves_past(platform::linux_desktop::X11ForegroundProbe& p, std::uint64_t seen) {
  return test_support::run_until([&] { return count(p) != seen; }, std::chrono::seconds(2));
}

// Nothing moves: no count, no wake-up of the notice thread. Each thing a guard reads moves the
// count and the next snapshot has it; another window's changes do not count.
TEST(X11Foreground, TheKeptSnapshotFollowsTheServersNoticesAndRestsOtherwise) {
  Desktop desk;
  Window editor = desk.window(100, 100, 300, 200, "notes.txt");
  Window video = desk.window(500, 100, 300, 200, "Film");
  desk.activate(editor);
  platform::linux_desktop::X11ForegroundProbe probe;
  ASSERT_TRUE(probe.changes().has_value()) << "the reader takes no notices on a plain X server";
  auto first = probe.snapshot();
  ASSERT_TRUE(first.active);
  EXPECT_EQ(first.active->id, editor);
  EXPECT_EQ(first.active->title, "notes.txt");

  // A quiet stretch: the count stands and the waiting thread sleeps through it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint64_t seen = count(probe);
  ASSERT_TRUE(test_support::run_until([] { return runs_of("pimbrel-fgwatch").has_value(); }));
  auto runs = runs_of("pimbrel-fgwatch");
  ASSERT_TRUE(runs) << "no notice thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(count(probe), seen);
  EXPECT_EQ(runs_of("pimbrel-fgwatch"), runs) << "the notice thread woke while nothing changed";

  // Another window's title, and a root property no guard reads: no count.
  desk.set_title(video, "Film (paused)");
  desk.root_property("_PIMBREL_TEST_UNRELATED");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count(probe), seen) << "a change nothing reads counted";

  // The active window's title.
  desk.set_title(editor, "notes.txt *");
  ASSERT_TRUE(moves_past(probe, seen));
  EXPECT_EQ(probe.snapshot().active->title, "notes.txt *");

  // Another window becomes active; then its state and its place change.
  seen = count(probe);
  desk.activate(video);
  ASSERT_TRUE(moves_past(probe, seen));
  EXPECT_EQ(probe.snapshot().active->id, video);
  seen = count(probe);
  desk.fullscreen(video);
  ASSERT_TRUE(moves_past(probe, seen));
  EXPECT_TRUE(probe.snapshot().active->fullscreen);
  seen = count(probe);
  desk.move(video, 0, 0);
  ASSERT_TRUE(moves_past(probe, seen));
  EXPECT_EQ(probe.snapshot().active->frame.x, 0);

  // The window that is no longer active: its changes no longer count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  seen = count(probe);
  desk.set_title(editor, "notes.txt");
  desk.move(editor, 120, 120);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count(probe), seen);

  // A waiter wakes for a notice, and only then.
  seen = count(probe);
  auto started = std::chrono::steady_clock::now();
  std::stop_source never;
  EXPECT_FALSE(probe.wait_change(seen, std::chrono::milliseconds(300), never.get_token()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    desk.activate(editor);
  });
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(probe.wait_change(seen, std::chrono::seconds(3), never.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  later.join();
  EXPECT_EQ(probe.snapshot().active->id, editor);
}

// The active window going away before the reader moves on to the next one: its questions to the
// gone window fail quietly (no X error reaches the process's handler, which here would end it).
TEST(X11Foreground, AnActiveWindowThatIsGoneIsLeftQuietly) {
  Desktop desk;
  Window a = desk.window(10, 10, 80, 80, "a");
  Window b = desk.window(100, 10, 80, 80, "b");
  desk.activate(a);
  platform::linux_desktop::X11ForegroundProbe probe;
  ASSERT_EQ(probe.snapshot().active->id, a);
  std::uint64_t seen = count(probe);
  desk.destroy(a);
  desk.activate(b);
  ASSERT_TRUE(moves_past(probe, seen));
  auto s = probe.snapshot();
  ASSERT_TRUE(s.active);
  EXPECT_EQ(s.active->id, b);
  // A stale id the window manager has not cleared yet: no active window, no error.
  seen = count(probe);
  desk.destroy(b);
  ASSERT_TRUE(moves_past(probe, seen));  // b's frame (itself here) was destroyed: a notice
  EXPECT_FALSE(probe.snapshot().active);
}

// The reader's end stops its thread at once, whatever it was waiting for.
TEST(X11Foreground, EndingTheReaderEndsItsThreadAtOnce) {
  Desktop desk;
  desk.activate(desk.window(10, 10, 50, 50, "x"));
  auto probe = std::make_unique<platform::linux_desktop::X11ForegroundProbe>();
  ASSERT_TRUE(probe->changes().has_value());
  ASSERT_TRUE(test_support::run_until([] { return runs_of("pimbrel-fgwatch").has_value(); }));
  auto started = std::chrono::steady_clock::now();
  probe.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_FALSE(runs_of("pimbrel-fgwatch")) << "the notice thread outlived its reader";
}
}  // namespace
