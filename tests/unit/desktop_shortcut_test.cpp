// The desktop launcher on real folders: the desktop folder as xdg-user-dir finds it, awkward
// folder names, a second run, no desktop folder, and the icon a real PNG reader accepts.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "process/autostart_text.h"
#include "process/desktop_shortcut.h"
#include "test_support.h"

namespace pimbrel::desktop_shortcut {
namespace {
namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DesktopShortcutTest : public test_support::TempDirTest {
protected:
  Env env(const std::string& exe) {
    Env e{.home = dir() / "home", .config_home = dir() / "home" / ".config", .data_home = dir() / "home" / ".local/share",
          .exe = exe, .icon_width = 2, .icon_height = 1, .icon_argb = {0xFF112233, 0x80FFFFFF}};
    return e;
  }
};

TEST_F(DesktopShortcutTest, DesktopFolderAgreesWithXdgUserDir) {
  Env e = env("/usr/bin/true");
  fs::create_directories(e.config_home);
  auto ask = [&] {
    return run("HOME=" + sh_quote(e.home.string()) + " XDG_CONFIG_HOME=" + sh_quote(e.config_home.string()) +
               " xdg-user-dir DESKTOP");
  };
  // No user-dirs.dirs: ~/Desktop.
  EXPECT_EQ(desktop_dir(e), e.home / "Desktop");
  EXPECT_EQ(desktop_dir(e).string(), ask());
  for (const char* line : {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "XDG_DESKTOP_DIR=\"/srv/desk top\"",
                           "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\""}) {
    std::ofstream(e.config_home / "user-dirs.dirs") << line << "\n";
    EXPECT_EQ(desktop_dir(e).string(), ask()) << line;
  }
}

TEST_F(DesktopShortcutTest, AwkwardFoldersTwoRunsAndNoDesktop) {
  for (const char* folder : {"it's", "$HOME", "back`tick`", "a b & c"}) {
    fs::path bin = dir() / folder / "bin";
    fs::create_directories(bin);
    std::string exe = (bin / "pimbrel").string();
    Env e = env(exe);
    fs::create_directories(e.home / "Desktop");
    auto first = write_desktop_shortcut(e);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = write_desktop_shortcut(e);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, (e.home / "Desktop" / "Pimbrel.desktop").string());
    EXPECT_EQ(std::distance(fs::directory_iterator(e.home / "Desktop"), fs::directory_iterator{}), 1);
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::string text = test_support::read(*first);
    EXPECT_EQ(autostart::read_desktop_entry_program(text), exe) << text;
    EXPECT_NE(text.find("Comment=Pimbrel Desktop Companion\n"), std::string::npos);
    EXPECT_NE(text.find("Path=" + bin.string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=pimbrel\n"), std::string::npos);
    EXPECT_EQ(run("desktop-file-validate " + sh_quote(*first) + " 2>&1; echo $?"), "0") << text;
    fs::path icon = e.data_home / "icons/hicolor/64x64/apps/pimbrel.png";
    EXPECT_EQ(run("identify -format '%w %h %[channels]' " + sh_quote(icon.string()) + " 2>&1"), "2 1 srgba");
    fs::remove_all(e.home);
  }
  Env none = env("/usr/bin/true");
  auto missing = write_desktop_shortcut(none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to create desktop shortcut: No such file or directory");
}
}  // namespace
}  // namespace pimbrel::desktop_shortcut
