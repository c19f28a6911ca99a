// The restart as administrator through a stand-in pkexec first on PATH (a real prompt needs an
// interactive polkit agent): it records its argv, then runs the command the way pkexec does, in
// a clean environment with PKEXEC_UID set. The command is a small script standing for the
// elevated copy: it records the environment it got and knocks on the hand-off socket, which it
// finds the way the program does (the runtime folder it was handed, the name it was given). The
// real program's side of it is the end-to-end case's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "process/admin_restart.h"
#include "process/single_instance.h"

namespace pimbrel::admin_restart {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms(0755));
}

TEST(AdminRestartThroughPkexec, OnlyTheSessionsVariablesReachTheCopyAndItsKnockHandsOver) {
  fs::path root = fs::temp_directory_path() / ("pimbrel-admin-restart-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "run");
  write_script(root / "bin" / "pkexec",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > '" + (root / "pkexec.argv").string() + "'\n"
               "exec /usr/bin/env -i PKEXEC_UID=1000 PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$@\"\n");
  // The copy: "<exe> --wait-pid <pid> --handoff-event <name>".
  write_script(root / "copy",
               "#!/bin/sh\n"
               "/usr/bin/env > '" + (root / "copy.env").string() + "'\n"
               "exec /usr/bin/python3 -c '\n"
               "import os, socket, sys\n"
               "name = sys.argv[sys.argv.index(\"--handoff-event\") + 1]\n"
               "s = socket.socket(socket.AF_UNIX)\n"
               "s.connect(os.path.join(os.environ[\"XDG_RUNTIME_DIR\"], \"pimbrel\", \"Pimbrel.Handoff.%s.sock\" % name))\n"
               "s.send(b\"1\")\n"
               "' \"$@\"\n");

  // What this session has: the copy gets the display, its authority, the runtime folder, the bus
  // and the profile, and none of the rest.
  ::setenv("DISPLAY", ":93", 1);
  ::setenv("XAUTHORITY", "/home/u/.Xauthority", 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  ::setenv("PIMBREL_SECRET_SETTING", "must not pass", 1);
  fs::path folder = single_instance::runtime_folder();
  ASSERT_EQ(folder, root / "run" / "pimbrel");

  PkexecLauncher launcher("relative/bin::" + (root / "bin").string() + ":/usr/bin:/bin",
                          handed_on_environment(root / "profile"));
  std::atomic<int> hand_offs{0};
  std::atomic<int> warnings{0};
  {
    Restarter restarter(launcher,
                        Options{.event_folder = folder,
                                .exe = [&] { return std::optional<std::string>((root / "copy").string()); },
                                .elevated = [] { return false; },
                                .language = [] { return std::string("zh-CN"); },
                                .pid = static_cast<int>(::getpid())},
                        Hooks{.warn = [&](const std::string&, const std::optional<std::string>&) { ++warnings; },
                              .hand_off = [&] { ++hand_offs; },
                              .force_exit = [] {}});
    ASSERT_TRUE(restarter.begin());
    auto end = std::chrono::steady_clock::now() + 10s;
    while (hand_offs == 0 && warnings == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hand_offs, 1);
    EXPECT_EQ(warnings, 0);
  }

  std::string argv = slurp(root / "pkexec.argv");
  std::string expected_head = "/usr/bin/env\nDISPLAY=:93\nXAUTHORITY=/home/u/.Xauthority\nXDG_RUNTIME_DIR=" +
                              (root / "run").string() +
                              "\nDBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\nTOVUNA_PROFILE_DIR=" +
                              (root / "profile").string() + "\n" + (root / "copy").string() + "\n--wait-pid\n" +
                              std::to_string(::getpid()) + "\n--handoff-event\n";
  EXPECT_EQ(argv.substr(0, expected_head.size()), expected_head);

  std::set<std::string> names;
  std::istringstream lines(slurp(root / "copy.env"));
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find('=')));
  names.erase("PWD");  // the shell's own
  EXPECT_EQ(names, (std::set<std::string>{"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PATH", "PKEXEC_UID",
                                          "TOVUNA_PROFILE_DIR", "XAUTHORITY", "XDG_RUNTIME_DIR"}));
  // The hand-off socket went with the attempt.
  EXPECT_TRUE(fs::is_empty(folder)) << folder;
  ::unsetenv("PIMBREL_SECRET_SETTING");
  fs::remove_all(root);
}
}  // namespace
}  // namespace pimbrel::admin_restart
