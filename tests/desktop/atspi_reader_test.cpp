// The privacy guard's accessibility reader against a real accessibility bus: its own Xvfb, a
// session bus, the bus launcher a desktop session starts, and a GTK login window (a plain entry
// and a password entry) whose focus the test moves.
//
// The reader must do all of its bus work on its own thread. The faults these tests keep out: the
// bus's callbacks landing on the default main context (the one GTK's main thread iterates), so
// that focus news arrived only while the main thread happened to spin and then ran beside the
// reader's thread, corrupting the heap; and a reader that could not survive being started and
// stopped, or the bus going away, while the main loop ran.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/linux/atspi_accessibility.h"
#include "test_support.h"
#include "xvfb.h"

using namespace pimbrel;
using platform::AccessibilityState;
using platform::FieldRole;
using platform::linux_desktop::AtspiAccessibility;

namespace {
test_support::Xvfb server;
pid_t session_bus_pid = -1, launcher_pid = -1;

pid_t spawn(const std::vector<std::string>& argv, int out_fd = -1, int in_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (in_fd >= 0) ::dup2(in_fd, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool a11y_bus_answers() {
  return std::system("gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress "
                     ">/dev/null 2>&1") == 0;
}

// The accessibility bus's own daemon (the launcher's child), asked of the bus itself.
pid_t a11y_daemon_pid() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return -1;
  GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                            nullptr);
  g_object_unref(session);
  if (!r) return -1;
  const gchar* address = nullptr;
  g_variant_get(r, "(&s)", &address);
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
  g_variant_unref(r);
  if (!bus) return -1;
  pid_t pid = -1;
  if (GVariant* p = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.DBus"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) {
    guint32 v = 0;
    g_variant_get(p, "(u)", &v);
    pid = static_cast<pid_t>(v);
    g_variant_unref(p);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return pid;
}

void start_launcher() {
  launcher_pid = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
  test_support::run_until(a11y_bus_answers, std::chrono::seconds(10));
}

class DesktopEnvironment : public testing::Environment {
public:
  void SetUp() override {
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ASSERT_TRUE(server.start()) << "Xvfb did not start";

    // A session bus of the test's own: the reader finds the accessibility bus through it.
    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(bus, nullptr);
    char address[512] = {0}, pid[64] = {0};
    bool read_ok = std::fgets(address, sizeof address, bus) && std::fgets(pid, sizeof pid, bus);
    ::pclose(bus);
    ASSERT_TRUE(read_ok) << "dbus-daemon did not start";
    std::string a = address;
    a.erase(a.find_last_not_of("\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    session_bus_pid = std::atoi(pid);
    start_launcher();
    ASSERT_TRUE(a11y_bus_answers()) << "the accessibility bus did not start";
  }
  void TearDown() override {
    end(launcher_pid);
    end(session_bus_pid);
    server.stop();
  }
};
const auto* const desktop = testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// tests/e2e/login_window.py: lines on its stdin move the focus ("plain", "password").
class LoginWindow {
public:
  LoginWindow() {
    int out[2], in[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(in), 0);
    pid_ = spawn({"/usr/bin/python3", PIMBREL_LOGIN_WINDOW, "Sign in"}, out[1], in[0]);
    ::close(out[1]);
    ::close(in[0]);
    out_ = ::fdopen(out[0], "r");
    in_ = in[1];
    char line[128] = {0};
    if (std::fgets(line, sizeof line, out_)) ready_ = std::string(line).starts_with("ready");
  }
  ~LoginWindow() {
    ::close(in_);
    std::fclose(out_);
    end(pid_);
  }
  bool ready() const { return ready_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  void focus(const char* which) {
    std::string line = std::string(which) + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    char got[128] = {0};
    EXPECT_NE(std::fgets(got, sizeof got, out_), nullptr);
  }
private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int in_ = -1;
  bool ready_ = false;
};

bool focused_is(AtspiAccessibility& reader, std::uint32_t pid, FieldRole role) {
  auto f = reader.focused();
  return f && f->pid == pid && f->role == role && f->focused;
}
}  // namespace

TEST(AtspiReader, FocusNewsReachesItsOwnThreadWhileTheMainContextIsNeverIterated) {
  LoginWindow app;
  ASSERT_TRUE(app.ready());
  AtspiAccessibility reader;
  ASSERT_EQ(reader.state(), AccessibilityState::observing);
  threads::Wakeup told;
  reader.also_wake(&told);
  EXPECT_TRUE(reader.tells_focus());
  // The main context is left alone here, as a busy GTK main thread would leave it: the focus
  // must still be seen, from events handled on the reader's own thread, and each move is told.
  std::uint64_t seen = told.count();
  app.focus("password");
  EXPECT_TRUE(told.wait({}, std::chrono::seconds(10), seen, nullptr)) << "the focus move woke no one";
  EXPECT_TRUE(test_support::run_until([&] { return focused_is(reader, app.pid(), FieldRole::password_text); },
                                      std::chrono::seconds(10)));
  reader.stop_waking(&told);
  app.focus("plain");
  EXPECT_TRUE(test_support::run_until(
      [&] {
        auto f = reader.focused();
        return f && f->pid == app.pid() && f->role != FieldRole::password_text && f->focused;
      },
      std::chrono::seconds(10)));
  auto plain = reader.focused();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "User name");
  EXPECT_FALSE(g_main_context_pending(nullptr)) << "the reader left work on the main thread's context";
}

TEST(AtspiReader, SearchFindsTheFocusedPasswordFieldOfAProcess) {
  LoginWindow app;
  ASSERT_TRUE(app.ready());
  app.focus("password");
  AtspiAccessibility reader;  // started after the focus moved: no event told it
  ASSERT_EQ(reader.state(), AccessibilityState::observing);
  std::optional<platform::FocusedField> found;
  EXPECT_TRUE(test_support::run_until([&] { return (found = reader.search(app.pid())) && found->role == FieldRole::password_text; },
                                      std::chrono::seconds(10)));
  EXPECT_TRUE(reader.searched_application_found());
  EXPECT_FALSE(reader.search(app.pid() + 100000)) << "another process's tree was searched";
  EXPECT_FALSE(reader.searched_application_found()) << "a process with no application on the bus";
  // The search remembers the field: the cheap check answers from it now.
  EXPECT_TRUE(focused_is(reader, app.pid(), FieldRole::password_text));
}

TEST(AtspiReader, StartedAndStoppedRepeatedlyBesideARunningMainLoop) {
  LoginWindow app;
  ASSERT_TRUE(app.ready());
  // The main thread's loop runs all along, as GTK's does in the program.
  std::atomic<bool> stop{false};
  std::atomic<long> spins{0};
  std::thread main_loop([&] {
    g_main_context_acquire(g_main_context_default());
    while (!stop) {
      g_main_context_iteration(g_main_context_default(), FALSE);
      ++spins;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_main_context_release(g_main_context_default());
  });
  int seen = 0;
  for (int round = 0; round < 12; ++round) {
    AtspiAccessibility reader;
    ASSERT_EQ(reader.state(), AccessibilityState::observing);
    for (int flip = 0; flip < 4; ++flip) {
      app.focus(flip % 2 ? "plain" : "password");
      for (int i = 0; i < 5; ++i) {
        if (auto f = reader.focused(); f && f->role == FieldRole::password_text) ++seen;
        reader.search(app.pid());
      }
    }
  }
  stop = true;
  main_loop.join();
  EXPECT_GT(seen, 0);
  EXPECT_GT(spins.load(), 0);
}

TEST(AtspiReader, TheBusGoingAwayIsNoBusAndItsReturnIsSeen) {
  AtspiAccessibility reader;
  ASSERT_EQ(reader.state(), AccessibilityState::observing);
  // The session's accessibility service goes down with its bus.
  pid_t daemon = a11y_daemon_pid();
  ASSERT_GT(daemon, 0);
  end(launcher_pid);
  ::kill(daemon, SIGTERM);
  EXPECT_TRUE(test_support::run_until([&] { return reader.state() == AccessibilityState::no_bus; },
                                      std::chrono::seconds(10)));
  EXPECT_FALSE(reader.focused());
  start_launcher();
  EXPECT_TRUE(test_support::run_until([&] { return reader.state() == AccessibilityState::observing; },
                                      std::chrono::seconds(10)));
  LoginWindow app;  // registers with the bus that came back
  ASSERT_TRUE(app.ready());
  // A window just started may move its focus before its toolkit has heard from the registry that
  // someone listens (that answer comes in its own time, late on a loaded machine), and then tells
  // no one: the focus moves again, as a user clicking into the field would, until the news comes.
  bool told = false;
  for (int round = 0; round < 4 && !told; ++round) {
    if (round > 0) app.focus("plain");
    app.focus("password");
    told = test_support::run_until([&] { return focused_is(reader, app.pid(), FieldRole::password_text); },
                                   std::chrono::seconds(3));
  }
  EXPECT_TRUE(told) << "no focus news from the bus that came back";
}
