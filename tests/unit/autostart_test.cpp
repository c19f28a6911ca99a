// Start at login: the entry and record texts (checked by the desktop's own validator and an XML
// parser), the mode changes of an elevated instance and the start's repair table, on real files
// in a temporary XDG and system folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>

#include "process/autostart.h"
#include "process/autostart_text.h"
#include "settings/settings_file.h"
#include "test_support.h"

namespace pimbrel::autostart {
namespace {
namespace fs = std::filesystem;
using settings::AppSettings;
using State = AdminTaskQuery::State;

struct Ran {
  int status;
  std::string out;
};
Ran run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(AutostartText, ExecQuotingIsValidAndReadsBackEqual) {
  fs::path dir = fs::temp_directory_path() / ("pimbrel-quoting-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string paths[] = {
      "/opt/my apps/pimbrel",  "/opt/say \"hi\"/pimbrel", "/opt/$HOME/pimbrel",  "/opt/`id`/pimbrel",
      "/opt/back\\slash/pimbrel", "/opt/100%/pimbrel",    "/opt/a&b/pimbrel",     "/opt/it's/pimbrel",
      "/opt/猫咪/pimbrel",      "/opt/%%u %f/pimbrel",
  };
  for (const std::string& exe : paths) {
    std::string text = build_desktop_entry({.exe = exe});
    fs::path file = dir / "pimbrel.desktop";
    write_file(file, text);
    Ran v = run("desktop-file-validate " + sh_quote(file.string()));
    EXPECT_EQ(v.status, 0) << exe << "\n" << text << v.out;
    EXPECT_EQ(v.out, "") << exe;
    EXPECT_EQ(read_desktop_entry_program(text), exe) << text;
  }
  fs::remove_all(dir);
  EXPECT_EQ(quote_exec_arg("/a b/$x\\%"), R"("/a b/\\$x\\\\%%")");
}

TEST(AutostartText, EntryPresence) {
  std::string good = build_desktop_entry({.exe = "/usr/bin/pimbrel"});
  struct Case {
    std::string text;
    std::optional<std::string> program;
  } cases[] = {
      {good, "/usr/bin/pimbrel"},
      {good + "Hidden=true\n", std::nullopt},
      {good + "Hidden=false\n", "/usr/bin/pimbrel"},
      {"[Desktop Entry]\nType=Application\nName=Pimbrel\n", std::nullopt},  // no Exec
      {"[Other]\nExec=/usr/bin/pimbrel\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/unclosed\n", std::nullopt},
      {"[Desktop Entry]\nExec=/usr/bin/pimbrel --flag\n", "/usr/bin/pimbrel"},
      {"[Desktop Entry]\r\nExec=\"/with space/p\" --logon-user 1\r\n", "/with space/p"},
      {"[Desktop Entry]\nthis is not a key\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_desktop_entry_program(c.text), c.program) << c.text;
}

TEST(AutostartText, XmlEscapeAndCommandReadBack) {
  EXPECT_EQ(xml_escape(R"(a&b<c>"d"'e')"), "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");  // one pass
  EXPECT_EQ(task_command_text("/opt/p"), "\"/opt/p\"");
  EXPECT_EQ(task_command_text("\"/opt/p\""), "\"/opt/p\"");
  struct Case {
    std::string xml;
    std::optional<std::string> command;
  } cases[] = {
      {"<Command>&quot;/opt/a&amp;b/p&quot;</Command>", "/opt/a&b/p"},
      {"<Command> &quot;/opt/it&apos;s/p&quot; </Command>", "/opt/it's/p"},
      {"<Command>&amp;lt;</Command>", "&lt;"},  // &amp; last
      {"<Exec></Exec>", std::nullopt},
      {"<Command>\"\"</Command>", std::nullopt},
      {"<Command>/opt/p", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_task_command(c.xml), c.command) << c.xml;
}

TEST(AutostartText, TaskXmlIsWellFormedUtf16AndCarriesItsTexts) {
  std::string xml = build_task_xml("S-1-22-1-1000", task_command_text("/opt/a&b/it's/p"), "/opt/a&b/it's");
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "));
  EXPECT_TRUE(xml.ends_with("</Actions>\r\n</Task>\r\n"));
  EXPECT_NE(xml.find("\r\n<Command>&quot;/opt/a&amp;b/it&apos;s/p&quot;</Command>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("\r\n<WorkingDirectory>/opt/a&amp;b/it&apos;s</WorkingDirectory>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("<Principal id=\"Author\">\r\n<UserId>S-1-22-1-1000</UserId>\r\n"), std::string::npos);
  EXPECT_EQ(xml.find("\n<Task>"), std::string::npos);
  for (std::size_t at = xml.find('\n'); at != std::string::npos; at = xml.find('\n', at + 1)) ASSERT_EQ(xml[at - 1], '\r');
  fs::path file = fs::temp_directory_path() / ("pimbrel-task-" + std::to_string(::getpid()) + ".xml");
  std::string stored = to_utf16le_with_bom(xml);
  EXPECT_EQ(stored.substr(0, 4), std::string("\xFF\xFE<\0", 4));
  write_file(file, stored);
  Ran lint = run("xmllint --noout " + sh_quote(file.string()));
  EXPECT_EQ(lint.status, 0) << lint.out;
  Ran cmd = run("xmllint --xpath \"string(//*[local-name()='Command'])\" " + sh_quote(file.string()));
  while (!cmd.out.empty() && cmd.out.back() == '\n') cmd.out.pop_back();
  EXPECT_EQ(cmd.out, "\"/opt/a&b/it's/p\"");
  fs::remove(file);
  EXPECT_EQ(from_utf16le(stored), xml);
  EXPECT_EQ(from_utf16le(to_utf16le_with_bom("猫 🐈")), "猫 🐈");
  EXPECT_EQ(from_utf16le("\xFF\xFE\x41"), std::nullopt);
}

TEST(AutostartText, SidRules) {
  struct Case {
    std::string sid;
    bool valid;
  } cases[] = {
      {"S-1-5-18", true},       {"S-1-22-1-1000", true}, {" S-1-5-21-1-2-3-1001 ", true},
      {"S-1-5", false},         {"S-1-5-x1", false},     {"S-1--5-18", false},
      {"S-1-5-18-", false},     {"s-1-5-18", false},     {"S-2-5-18", false},
      {"S-1-" + std::string(93, '1'), false},  // 97 bytes
      {"S-1-" + std::string(92, '1'), true},   // 96 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_user_sid(c.sid), c.valid) << c.sid;
  EXPECT_EQ(sid_for_uid(1000), "S-1-22-1-1000");
  EXPECT_EQ(uid_from_sid("S-1-22-1-65534"), 65534u);
  EXPECT_EQ(uid_from_sid("S-1-5-18"), std::nullopt);
  EXPECT_EQ(uid_from_sid("S-1-22-1-99999999999"), std::nullopt);
}

// ---- the service on real folders -------------------------------------------------------------

class AutostartServiceTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A root-owned, 0755 copy of a program stands in for the installed executable.
    exe_ = "/usr/bin/true";
    store_.emplace(dir() / "settings.json");
    store_->load();
  }
  Env env(bool elevated = true) {
    Env e;
    e.config_home = dir() / "config";
    e.system_dir = dir() / "etc";
    e.exe = [this]() -> Result<std::string> { return exe_; };
    e.elevated = [elevated] { return elevated; };
    e.uid = 1000;
    e.path_var = "";
    return e;
  }
  AutostartService& service(bool elevated = true) {
    service_.emplace(env(elevated), *store_,
                     AutostartService::Hooks{.sync_tray_menu_checks = [this](const AppSettings&) { ++tray_syncs_; },
                                             .emit_settings = [this](const AppSettings& s) {
                                               std::lock_guard lock(sent_mutex_);
                                               sent_.push_back(s);
                                             }});
    return *service_;
  }
  void set_pair(bool on, bool admin) {
    (void)store_->update([&](AppSettings& s) {
      s.autostart = on;
      s.autostart_admin = admin;
    });
  }
  std::pair<bool, bool> pair() const {
    AppSettings s = store_->current();
    return {s.autostart, s.autostart_admin};
  }
  std::string exe_;
  std::optional<settings::SettingsFile> store_;
  std::optional<AutostartService> service_;
  std::atomic<int> tray_syncs_{0};
  std::mutex sent_mutex_;
  std::vector<AppSettings> sent_;
};

TEST_F(AutostartServiceTest, ModeChangesOfAnElevatedInstance) {
  AutostartService& a = service();
  Env e = env();
  // Nothing registered, off: nothing written, both false, still sent.
  auto off = a.apply_autostart_mode(false, true);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->autostart || off->autostart_admin);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(tray_syncs_, 1);
  EXPECT_FALSE(fs::exists(user_entry_path(e)));

  // Plain on: the user's entry, valid, for this executable.
  auto on = a.apply_autostart_mode(true, false);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->autostart && !on->autostart_admin);
  EXPECT_EQ(read_run_value(e), exe_);
  EXPECT_EQ(run("desktop-file-validate " + sh_quote(user_entry_path(e).string())).status, 0);

  // Elevated on: the record and the system entry, no user entry left.
  auto admin = a.apply_autostart_mode(true, true);
  ASSERT_TRUE(admin.has_value()) << admin.error();
  EXPECT_TRUE(admin->autostart && admin->autostart_admin);
  EXPECT_FALSE(fs::exists(user_entry_path(e)));
  AdminTaskQuery q = query_admin_autostart_task(e);
  EXPECT_EQ(q.state, State::Found);
  EXPECT_EQ(q.command, exe_);
  std::string sys_entry = test_support::read(admin_entry_path(e));
  EXPECT_NE(sys_entry.find("Exec=\"/usr/bin/true\" \"--logon-user\" \"1000\"\n"), std::string::npos) << sys_entry;
  EXPECT_EQ(run("desktop-file-validate " + sh_quote(admin_entry_path(e).string())).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(admin_record_path(e).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Twice: still one record, one entry.
  ASSERT_TRUE(a.apply_autostart_mode(true, true).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(admin_record_path(e).parent_path()), fs::directory_iterator{}), 1);

  // Back to plain: the record goes first, then the entry is written.
  ASSERT_TRUE(a.apply_autostart_mode(true, false).has_value());
  EXPECT_EQ(query_admin_autostart_task(e).state, State::NotFound);
  EXPECT_FALSE(fs::exists(admin_entry_path(e)));
  EXPECT_EQ(read_run_value(e), exe_);
  // Off removes it; the settings file agrees.
  ASSERT_TRUE(a.apply_autostart_mode(false, false).has_value());
  EXPECT_FALSE(fs::exists(user_entry_path(e)));
  EXPECT_EQ(pair(), std::make_pair(false, false));
  EXPECT_EQ(settings::read_settings_file(dir() / "settings.json").settings.autostart, false);
}

TEST_F(AutostartServiceTest, AnUnsafeTargetIsRefusedAndTheRecordFollowsWhatIsRegistered) {
  exe_ = (dir() / "pimbrel").string();  // under the world-writable temporary folder
  write_file(exe_, "#!/bin/sh\n");
  ::chmod(exe_.c_str(), 0755);
  AutostartService& a = service();
  ASSERT_TRUE(a.apply_autostart_mode(true, false).has_value());
  auto admin = a.apply_autostart_mode(true, true);
  ASSERT_FALSE(admin.has_value());
  EXPECT_NE(admin.error().find("only an administrator can change"), std::string::npos) << admin.error();
  EXPECT_EQ(query_admin_autostart_task(env()).state, State::NotFound);
  EXPECT_EQ(pair(), std::make_pair(true, false));  // the user's entry is still there
  EXPECT_TRUE(sent_.back().autostart && !sent_.back().autostart_admin);
}

TEST_F(AutostartServiceTest, ARefusedTaskRemovalWritesNoUserEntry) {
  AutostartService& a = service();
  Env e = env();
  ASSERT_TRUE(a.apply_autostart_mode(true, true).has_value());
  // The system entry can no longer be removed: a non-empty folder in its place (unlink refuses
  // it, root or not).
  fs::remove(admin_entry_path(e));
  fs::create_directories(admin_entry_path(e) / "x");
  auto plain = a.apply_autostart_mode(true, false);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().starts_with("DeleteTask failed: ")) << plain.error();
  EXPECT_FALSE(fs::exists(user_entry_path(e)));
  EXPECT_EQ(pair(), std::make_pair(true, true));
}

TEST_F(AutostartServiceTest, TwoRequestsAtOnceSerialise) {
  AutostartService& a = service();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&a, i] { (void)a.apply_autostart_mode(true, i % 2 == 0); });
  threads.clear();
  // Whatever order they ran in, exactly one registration stands and the record names it.
  Env e = env();
  bool task = query_admin_autostart_task(e).state == State::Found;
  bool entry = read_run_value(e).has_value();
  EXPECT_NE(task, entry);
  EXPECT_EQ(pair(), std::make_pair(true, task));
}

TEST_F(AutostartServiceTest, StartRepairTable) {
  Env e = env();
  std::string other = "/usr/bin/false";  // another copy that exists
  std::string gone = (dir() / "gone" / "pimbrel").string();
  auto user_entry = [&](const std::string& program) {
    write_file(user_entry_path(e), build_desktop_entry({.exe = program}));
  };
  auto record = [&](const std::string& program) {
    write_file(admin_record_path(e), to_utf16le_with_bom(build_task_xml("S-1-22-1-1000", task_command_text(program), "/")));
  };
  auto clear = [&] {
    fs::remove_all(e.config_home);
    fs::remove_all(e.system_dir);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::pair<bool, bool> stored, expected;
    bool elevated;
    std::optional<std::string> entry_after, record_after;  // program named afterwards
  } cases[] = {
      {"task and entry", [&] { record(exe_); user_entry(exe_); }, {false, false}, {true, true}, false, std::nullopt, exe_},
      {"nothing", [] {}, {true, true}, {false, false}, false, std::nullopt, std::nullopt},
      {"same entry", [&] { user_entry(exe_); }, {false, false}, {true, false}, false, exe_, std::nullopt},
      {"same through quotes and a link", [&] { user_entry("  \"/usr/bin/../bin/true\" "); }, {false, false},
       {true, false}, false, "  \"/usr/bin/../bin/true\" ", std::nullopt},
      {"another copy that exists", [&] { user_entry(other); }, {false, false}, {true, false}, false, other, std::nullopt},
      {"another copy that is gone", [&] { user_entry(gone); }, {false, false}, {true, false}, false, exe_, std::nullopt},
      {"elevated, task elsewhere and gone", [&] { record(gone); }, {true, true}, {true, true}, true, std::nullopt, exe_},
      {"elevated, task elsewhere and present", [&] { record(other); }, {true, true}, {true, true}, true, std::nullopt, other},
      {"not elevated, task elsewhere", [&] { record(gone); }, {true, true}, {true, true}, false, std::nullopt, gone},
      {"hidden entry", [&] { write_file(user_entry_path(e), build_desktop_entry({.exe = exe_}) + "Hidden=true\n"); },
       {true, false}, {false, false}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    clear();
    c.arrange();
    set_pair(c.stored.first, c.stored.second);
    sent_.clear();
    service(c.elevated).sync_autostart_state();
    EXPECT_EQ(pair(), c.expected) << c.name;
    EXPECT_EQ(sent_.size(), c.stored == c.expected ? 0u : 1u) << c.name;
    std::optional<std::string> entry_after = read_run_value(e);
    if (c.entry_after && c.entry_after->starts_with(" ")) EXPECT_TRUE(same_exe_path(*entry_after, exe_)) << c.name;
    else EXPECT_EQ(entry_after, c.entry_after) << c.name;
    EXPECT_EQ(query_admin_autostart_task(e).command, c.record_after) << c.name;
  }
  // A record that cannot be read: the stored pair stays, an admin pair without autostart drops.
  for (auto [stored, expected] : {std::pair{std::pair{true, false}, std::pair{true, false}},
                                  std::pair{std::pair{false, true}, std::pair{false, false}}}) {
    clear();
    fs::create_directories(admin_record_path(e));  // a folder where the file should be: EISDIR
    set_pair(stored.first, stored.second);
    service(false).sync_autostart_state();
    EXPECT_EQ(query_admin_autostart_task(e).state, State::Failed);
    EXPECT_EQ(pair(), expected);
  }
  // A deleted executable: nothing is read or written.
  clear();
  user_entry(other);
  set_pair(false, false);
  Env lost = env();
  lost.exe = []() -> Result<std::string> { return fail("unknown"); };
  AutostartService s(lost, *store_, {});
  s.sync_autostart_state();
  EXPECT_EQ(pair(), std::make_pair(false, false));
}

TEST(AutostartPaths, SameExePathComparesResolvedBytes) {
  EXPECT_TRUE(same_exe_path("/usr/bin/true", " \"/usr/bin/true\" "));
  EXPECT_TRUE(same_exe_path("/usr/bin/../bin/true", "/usr/bin/true"));
  EXPECT_FALSE(same_exe_path("/usr/bin/true", "/USR/BIN/TRUE"));
  EXPECT_FALSE(same_exe_path("/usr/bin/true", "\\usr\\bin\\true"));
  EXPECT_TRUE(is_admin_safe_target("/usr/bin/true"));
  EXPECT_FALSE(is_admin_safe_target("/tmp"));
  EXPECT_FALSE(is_admin_safe_target("relative/pimbrel"));
}
class AdminSafeTarget : public test_support::TempDirTest {};

// The program's folder and the one above it are held to root alone; a sticky folder higher up is
// fine, as /tmp is above every checkout made there.
TEST_F(AdminSafeTarget, StickyFoldersAreFineOnlyAboveTheInstallRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "ownership by root needs root";
  const fs::path inst = dir() / "inst", bin = inst / "bin", exe = bin / "pimbrel";
  struct Row {
    const char* what;
    fs::path folder;
    mode_t mode;
    bool safe;
  } rows[] = {
      {"all private", dir(), 0755, true},
      {"sticky and open three above", dir(), 01777, true},
      {"open three above without the sticky bit", dir(), 0777, false},
      {"the install root sticky and open", inst, 01777, false},
      {"the program's folder group-writable", bin, 0775, false},
  };
  for (const Row& r : rows) {
    fs::create_directories(bin);
    std::ofstream(exe) << "#!/bin/sh\n";
    for (const fs::path& p : {dir(), inst, bin}) ::chmod(p.c_str(), 0755);
    ::chmod(exe.c_str(), 0755);
    ::chmod(r.folder.c_str(), r.mode);
    EXPECT_EQ(is_admin_safe_target(exe), r.safe) << r.what;
  }
  ::chmod(dir().c_str(), 0755);
}
}  // namespace
}  // namespace pimbrel::autostart
