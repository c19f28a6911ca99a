// The built executable's --admin-autostart mode as a subprocess (as root and as an unprivileged
// uid through setpriv), and the mode changes of a non-root instance through a stand-in pkexec
// first on PATH (real polkit needs an interactive agent): it records its argv and environment,
// then runs the helper with PKEXEC_UID set, declines (126), fails (127) or takes too long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process/autostart.h"
#include "process/autostart_text.h"
#include "settings/settings_file.h"

namespace pimbrel::autostart {
namespace {
namespace fs = std::filesystem;
using State = AdminTaskQuery::State;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Ran {
  int status;
  std::string err;
};

class AdminAutostartCli : public testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pimbrel-admin-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::permissions(root_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path sys() const { return root_ / "etc"; }
  Env env() const {
    Env e;
    e.config_home = root_ / "config";
    e.system_dir = sys();
    e.exe = []() -> Result<std::string> { return std::string(PIMBREL_EXE); };
    e.elevated = [] { return false; };
    e.uid = 1000;
    e.path_var = "relative/bin::" + (root_ / "bin").string() + ":/usr/bin:/bin";
    return e;
  }
  // Runs the executable with the given switches (and an optional prefix such as setpriv).
  Ran cli(const std::string& prefix, const std::string& switches, const std::string& extra_env = "") {
    std::string cmd = "env TOVUNA_SYSTEM_CONFIG_DIR='" + sys().string() + "' " + extra_env + " " + prefix + " '" +
                      PIMBREL_EXE + "' " + switches + " 2>'" + (root_ / "stderr").string() + "'";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(root_ / "stderr")};
  }
  void fake_pkexec(const std::string& behaviour) {
    fs::path p = root_ / "bin" / "pkexec";
    std::ofstream(p) << "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > '" << (root_ / "pkexec.argv").string() << "'\n"
                        "env > '" << (root_ / "pkexec.env").string() << "'\n"
                     << behaviour << "\n";
    fs::permissions(p, fs::perms(0755));
  }
  fs::path root_;
};

TEST_F(AdminAutostartCli, UnprivilegedIsRefusedAndChangesNothing) {
  Ran r = cli("setpriv --reuid=65534 --regid=65534 --clear-groups", "--admin-autostart enable");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "[pimbrel] --admin-autostart requires Administrator privileges\n");
  EXPECT_FALSE(fs::exists(sys()));
}

TEST_F(AdminAutostartCli, EnableTwiceDisableAndDisableWithoutFolder) {
  ASSERT_EQ(::geteuid(), 0u) << "these cases run the helper as root";
  Ran none = cli("", "--admin-autostart disable");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");

  Env e = env();
  ASSERT_EQ(cli("", "--admin-autostart enable --user-sid S-1-22-1-1000").status, 0);
  ASSERT_EQ(cli("", "--admin-autostart enable --user-sid S-1-22-1-1000").status, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(admin_record_path(e).parent_path()), fs::directory_iterator{}), 1);
  AdminTaskQuery q = query_admin_autostart_task(e);
  EXPECT_EQ(q.state, State::Found);
  EXPECT_EQ(q.command, std::string(PIMBREL_EXE));
  for (const fs::path& p : {admin_record_path(e), admin_entry_path(e)}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
  }
  EXPECT_EQ(std::system(("xmllint --noout '" + admin_record_path(e).string() + "'").c_str()), 0);
  EXPECT_EQ(std::system(("desktop-file-validate '" + admin_entry_path(e).string() + "'").c_str()), 0);
  EXPECT_NE(slurp(admin_entry_path(e)).find("\"--logon-user\" \"1000\""), std::string::npos);

  // A further file in the folder stays, and so does the folder.
  std::ofstream(admin_record_path(e).parent_path() / "other.xml") << "x";
  Ran off = cli("", "--admin-autostart disable");
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(query_admin_autostart_task(e).state, State::NotFound);
  EXPECT_FALSE(fs::exists(admin_entry_path(e)));
  EXPECT_TRUE(fs::exists(admin_record_path(e).parent_path() / "other.xml"));
}

TEST_F(AdminAutostartCli, UnderPkexecOnlyTheAskingUserCounts) {
  Env e = env();
  // A SID for someone else, or an invalid one, is replaced by the account pkexec names.
  for (const char* sid : {"S-1-22-1-0", "bogus", "S-1-22-1-1234"}) {
    ASSERT_EQ(cli("", std::string("--admin-autostart enable --user-sid ") + sid, "PKEXEC_UID=1234").status, 0);
    std::string xml = *from_utf16le(slurp(admin_record_path(e)));
    EXPECT_NE(xml.find("<UserId>S-1-22-1-1234</UserId>"), std::string::npos) << sid;
    EXPECT_NE(slurp(admin_entry_path(e)).find("\"--logon-user\" \"1234\""), std::string::npos) << sid;
  }
}

TEST_F(AdminAutostartCli, AUserWritableExecutableIsRefused) {
  fs::path copy = root_ / "pimbrel";
  std::error_code ec;
  fs::create_hard_link(PIMBREL_EXE, copy, ec);
  if (ec) fs::copy_file(PIMBREL_EXE, copy);
  std::string cmd = "env TOVUNA_SYSTEM_CONFIG_DIR='" + sys().string() + "' '" + copy.string() +
                    "' --admin-autostart enable 2>'" + (root_ / "stderr").string() + "'";
  int st = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_TRUE(slurp(root_ / "stderr").starts_with("[pimbrel] --admin-autostart failed: the elevated start needs"));
  EXPECT_FALSE(fs::exists(admin_record_path(env())));
}

TEST_F(AdminAutostartCli, AStartForAnotherUserEndsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  Ran r = cli("timeout 10", "--logon-user 4000000000");
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// ---- a non-root instance through pkexec ------------------------------------------------------

class ThroughPkexec : public AdminAutostartCli {
protected:
  void SetUp() override {
    AdminAutostartCli::SetUp();
    ::setenv("TOVUNA_SYSTEM_CONFIG_DIR", sys().c_str(), 1);  // the stand-in keeps the environment
    store_.emplace(root_ / "settings.json");
    store_->load();
  }
  void TearDown() override {
    ::unsetenv("TOVUNA_SYSTEM_CONFIG_DIR");
    AdminAutostartCli::TearDown();
  }
  std::pair<bool, bool> pair() const { return {store_->current().autostart, store_->current().autostart_admin}; }
  std::optional<settings::SettingsFile> store_;
  std::vector<settings::AppSettings> sent_;
};

TEST_F(ThroughPkexec, OutcomesOfTheHelper) {
  Env e = env();
  AutostartService a(e, *store_, {.emit_settings = [this](const settings::AppSettings& s) { sent_.push_back(s); }});
  // Plain on needs no prompt: no pkexec at all.
  fake_pkexec("exit 99");
  ASSERT_TRUE(a.apply_autostart_mode(true, false).has_value());
  EXPECT_FALSE(fs::exists(root_ / "pkexec.argv"));

  // Declined: the record stays and is still sent.
  fake_pkexec("exit 126");
  sent_.clear();
  auto declined = a.apply_autostart_mode(true, true);
  ASSERT_FALSE(declined.has_value());
  EXPECT_EQ(declined.error(), "UAC_CANCELLED");
  EXPECT_EQ(pair(), std::make_pair(true, false));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(sent_[0].autostart_admin);
  EXPECT_EQ(slurp(root_ / "pkexec.argv"),
            std::string(PIMBREL_EXE) + "\n--admin-autostart\nenable\n--user-sid\nS-1-22-1-1000\n");

  fake_pkexec("exit 127");
  EXPECT_EQ(a.apply_autostart_mode(true, true).error(), "Elevated helper exited with code 127");

  // Granted: the helper runs as root with PKEXEC_UID, the user's entry goes.
  fake_pkexec("PKEXEC_UID=1000 exec \"$@\"");
  auto granted = a.apply_autostart_mode(true, true);
  ASSERT_TRUE(granted.has_value()) << granted.error();
  EXPECT_EQ(pair(), std::make_pair(true, true));
  EXPECT_FALSE(read_run_value(e).has_value());
  EXPECT_EQ(query_admin_autostart_task(e).state, State::Found);

  // Off from a non-root instance: one helper run removes the task.
  fs::remove(root_ / "pkexec.argv");
  ASSERT_TRUE(a.apply_autostart_mode(false, false).has_value());
  EXPECT_NE(slurp(root_ / "pkexec.argv").find("disable"), std::string::npos);
  EXPECT_EQ(query_admin_autostart_task(e).state, State::NotFound);
  EXPECT_EQ(pair(), std::make_pair(false, false));

  // No pkexec anywhere on PATH.
  Env bare = e;
  bare.path_var = "/nonexistent";
  AutostartService b(bare, *store_, {});
  EXPECT_EQ(b.apply_autostart_mode(true, true).error(), "pkexec error 2");
}

TEST_F(ThroughPkexec, ALateHelperIsWaitedForAndTheRecordFollows) {
  Env e = env();
  e.helper_limit = std::chrono::milliseconds(300);
  AutostartService a(e, *store_, {});
  fake_pkexec("sleep 1; PKEXEC_UID=1000 exec \"$@\"");
  auto t0 = std::chrono::steady_clock::now();
  auto late = a.apply_autostart_mode(true, true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "Elevated helper timed out");
  EXPECT_EQ(pair(), std::make_pair(false, false));
  // Once it has done its work, the sync sees the task.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pair() != std::make_pair(true, true) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pair(), std::make_pair(true, true));
}
}  // namespace
}  // namespace pimbrel::autostart
