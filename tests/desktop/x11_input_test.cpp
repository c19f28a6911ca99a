// The X11 input capture against a real X server: its own Xvfb, input made with xdotool (XTEST),
// as a user's keyboard and mouse would make it. Checks what the capture reports, and that the
// whole road (capture, hook thread, channel, dispatcher) gives the pages the expected events.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "input/dispatcher.h"
#include "input/hook_channel.h"
#include "input/input_hook.h"
#include "platform/keymap.h"
#include "platform/linux/x11_input_capture.h"
#include "test_support.h"
#include "xvfb.h"

using namespace pimbrel;
using platform::MouseButton;

namespace {
auto* const xvfb = static_cast<test_support::XvfbEnvironment*>(
    testing::AddGlobalTestEnvironment(new test_support::XvfbEnvironment));
const std::string& display_name = xvfb->server.display;

void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Another application's window with the focus, so the keys go to it and not to us.
class OtherWindow {
public:
  OtherWindow() {
    d_ = XOpenDisplay(display_name.c_str());
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 400, 300, 0, 0, 0xffffff);
    XSelectInput(d_, w_, KeyPressMask | ButtonPressMask | ExposureMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~OtherWindow() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  // Key presses this window received: the capture took none of them.
  int key_presses() {
    XSync(d_, False);
    int n = 0;
    XEvent ev;
    while (XCheckTypedWindowEvent(d_, w_, KeyPress, &ev)) ++n;
    return n;
  }
  Display* display() { return d_; }
private:
  Display* d_;
  Window w_;
};

struct Seen {
  std::string what;
  std::uint32_t vk = 0;
  bool extended = false;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) { *os << s.what << " " << std::hex << s.vk << (s.extended ? " ext" : ""); }
};

class RecordingSink : public platform::InputSink {
public:
  explicit RecordingSink(platform::InputCapture& c) : capture_(c) {}
  void on_started() override { capture_.observe(true, true); }
  void on_key(const platform::RawKey& k) override { add({k.down ? "down" : "up", k.vk, k.extended}); }
  void on_button(MouseButton b, bool down, bool) override {
    add({std::string(down ? "press " : "release ") + (b == MouseButton::left ? "left" : b == MouseButton::right ? "right" : "middle")});
  }
  void on_wheel(std::int16_t delta, bool) override { add({"wheel " + std::to_string(delta)}); }
  void on_move(platform::Point p, std::uint32_t, bool) override {
    std::lock_guard lock(mutex_);
    last_move_ = p;
  }
  void on_hotkey(int id) override { add({"hotkey " + std::to_string(id)}); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::optional<platform::Point> last_move() {
    std::lock_guard lock(mutex_);
    return last_move_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
private:
  void add(Seen s) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(s));
  }
  platform::InputCapture& capture_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::optional<platform::Point> last_move_;
};

class X11CaptureTest : public testing::Test {
protected:
  void SetUp() override {
    capture = platform::linux_desktop::make_x11_input_capture(display_name.c_str());
    sink = std::make_unique<RecordingSink>(*capture);
    thread = std::jthread([this](std::stop_token st) { result = capture->run(*sink, st); });
    ASSERT_TRUE(test_support::run_until([this] { return capture->healthy(); }));
    sync();
  }
  void TearDown() override {
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  }
  // Everything posted before has run on the capture thread.
  void sync() {
    std::atomic<bool> done{false};
    capture->post([&] { done = true; });
    ASSERT_TRUE(test_support::run_until([&] { return done.load(); }));
  }
  bool wait_for(std::size_t n) {
    return test_support::run_until([&] { return sink->seen().size() >= n; });
  }
  std::unique_ptr<platform::InputCapture> capture;
  std::unique_ptr<RecordingSink> sink;
  Result<void> result;
  std::jthread thread;
};
}  // namespace

TEST_F(X11CaptureTest, TypedKeysArriveAsVirtualKeysWithoutBeingTaken) {
  OtherWindow other;
  xdotool("type --delay 30 ab1");
  xdotool("key KP_Enter Return slash Escape");
  ASSERT_TRUE(wait_for(14));
  std::vector<Seen> expected = {
      {"down", 'A'}, {"up", 'A'}, {"down", 'B'}, {"up", 'B'}, {"down", '1'}, {"up", '1'},
      {"down", 0x0D, true}, {"up", 0x0D, true}, {"down", 0x0D}, {"up", 0x0D},
      {"down", 0xBF}, {"up", 0xBF}, {"down", 0x1B}, {"up", 0x1B},
  };
  EXPECT_EQ(sink->seen(), expected);
  EXPECT_EQ(other.key_presses(), 3 + 4);  // every key also reached the focused window
}

TEST_F(X11CaptureTest, ButtonsWheelAndMoves) {
  xdotool("mousemove 300 200 click 1 click 3 click 2 click 4 click 5");
  ASSERT_TRUE(wait_for(8));
  std::vector<Seen> expected = {{"press left"}, {"release left"}, {"press right"}, {"release right"},
                                {"press middle"}, {"release middle"}, {"wheel 120"}, {"wheel -120"}};
  EXPECT_EQ(sink->seen(), expected);
  // NOTE: a pointer warp makes no raw motion; relative motion does, as a real mouse's does.
  xdotool("mousemove_relative 40 25");
  EXPECT_TRUE(test_support::run_until([&] { return sink->last_move() == platform::Point{340, 225}; }));
  EXPECT_EQ(capture->cursor(), (platform::Point{340, 225}));
  EXPECT_EQ(capture->virtual_screen(), (platform::Rect{0, 0, 1280, 800}));
}

TEST_F(X11CaptureTest, NothingArrivesWhileNotObserved) {
  capture->post([&] { capture->observe(false, false); });
  sync();
  xdotool("type --delay 10 zz");
  xdotool("click 1");
  capture->post([&] { capture->observe(true, true); });
  sync();
  xdotool("type q");
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(sink->seen(), (std::vector<Seen>{{"down", 'Q'}, {"up", 'Q'}}));
}

TEST_F(X11CaptureTest, HotkeysFireOnceWhateverTheLocksAndConflictsAreReported) {
  platform::HotkeyBind bound{}, taken{};
  // Another program holds Ctrl+Shift+K.
  Display* other = XOpenDisplay(display_name.c_str());
  XGrabKey(other, XKeysymToKeycode(other, 'k'), ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  capture->post([&] {
    bound = capture->bind_hotkey(7, {'P', false, true, true});
    taken = capture->bind_hotkey(8, {'K', true, false, true});
  });
  sync();
  EXPECT_EQ(bound, platform::HotkeyBind::bound);
  EXPECT_EQ(taken, platform::HotkeyBind::conflict);
  sink->clear();
  xdotool("key alt+shift+p");
  xdotool("key Num_Lock alt+shift+p Num_Lock");
  xdotool("key Caps_Lock alt+shift+p Caps_Lock");
  xdotool("key shift+p");  // not the combination
  ASSERT_TRUE(test_support::run_until([&] {
    int n = 0;
    for (const auto& s : sink->seen()) n += s.what == "hotkey 7";
    return n == 3;
  }));
  capture->post([&] { capture->unbind_hotkey(7); });
  sync();
  xdotool("key alt+shift+p");
  xdotool("type x");  // a marker after it
  ASSERT_TRUE(test_support::run_until([&] { return sink->seen().back() == Seen{"up", 'X'}; }));
  int hotkeys = 0;
  for (const auto& s : sink->seen()) hotkeys += s.what == "hotkey 7";
  EXPECT_EQ(hotkeys, 3);
  XCloseDisplay(other);
}

TEST_F(X11CaptureTest, KeyStatesFollowTheServer) {
  // Held from a connection of the test's own: the server lets go of what a client held when
  // that client leaves, so a separate xdotool cannot hold a key for us.
  Display* d = XOpenDisplay(display_name.c_str());
  auto press = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
  };
  press(XK_Shift_L, true);
  press(XK_a, true);
  ASSERT_TRUE(test_support::run_until([&] { return capture->key_states().test('A'); }));
  EXPECT_TRUE(capture->key_states().test(0xA0));
  press(XK_a, false);
  press(XK_Shift_L, false);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(test_support::run_until([&] { return capture->key_states().test(input::vk::lbutton); }));
  auto states = capture->key_states();
  EXPECT_FALSE(states['A']);
  EXPECT_FALSE(states[0xA0]);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(test_support::run_until([&] { return !capture->key_states().test(input::vk::lbutton); }));
  EXPECT_TRUE(capture->last_input_tick().has_value());
  XCloseDisplay(d);
}

// The whole road as the program runs it: hook thread over the capture, the channel, the dispatcher.
TEST(X11InputRoad, TypingAndClickingInAnotherWindowReachThePageAsInputEvents) {
  OtherWindow other;
  auto capture = platform::linux_desktop::make_x11_input_capture(display_name.c_str());
  auto channel = std::make_shared<input::HookChannel>();
  input_hook::HotkeyCodes codes;
  input_hook::HookLink link;
  std::mutex mutex;
  std::vector<Json> inputs;
  std::atomic<int> toggles{0};
  input::SharedState state;
  input_dispatcher::Env env;
  env.state = &state;
  env.emit = [&](std::string_view label, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex);
    if (event == "zuno-input" && label == "main") inputs.push_back(payload);
  };
  env.toggle_pause_guard = [&] { ++toggles; };
  env.probes = capture.get();
  std::jthread dispatcher([&] { input_dispatcher::run_input_dispatcher(*channel, env); });
  std::jthread hook([&](std::stop_token st) { input_hook::run_hook_thread(capture.get(), state, codes, *channel, link, st); });
  ASSERT_TRUE(test_support::run_until([&] { return link.running(); }));
  ASSERT_TRUE(test_support::run_until([&] { return capture->healthy(); }));

  xdotool("type --delay 30 hi");
  xdotool("click 1 mousemove 100 100 mousemove_relative 30 20");
  xdotool("key alt+shift+p");  // the pause hotkey's default
  auto count = [&] {
    std::lock_guard lock(mutex);
    return inputs.size();
  };
  ASSERT_TRUE(test_support::run_until([&] { return count() >= 7 && toggles.load() == 1; }));
  std::vector<Json> expected = {
      input_dispatcher::key_down_event('H', 0x23, false), input_dispatcher::key_up_event('H', 0x23),
      input_dispatcher::key_down_event('I', 0x17, false), input_dispatcher::key_up_event('I', 0x17),
      input_dispatcher::button_event(true, "left"),       input_dispatcher::button_event(false, "left"),
      input_dispatcher::move_event(130, 120, 130 / 1280.0, 120 / 800.0),
  };
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(inputs.size(), expected.size());
    EXPECT_EQ(std::vector<Json>(inputs.begin(), inputs.begin() + 7), expected);
  }
  hook.request_stop();
  hook.join();
  channel->close();
  dispatcher.join();
}
