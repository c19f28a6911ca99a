// The restart as administrator over a launcher of the test's own: each launch starts a real
// process (a sleeper, or a shell ending with a given status) and may knock on the hand-off socket
// the command names after a delay, as the elevated copy does when it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "process/admin_restart.h"
#include "process/single_instance.h"
#include "test_support.h"

extern char** environ;

namespace pimbrel::admin_restart {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Behaviour {
  enum Kind { knock, silent, exit_with, launch_error } kind = silent;
  std::chrono::milliseconds delay{0};  // knock: after this long
  int value = 0;                       // exit_with: the status; launch_error: the errno
};

int spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

class FakeLauncher final : public Launcher {
public:
  Launch launch(const std::vector<std::string>& command) override {
    std::lock_guard lock(mutex);
    commands.push_back(command);
    switch (behaviour.kind) {
      case Behaviour::launch_error: return {.error = behaviour.value};
      case Behaviour::exit_with: return {.pid = spawn({"/bin/sh", "-c", "exit " + std::to_string(behaviour.value)})};
      case Behaviour::silent: return {.pid = started(spawn({"/bin/sleep", "30"}))};
      case Behaviour::knock: {
        int pid = started(spawn({"/bin/sleep", "30"}));
        auto at = std::find(command.begin(), command.end(), "--handoff-event");
        if (at != command.end() && at + 1 != command.end()) {
          auto path = single_instance::handoff_event_path(folder, *(at + 1));
          knockers.emplace_back([path, delay = behaviour.delay, this] {
            std::this_thread::sleep_for(delay);
            knocked_at = Clock::now();
            if (path) (void)single_instance::signal_event(*path);
          });
        }
        return {.pid = pid};
      }
    }
    return {.error = EINVAL};
  }
  int started(int pid) {
    sleepers.push_back(pid);
    return pid;
  }
  ~FakeLauncher() override {
    for (auto& k : knockers) k.join();
    for (int pid : sleepers) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::size_t launches() {
    std::lock_guard lock(mutex);
    return commands.size();
  }
  std::mutex mutex;
  fs::path folder;
  Behaviour behaviour;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::thread> knockers;
  std::vector<int> sleepers;
  std::atomic<Clock::time_point> knocked_at{};
};

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> warnings;
  std::atomic<int> hand_offs{0}, forced_exits{0};
  std::atomic<Clock::time_point> handed_off_at{}, forced_at{};
};

class AdminRestart : public test_support::TempDirTest {
protected:
  Options options(bool elevated = false) {
    launcher.folder = dir();
    return Options{.event_folder = dir(),
                   .exe = [] { return std::optional<std::string>("/opt/pimbrel/bin/pimbrel"); },
                   .elevated = [elevated] { return elevated; },
                   .language = [] { return std::string("en-US"); },
                   .pid = 4242,
                   .confirm_limit = 600ms,
                   .no_event_limit = 300ms,
                   .exit_limit = 400ms};
  }
  Hooks hooks() {
    return Hooks{.warn =
                     [this](const std::string& language, const std::optional<std::string>& detail) {
                       std::lock_guard lock(seen.mutex);
                       seen.warnings.emplace_back(language, detail);
                     },
                 .hand_off =
                     [this] {
                       seen.handed_off_at = Clock::now();
                       ++seen.hand_offs;
                     },
                 .force_exit =
                     [this] {
                       seen.forced_at = Clock::now();
                       ++seen.forced_exits;
                     }};
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> warnings() {
    std::lock_guard lock(seen.mutex);
    return seen.warnings;
  }
  // Declared first: the restarter (declared after) goes before the processes and knocks it saw.
  FakeLauncher launcher;
  Seen seen;
};

TEST_F(AdminRestart, EachWayTheCopyAnswers) {
  using W = std::optional<std::pair<std::string, std::optional<std::string>>>;
  struct Row {
    const char* name;
    Behaviour behaviour;
    bool handed_off;
    W warning;  // nullopt: nothing shown
  };
  const Row rows[] = {
      {"knocks", {Behaviour::knock, 150ms}, true, std::nullopt},
      {"never knocks", {Behaviour::silent}, false, W{{"en-US", std::nullopt}}},
      {"knocks too late", {Behaviour::knock, 1500ms}, false, W{{"en-US", std::nullopt}}},
      {"prompt declined", {Behaviour::exit_with, 0ms, 126}, false, std::nullopt},
      {"ends before knocking", {Behaviour::exit_with, 0ms, 127}, false, W{{"en-US", std::nullopt}}},
      {"cannot be started", {Behaviour::launch_error, 0ms, ENOENT}, false, W{{"en-US", "pkexec error 2"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    seen.warnings.clear();
    seen.hand_offs = 0;
    launcher.behaviour = row.behaviour;
    {
      Restarter restarter(launcher, options(), hooks());
      auto asked = Clock::now();
      ASSERT_TRUE(restarter.begin());
      EXPECT_LT(Clock::now() - asked, 100ms) << "begin waited for the copy";
      ASSERT_TRUE(test_support::run_until([&] { return seen.hand_offs > 0 || !restarter.in_progress(); }, 3s));
      if (row.handed_off) {
        EXPECT_EQ(seen.hand_offs, 1);
        EXPECT_LT(seen.handed_off_at.load() - launcher.knocked_at.load(), 100ms) << "the knock was not taken at once";
        EXPECT_TRUE(restarter.in_progress());
        EXPECT_FALSE(restarter.begin()) << "a second relaunch after the hand-off";
        ASSERT_TRUE(test_support::run_until([&] { return seen.forced_exits > 0; }, 2s));
        EXPECT_GE(seen.forced_at.load() - seen.handed_off_at.load(), 400ms);
        seen.forced_exits = 0;
      } else {
        EXPECT_EQ(seen.hand_offs, 0);
        EXPECT_FALSE(restarter.in_progress());
      }
      std::vector<std::pair<std::string, std::optional<std::string>>> expected;
      if (row.warning) expected.push_back(*row.warning);
      EXPECT_EQ(warnings(), expected);
    }
    // The socket is gone with the attempt.
    for (const auto& entry : fs::directory_iterator(dir())) ADD_FAILURE() << entry.path();
  }
  ASSERT_EQ(launcher.commands.size(), std::size(rows));
  const auto& first = launcher.commands.front();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4),
            (std::vector<std::string>{"/opt/pimbrel/bin/pimbrel", "--wait-pid", "4242", "--handoff-event"}));
  EXPECT_TRUE(single_instance::handoff_event_path(dir(), first[4]).has_value());
  EXPECT_EQ(first[4].size(), 6u + 32u) << first[4];
  EXPECT_NE(launcher.commands[1][4], first[4]) << "the socket's name must not repeat";
}

TEST_F(AdminRestart, ElevatedOrWithoutExecutableNothingStarts) {
  Restarter elevated(launcher, options(true), hooks());
  EXPECT_FALSE(elevated.begin());
  Options no_exe = options();
  no_exe.exe = [] { return std::optional<std::string>(); };
  Restarter unknown(launcher, no_exe, hooks());
  EXPECT_FALSE(unknown.begin());
  EXPECT_EQ(launcher.launches(), 0u);
}

TEST_F(AdminRestart, TwoRequestsStartOneCopyAndADeclineLetsTheNextOneAskAgain) {
  Restarter restarter(launcher, options(), hooks());
  launcher.behaviour = {Behaviour::silent};
  ASSERT_TRUE(restarter.begin());
  EXPECT_FALSE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return !restarter.in_progress(); }, 3s));
  EXPECT_EQ(launcher.launches(), 1u);
  launcher.behaviour = {Behaviour::exit_with, 0ms, 126};
  ASSERT_TRUE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return !restarter.in_progress(); }, 3s));
  ASSERT_TRUE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return !restarter.in_progress(); }, 3s));
  EXPECT_EQ(launcher.launches(), 3u);
  EXPECT_EQ(warnings().size(), 1u) << "only the copy that never knocked is reported";
}

// Without a hand-off socket the copy gets --wait-pid alone; one that ended within 300 ms failed,
// one still running has taken over.
TEST_F(AdminRestart, WithoutASocketAnEarlyEndIsAFailureAndARunningCopyTakesOver) {
  Options no_socket = options();
  no_socket.event_folder = dir() / "missing";
  Restarter restarter(launcher, no_socket, hooks());
  launcher.behaviour = {Behaviour::exit_with, 0ms, 1};
  ASSERT_TRUE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return !restarter.in_progress(); }, 3s));
  EXPECT_EQ(launcher.commands.back(), (std::vector<std::string>{"/opt/pimbrel/bin/pimbrel", "--wait-pid", "4242"}));
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(seen.hand_offs, 0);

  launcher.behaviour = {Behaviour::silent};
  auto asked = Clock::now();
  ASSERT_TRUE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return seen.hand_offs > 0; }, 3s));
  EXPECT_GE(Clock::now() - asked, 300ms);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(AdminRestart, TheLoopsEndStopsAWaitingRelaunchWithoutAWord) {
  Options slow = options();
  slow.confirm_limit = 15s;
  Restarter restarter(launcher, slow, hooks());
  launcher.behaviour = {Behaviour::silent};
  ASSERT_TRUE(restarter.begin());
  ASSERT_TRUE(test_support::run_until([&] { return launcher.launches() == 1; }));
  auto asked = Clock::now();
  restarter.stop_relaunch();
  EXPECT_LT(Clock::now() - asked, 200ms);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(seen.hand_offs, 0);
}

TEST(PkexecLauncher, HandsOnOnlyTheSessionsVariablesThroughEnv) {
  PkexecLauncher launcher("", {{"DISPLAY", ":5"}, {"TOVUNA_PROFILE_DIR", "/home/u/p q"}});
  EXPECT_EQ(launcher.argv("/usr/bin/pkexec", {"/opt/p/pimbrel", "--wait-pid", "7"}),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:5", "TOVUNA_PROFILE_DIR=/home/u/p q",
                                      "/opt/p/pimbrel", "--wait-pid", "7"}));
  // env would read an executable path holding "=" as one more variable.
  EXPECT_EQ(launcher.launch({"/opt/a=b/pimbrel"}).error, EINVAL);
  EXPECT_EQ(PkexecLauncher("relative:", {}).launch({"/opt/p/pimbrel"}).error, ENOENT);
  auto handed = handed_on_environment("/srv/profile");
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.back(), (std::pair<std::string, std::string>{"TOVUNA_PROFILE_DIR", "/srv/profile"}));
  for (const auto& [name, value] : handed)
    EXPECT_TRUE(name == "DISPLAY" || name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR" ||
                name == "DBUS_SESSION_BUS_ADDRESS" || name == "TOVUNA_PROFILE_DIR")
        << name;
}
}  // namespace
}  // namespace pimbrel::admin_restart
