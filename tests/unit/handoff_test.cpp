#include "process/handoff.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/log.h"
#include "process/single_instance.h"
#include "social/invite.h"
#include "test_support.h"

using namespace pimbrel;
using handoff::HandoffOptions;
namespace fs = std::filesystem;

namespace {
const std::string code(64, 'a');

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  HandoffOptions expected;
};
const OptionsCase option_cases[] = {
    {"none", {"pimbrel", "--friends"}, {}},
    {"all_three", {"pimbrel", "--wait-pid", "42", "--handoff-event", " ev ", "--cleanup-old-exe", "/a/b.old"}, {42u, "ev", "/a/b.old"}},
    {"pid_not_a_number", {"pimbrel", "--wait-pid", "12x"}, {}},
    {"pid_with_blank_is_not_read", {"pimbrel", "--wait-pid", " 12"}, {}},
    {"later_replaces_earlier", {"pimbrel", "--wait-pid", "1", "--wait-pid", "2"}, {2u, {}, {}}},
    {"bad_later_pid_makes_it_absent", {"pimbrel", "--wait-pid", "1", "--wait-pid", "x"}, {}},
    {"blank_event_consumed_not_a_switch", {"pimbrel", "--handoff-event", "  ", "--wait-pid", "7"}, {7u, {}, {}}},
    {"value_that_looks_like_a_switch_is_consumed", {"pimbrel", "--handoff-event", "--wait-pid", "9"}, {{}, "--wait-pid", {}}},
    {"executable_path_is_never_a_switch", {"--wait-pid", "5"}, {}},
    {"pid_out_of_range", {"pimbrel", "--wait-pid", "4294967296"}, {}},
};
class ReadOptions : public testing::TestWithParam<OptionsCase> {};
TEST_P(ReadOptions, ReadsSwitchesAfterTheExecutable) {
  EXPECT_EQ(handoff::read_handoff_options(GetParam().args), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadOptions, testing::ValuesIn(option_cases), [](const auto& r) { return std::string(r.param.name); });

struct InviteCase {
  const char* name;
  std::string text;
  bool accepted;
};
const InviteCase invite_cases[] = {
    {"bare", code, true},
    {"bare_upper_case_refused", std::string(64, 'A'), false},
    {"bare_63_refused", std::string(63, 'a'), false},
    {"scheme_query", "tovuna://invite?token=" + code, true},
    {"scheme_query_trailing_slashes", "tessalune://invite?token=" + code + "//", true},
    {"scheme_slash_query", "tovuna://invite/?token=" + code, true},
    {"scheme_is_case_sensitive", "TOVUNA://invite?token=" + code, false},
    {"page_link", "https://tovuna.net/invite#" + code, true},
    {"page_link_html_with_query", "http://x.example/a/invite.html?ref=1#" + code, true},
    {"page_link_other_path", "https://tovuna.net/profile#" + code, false},
    {"page_link_no_path", "https://tovuna.net#" + code, false},
    {"trimmed_first", "  " + code + "\n", true},
};
class ParseInvite : public testing::TestWithParam<InviteCase> {};
TEST_P(ParseInvite, AcceptsOnlyTheKnownForms) {
  auto got = invite::parse_invite_token(GetParam().text);
  EXPECT_EQ(got.has_value(), GetParam().accepted);
  if (got) EXPECT_EQ(*got, code);
}
INSTANTIATE_TEST_SUITE_P(Cases, ParseInvite, testing::ValuesIn(invite_cases), [](const auto& r) { return std::string(r.param.name); });

TEST(FindInviteArg, SkipsTheExecutableAndTakesTheFirstThatParses) {
  std::string other(64, 'b');
  EXPECT_EQ(invite::find_invite_arg({code, "--friends", "tovuna://invite?token=" + other, code}), other);
  EXPECT_FALSE(invite::find_invite_arg({code}).has_value());
}

pid_t spawn_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  return pid;
}
}  // namespace

TEST(WaitForExit, WaitsForALiveChildUntilItEnds) {
  pid_t pid = spawn_sleeper();
  ASSERT_GT(pid, 0);
  std::jthread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(pid, SIGKILL);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(handoff::wait_for_exit(pid, std::chrono::seconds(10)), handoff::WaitOutcome::ended);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ::waitpid(pid, nullptr, 0);
}

TEST(WaitForExit, TimesOutOnAProcessThatKeepsRunningAndSeesAGoneOne) {
  pid_t pid = spawn_sleeper();
  EXPECT_EQ(handoff::wait_for_exit(pid, std::chrono::milliseconds(50)), handoff::WaitOutcome::timed_out);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(handoff::wait_for_exit(pid, std::chrono::milliseconds(50)), handoff::WaitOutcome::gone);
}

TEST(WaitForPrevious, OwnPidOrZeroNeitherWaitsNorPauses) {
  for (std::uint32_t pid : {0u, static_cast<std::uint32_t>(::getpid())}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(handoff::wait_for_previous(HandoffOptions{pid, {}, {}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  }
}

class OldExe : public test_support::TempDirTest {
protected:
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  fs::path exe() { return dir() / "bin" / "pimbrel"; }
};

TEST_F(OldExe, CleanupDeletesOnlyTheOwnLeftoverOrTheUpdatersFiles) {
  fs::path own = touch(handoff::old_exe_sibling(exe()));
  fs::path user = touch(dir() / "home" / "notes.txt");
  fs::path staged = touch(dir() / "updates" / "pimbrel-0.6.2");
  auto no_sleep = [](std::chrono::milliseconds) {};
  log::set_quiet(true);
  handoff::cleanup_old_exe(user, exe(), dir() / "updates", no_sleep);
  handoff::cleanup_old_exe(dir() / "bin" / ".." / "home" / "notes.txt", exe(), dir() / "updates", no_sleep);
  handoff::cleanup_old_exe(dir() / "updates" / ".." / "home" / "notes.txt", exe(), dir() / "updates", no_sleep);
  log::set_quiet(false);
  EXPECT_TRUE(fs::exists(user));
  handoff::cleanup_old_exe(dir() / "bin" / "." / "pimbrel.old", exe(), std::nullopt, no_sleep);
  EXPECT_FALSE(fs::exists(own));
  handoff::cleanup_old_exe(staged, exe(), dir() / "updates", no_sleep);
  EXPECT_FALSE(fs::exists(staged));
}

TEST_F(OldExe, CleanupGivesUpAfterTenAttempts) {
  // A folder where the file would be cannot be removed by remove() when it is not empty.
  fs::path own = handoff::old_exe_sibling(exe());
  touch(own / "inside");
  int sleeps = 0;
  handoff::cleanup_old_exe(own, exe(), std::nullopt, [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(200));
    ++sleeps;
  });
  EXPECT_EQ(sleeps, 10);
}

TEST_F(OldExe, SweepRemovesTheSiblingAndLeavesTheRest) {
  fs::path own = touch(handoff::old_exe_sibling(exe()));
  fs::path program = touch(exe());
  handoff::sweep_old_exe(exe());
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(program));
  handoff::sweep_old_exe(exe());  // nothing left: no error
}

class SingleInstanceLock : public test_support::TempDirTest {
protected:
  single_instance::InstanceLock lock;
};

TEST_F(SingleInstanceLock, SecondAcquireIsBusyUntilReleased) {
  ASSERT_EQ(lock.acquire(dir()), single_instance::Acquire::owned);
  EXPECT_TRUE(lock.held());
  // A child process stands for the second start (flock is per open file, so it sees the lock).
  pid_t child = ::fork();
  if (child == 0) ::_exit(single_instance::InstanceLock{}.acquire(dir()) == single_instance::Acquire::busy ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  lock.release();
  lock.release();  // a second release does nothing
  EXPECT_FALSE(lock.held());
  child = ::fork();
  if (child == 0) ::_exit(single_instance::InstanceLock{}.acquire(dir()) == single_instance::Acquire::owned ? 0 : 1);
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstanceLock, ShowExistingSignalReachesTheWaiterAndStopEndsIt) {
  ASSERT_EQ(lock.acquire(dir()), single_instance::Acquire::owned);
  single_instance::EventListener listener(lock.show_existing_fd(), false);
  std::atomic<int> signals{0};
  std::jthread waiter([&](std::stop_token st) {
    while (listener.wait(st)) ++signals;
  });
  ASSERT_TRUE(single_instance::signal_event(dir() / single_instance::show_existing_name));
  ASSERT_TRUE(single_instance::signal_event(dir() / single_instance::show_existing_name));
  EXPECT_TRUE(test_support::run_until([&] { return signals == 2; }));
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(signals, 2);
}

// The running instance's waiter for a second start used to wake four times a second to look
// for a stop; it sleeps on the socket until a knock or the stop, and each still ends it at once.
TEST_F(SingleInstanceLock, TheShowExistingWaiterSleepsUntilAKnockOrTheStop) {
  ASSERT_EQ(lock.acquire(dir()), single_instance::Acquire::owned);
  single_instance::EventListener listener(lock.show_existing_fd(), false);
  std::atomic<int> signals{0};
  std::atomic<long> tid{0};
  std::jthread waiter([&](std::stop_token st) {
    tid = static_cast<long>(::gettid());
    while (listener.wait(st)) ++signals;
  });
  ASSERT_TRUE(test_support::run_until([&] { return tid.load() != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto before = test_support::thread_runs(tid.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto after = test_support::thread_runs(tid.load());
  ASSERT_TRUE(before && after);
  EXPECT_LE(*after - *before, 1) << "wake-ups in 1 s with nobody knocking";
  ASSERT_TRUE(single_instance::signal_event(dir() / single_instance::show_existing_name));
  EXPECT_TRUE(test_support::run_until([&] { return signals == 1; }));
  auto asked = std::chrono::steady_clock::now();
  waiter.request_stop();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(150)) << "the stop was not seen at once";
  EXPECT_EQ(signals, 1);
}

TEST_F(SingleInstanceLock, SignalWithoutListenerFailsQuietly) {
  EXPECT_FALSE(single_instance::signal_event(dir() / "nobody.sock"));
}

TEST_F(SingleInstanceLock, WakeFileIsTakenOnce) {
  single_instance::write_wake_file(dir() / "profile", code);
  EXPECT_EQ(test_support::read(dir() / "profile" / "pending-invite.wake"), code);
  EXPECT_EQ(single_instance::take_wake_file(dir() / "profile"), code);
  EXPECT_FALSE(single_instance::take_wake_file(dir() / "profile").has_value());
}

TEST(HandoffEventPath, RefusesNamesThatReachOutsideTheFolder) {
  for (const char* bad : {"", "../x", "a/b", ".hidden", "a b", "a\nb"})
    EXPECT_FALSE(single_instance::handoff_event_path("/run/p", bad).has_value()) << bad;
  EXPECT_EQ(single_instance::handoff_event_path("/run/p", "Pimbrel.Admin-1_x"), fs::path("/run/p/Pimbrel.Handoff.Pimbrel.Admin-1_x.sock"));
}

namespace {
class OldProgramFolder : public test_support::TempDirTest {};
TEST_F(OldProgramFolder, OnlyTheProgramFoldersOwnOldSiblingGoesWithItsFiles) {
  namespace fs = std::filesystem;
  fs::path exe = dir() / "tovuna" / "bin" / "pimbrel";
  fs::create_directories(exe.parent_path());
  for (const char* name : {"tovuna.old-Ab12Cd", "tovuna.old-short", "other.old-Ab12Cd", "tovuna.old-Ab12C!"})
    fs::create_directories(dir() / name / "bin");
  fs::create_directory_symlink(dir() / "tovuna.old-Ab12Cd", dir() / "tovuna.old-Link00");
  struct Row { const char* name; bool removable; };
  const Row rows[] = {{"tovuna.old-Ab12Cd", true}, {"tovuna.old-short", false}, {"other.old-Ab12Cd", false},
                      {"tovuna.old-Ab12C!", false}, {"tovuna.old-Link00", false}};
  for (const auto& row : rows)
    EXPECT_EQ(pimbrel::handoff::is_removable_old_exe(dir() / row.name, exe, std::nullopt), row.removable) << row.name;
  EXPECT_EQ(pimbrel::handoff::program_folder_of(exe), dir() / "tovuna");
  pimbrel::handoff::cleanup_old_exe(dir() / "tovuna.old-Ab12Cd", exe, std::nullopt, [](auto) {});
  EXPECT_FALSE(fs::exists(dir() / "tovuna.old-Ab12Cd"));
  pimbrel::handoff::cleanup_old_exe(dir() / "other.old-Ab12Cd", exe, std::nullopt, [](auto) {});
  EXPECT_TRUE(fs::exists(dir() / "other.old-Ab12Cd" / "bin"));
}
}  // namespace
