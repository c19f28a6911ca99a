// The status commands the panel reads, the browser opener and its address check, the memory
// figure read from a /proc-shaped folder, the resize grant and the picture download names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>

#include <fmt/format.h>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/path_guard.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_url_opener.h"
#include "platform/xdg_shell_open.h"
#include "commands/capability.h"
#include "commands/bridge.h"
#include "process/footprint.h"
#include "process/shell_open.h"
#include "test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One process of the fixture: its stat line (with a name that has spaces and a ')' in it, as
// the web engine's may) and, unless nullopt, its smaps_rollup Pss.
void add_process(const fs::path& root, int pid, int ppid, std::optional<unsigned> pss_kib, std::string name = "pimbrel") {
  write_file(root / std::to_string(pid) / "stat", fmt::format("{} ({}) S {} {} {} 0 -1\n", pid, name, ppid, pid, pid));
  if (pss_kib)
    write_file(root / std::to_string(pid) / "smaps_rollup",
               fmt::format("55d0c0000000-7ffd00000000 ---p 00000000 00:00 0  [rollup]\nRss:   {} kB\nPss:   {} kB\n"
                           "Pss_Anon:  1 kB\nShared_Clean:  0 kB\n",
                           *pss_kib * 2, *pss_kib));
}
}  // namespace

class PlatformCommandsTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    desk.set_listener(&bridge);
    platform::WindowConfig menu;
    menu.label = "menu";
    ASSERT_TRUE(desk.open_window(menu).has_value());
    proc = (dir() / "proc").string();
    ctx.proc_root = proc.c_str();
  }
  std::string reply_text(std::string_view cmd, std::string_view args = "{}") {
    desk.clear_sent();
    desk.page_posts("menu", fmt::format(R"({{"kind":"invoke","id":1,"cmd":"{}","args":{}}})", cmd, args));
    auto sent = desk.sent();
    return sent.empty() ? std::string() : sent.back().text;
  }
  std::string proc;
  fake::Desktop desk;
  commands::Context ctx;
  core::WorkerPool pool{2};
  commands::Dispatcher dispatcher{commands::catalogue(), ctx, pool};
  commands::Bridge bridge{desk, dispatcher, &commands::allowed_outside_capability};
};

TEST_F(PlatformCommandsTest, StatusRepliesAreExactBytes) {
  const int self = static_cast<int>(getpid());
  add_process(proc, self, 1, 30720);                                       // 30 MiB
  add_process(proc, 900001, self, 5222, "WebKitWebProcess (page) x");       // a web process
  add_process(proc, 900002, 900001, 512);                                   // its own child
  add_process(proc, 900003, 1, 99999);                                      // someone else's
  const std::string elevated = geteuid() == 0 ? "true" : "false";
  EXPECT_EQ(reply_text("get_admin_status"),
            R"({"id":1,"kind":"reply","ok":true,"value":{"elevated":)" + elevated +
                R"(,"linuxWaylandInputHint":false,"macInputDiag":false,"supported":true}})");
  EXPECT_EQ(reply_text("get_macos_input_status"),
            R"({"id":1,"kind":"reply","ok":true,"value":{"accessibility":true,"appkitActive":false,"hidActive":false,)"
            R"("inputMonitoring":true,"keyEventsReceived":0,"secureInputEnabled":false,"supported":false,"tapActive":true,)"
            R"("tapHasKeyboard":true}})");
  // (30720 + 5222 + 512) KiB = 35.6 MiB: the program and its web processes, nobody else.
  EXPECT_EQ(reply_text("get_runtime_trust_metrics"),
            R"({"id":1,"kind":"reply","ok":true,"value":{"memoryMb":35.6,"offlineCapable":true}})");
  // Whole mebibytes still carry their fraction part, and an unreadable folder gives no figure.
  fs::remove_all(proc);
  add_process(proc, self, 1, 35 * 1024);
  EXPECT_EQ(reply_text("get_runtime_trust_metrics"),
            R"({"id":1,"kind":"reply","ok":true,"value":{"memoryMb":35.0,"offlineCapable":true}})");
  fs::remove_all(proc);
  EXPECT_EQ(reply_text("get_runtime_trust_metrics"),
            R"({"id":1,"kind":"reply","ok":true,"value":{"memoryMb":0.0,"offlineCapable":true}})");
}

TEST_F(PlatformCommandsTest, FootprintCountsTheProcessTreeOnce) {
  struct Row {
    const char* what;
    std::vector<std::tuple<int, int, std::optional<unsigned>>> processes;  // pid, parent, Pss
    std::optional<unsigned long long> kib;
  };
  const Row rows[] = {
      {"alone", {{10, 1, 100}}, 100},
      {"children and grandchildren", {{10, 1, 100}, {11, 10, 20}, {12, 11, 3}, {13, 1, 1000}}, 123},
      {"a child that ended before its read", {{10, 1, 100}, {11, 10, std::nullopt}, {12, 11, 5}}, 105},
      {"the program itself unreadable", {{10, 1, std::nullopt}, {11, 10, 20}}, std::nullopt},
      {"a parent loop in a damaged listing", {{10, 12, 100}, {11, 10, 20}, {12, 11, 3}}, 123},
  };
  for (const auto& row : rows) {
    fs::remove_all(proc);
    for (auto [pid, ppid, pss] : row.processes) add_process(proc, pid, ppid, pss);
    EXPECT_EQ(footprint::tree_pss_kib(proc, 10), row.kib) << row.what;
  }
  // The real /proc: this test process has a positive figure.
  EXPECT_GT(footprint::tree_memory_mb("/proc", static_cast<int>(getpid())), 0.0);
}

TEST(ShellOpen, OnlyPlainHttpsAddressesReachTheOpener) {
  struct Row {
    std::string url;
    bool opens;
  };
  const Row rows[] = {
      {"https://tovuna.example/release?x=1&y=2", true},
      {"https://例子.example/路径", true},
      {"https://a.example/;rm -rf ~", false},  // a space
      {"https://a.example/;echo$(id)", true},   // reaches the browser as one argument
      {"http://a.example/", false},
      {"HTTPS://a.example/", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://a.example/\tb", false},
      {"https://a.example/\nb", false},
      {"https://a.example/\rb", false},
      {std::string("https://a.example/\0b", 20), false},
      {"https://a.example/\x7f", false},
      {"https://a.example/\xc2\x85x", false},  // U+0085
      {"https://a.example/\xc2\xa0x", false},  // no-break space
      {"https://a.example/\xe3\x80\x80x", false},  // ideographic space
      {"https://a.example/\xc2\xa9", true},  // © is text, not space
      {" https://a.example/", false},
  };
  fake::ShellOpen opener;
  for (const auto& row : rows) {
    opener.opened.clear();
    auto r = shell_open::open_url(&opener, row.url);
    EXPECT_EQ(r.has_value(), row.opens) << row.url;
    EXPECT_EQ(opener.opened, row.opens ? std::vector<std::string>{row.url} : std::vector<std::string>{}) << row.url;
  }
  opener.refuse = true;
  EXPECT_FALSE(shell_open::open_url(&opener, "https://a.example/").has_value());
  EXPECT_FALSE(shell_open::open_url(nullptr, "https://a.example/").has_value());
}

class XdgOpenTest : public test_support::TempDirTest {};

// The real xdg-open, with no desktop environment, falls back to $BROWSER: a script that writes
// each argument it got on its own line. A `;` or `$()` in the address must arrive as text.
TEST_F(XdgOpenTest, TheAddressReachesTheBrowserAsOneArgument) {
  if (std::system("command -v xdg-open >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-open is not installed";
  fs::path log = dir() / "opened.txt";
  fs::path browser = dir() / "browser.sh";
  write_file(browser, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '{}'\n", log.string()));
  fs::permissions(browser, fs::perms::owner_all);
  const char* kept_browser = std::getenv("BROWSER");
  const char* kept_display = std::getenv("DISPLAY");
  std::string keep_b = kept_browser ? kept_browser : "", keep_d = kept_display ? kept_display : "";
  setenv("BROWSER", browser.c_str(), 1);
  unsetenv("DISPLAY");  // the generic path, whatever desktop the test runs under
  setenv("XDG_CURRENT_DESKTOP", "", 1);
  platform::XdgShellOpen opener;
  for (std::string url : {"https://a.example/x;touch%20pwned", "https://a.example/$(touch${IFS}pwned)", "https://a.example/`id`&b=1|c"}) {
    fs::remove(log);
    auto status = opener.open_and_wait(url);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, 0) << url;
    EXPECT_EQ(test_support::read(log), "1\n" + url + "\n") << url;
  }
  EXPECT_FALSE(fs::exists(dir() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  // An opener that is not there fails to start, and says so.
  platform::XdgShellOpen missing("pimbrel-no-such-opener");
  EXPECT_FALSE(missing.open("https://a.example/").has_value());
  if (kept_browser) setenv("BROWSER", keep_b.c_str(), 1);
  else unsetenv("BROWSER");
  if (kept_display) setenv("DISPLAY", keep_d.c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(PlatformCommandsTest, ResizeDragGrantNamesTheEightDirections) {
  EXPECT_TRUE(capability::window_op_granted("startResizeDragging"));
  using enum platform::ResizeEdge;
  const std::pair<const char*, platform::ResizeEdge> names[] = {
      {"North", north}, {"South", south}, {"East", east}, {"West", west},
      {"NorthWest", north_west}, {"NorthEast", north_east}, {"SouthWest", south_west}, {"SouthEast", south_east}};
  for (auto [name, edge] : names) {
    desk.clear_sent();
    desk.page_posts("menu", fmt::format(R"({{"kind":"window","id":2,"op":"startResizeDragging","args":{{"direction":"{}"}}}})", name));
    EXPECT_EQ(Json::parse(desk.sent().back().text)["ok"], true) << name;
    EXPECT_EQ(desk.window("menu").resize_drags.back(), edge) << name;
  }
  desk.page_posts("menu", R"({"kind":"window","id":3,"op":"startResizeDragging","args":{"direction":"north"}})");
  EXPECT_EQ(Json::parse(desk.sent().back().text)["error"], "window.startResizeDragging: unknown direction");
  desk.window("menu").refuse_resize_drag = true;
  desk.page_posts("menu", R"({"kind":"window","id":4,"op":"startResizeDragging","args":{"direction":"East"}})");
  EXPECT_EQ(Json::parse(desk.sent().back().text)["ok"], false);
  EXPECT_EQ(desk.window("menu").resize_drags.size(), 8u);
}

TEST(PngDownloadName, OnlyOnePlainPngComponent) {
  const std::pair<const char*, bool> rows[] = {
      {"tovuna-poster.png", true}, {"小猫海报 1.png", true}, {"a.png", true},
      {"../a.png", false}, {"dir/a.png", false}, {"/tmp/a.png", false}, {"a\\b.png", false},
      {".png", false}, {".hidden.png", false}, {"a.PNG.exe", false}, {"a.jpg", false}, {"a.png/", false},
      {"./a.png", false}, {" a.png", false}, {"a\n.png", false}, {"", false}, {"C:a.png", false},
  };
  for (auto [name, ok] : rows) EXPECT_EQ(path_guard::check_png_download_name(name).has_value(), ok) << name;
}

TEST(DownloadName, PicturesSetsAndDocumentsOnlyAndNeverOverAFile) {
  const std::pair<const char*, bool> rows[] = {
      {"tovuna-卡片-1216.zip", true}, {"tovuna-摸鱼财报卡.png", true}, {"a.zip.exe", false}, {"../a.zip", false},
      {"dir/a.zip", false}, {".zip", false}, {"report_第1页.jpg", true}, {"a\x7f.zip", false},
      {"tovuna-发票4合1-2张A4.pdf", true}, {"合同_防盗水印.pdf", true}, {"a.pdf.exe", false}, {".pdf", false},
      {"../a.pdf", false}, {"a.html", false},
      // every name the image workshop saves: one output in its own format, the ID sheet, a set
      {"截图一.webp", true}, {"id_watermark.png", true}, {"tovuna-证件正反A4.jpg", true}, {"tovuna-stitch-vertical.webp", true},
      {"tovuna-export-1219.zip", true}, {"a.webp.exe", false}, {".webp", false}, {"../a.webp", false}, {"a.jpeg", false},
  };
  for (auto [name, ok] : rows) EXPECT_EQ(path_guard::check_download_name(name).has_value(), ok) << name;
  std::set<std::string> taken = {"card.png", "card-1.png"};
  auto exists = [&](const std::string& n) { return taken.contains(n); };
  EXPECT_EQ(path_guard::free_download_name("new.png", exists), "new.png");
  EXPECT_EQ(path_guard::free_download_name("card.png", exists), "card-2.png");
  for (int i = 2; i <= 99; ++i) taken.insert(fmt::format("card-{}.png", i));
  EXPECT_EQ(path_guard::free_download_name("card.png", exists), std::nullopt);
}
