// The built executable as a user runs it from a terminal: --help and --version answer and end
// before any window or lock, and a windowed start that finds no display ends with a failure
// status and a message that names the display and the web engine, in the user's language.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "integration/socket_support.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using test_support::quote;

struct Ran {
  int status = -1;
  std::string out, err;
};

class CommandLine : public test_support::TempDirTest {
protected:
  // The program on a profile and a runtime folder of this test's own, with no display.
  Ran pimbrel(const std::string& args, const std::string& lang = "C.UTF-8") {
    fs::create_directories(dir() / "run");
    std::string err_file = (dir() / "stderr").string();
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES LANG=" + lang +
                      " TOVUNA_PROFILE_DIR=" + quote((dir() / "profile").string()) +
                      " XDG_RUNTIME_DIR=" + quote((dir() / "run").string()) + " " + PIMBREL_EXE + " " + args +
                      " 2>" + quote(err_file) + " </dev/null";
    Ran r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = test_support::read(err_file);
    return r;
  }
  bool lock_made() const { return fs::exists(dir() / "run" / "pimbrel" / "Pimbrel.SingleInstance.lock"); }
};

TEST_F(CommandLine, HelpAndVersionAnswerBeforeAnyLock) {
  for (const char* ask : {"--help", "-h", "--unlock --help"}) {
    Ran r = pimbrel(ask);
    EXPECT_EQ(r.status, 0) << ask;
    EXPECT_TRUE(r.out.starts_with("Usage: pimbrel")) << ask << ": " << r.out;
    for (const char* mode : {"--mcp", "--hook", "--admin-autostart", "--unlock", "--version"})
      EXPECT_NE(r.out.find(mode), std::string::npos) << mode;
    // Where the settings live, and what happens to arguments the program does not know.
    EXPECT_NE(r.out.find((dir() / "profile").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Arguments it does not know are ignored"), std::string::npos);
    EXPECT_EQ(r.err, "") << ask;
  }
  for (const char* ask : {"--version", "-V"}) {
    Ran r = pimbrel(ask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pimbrel (Tovuna) 0.6.3\n");
  }
  EXPECT_FALSE(lock_made());
  EXPECT_FALSE(fs::exists(dir() / "profile" / "settings.json"));
}

// Without a display a windowed start cannot open its window: status 1 and the reason in the
// settings' language, or the system's before any was chosen. A bare --admin-autostart, and an
// argument the program does not know, start the pet too (and so fail the same way here).
TEST_F(CommandLine, StartWithoutADisplayFailsAndSaysWhy) {
  struct Case {
    const char* args;
    const char* lang;
    const char* settings_language;  // nullptr: no settings file
    const char* says;
  };
  const Case cases[] = {
      {"", "en_US.UTF-8", nullptr, "Pimbrel could not open its window: the graphical display (DISPLAY)"},
      {"--admin-autostart", "en_US.UTF-8", nullptr, "Pimbrel could not open its window"},
      {"--no-such-switch", "ja_JP.UTF-8", nullptr, "グラフィック ディスプレイ（DISPLAY）"},
      {"", "en_US.UTF-8", "zh-CN", "Pimbrel 无法打开窗口：连不上图形显示（DISPLAY），或网页引擎 WebKitGTK 未能启动。"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir() / "profile");
    if (c.settings_language) {
      fs::create_directories(dir() / "profile");
      std::ofstream(dir() / "profile" / "settings.json")
          << R"({"alwaysOnTop": true, "clickThroughLocked": false, "showKeyBubbles": true, "soundEnabled": true, "language": ")"
          << c.settings_language << "\"}";
    }
    Ran r = pimbrel(c.args, c.lang);
    EXPECT_EQ(r.status, 1) << c.args << " " << c.lang << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " " << c.lang << ": " << r.err;
    EXPECT_EQ(r.err.find("WebView2"), std::string::npos) << r.err;
  }
}
}  // namespace
