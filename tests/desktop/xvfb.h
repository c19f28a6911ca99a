// A private X server for the desktop tests: Xvfb picks a free display and says which on a pipe
// (a fixed number could reach someone else's server). One per test binary, started from its
// global test environment.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace test_support {
struct Xvfb {
  pid_t pid = -1;
  std::string display;  // ":N", empty when the server did not start

  // Starts the server, sets DISPLAY to it and waits until it takes connections.
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    if (pid < 0 || number.empty()) return false;
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    return run_until([this] {
      Display* d = XOpenDisplay(display.c_str());
      if (d) XCloseDisplay(d);
      return d != nullptr;
    }, std::chrono::seconds(10));
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// The server as a binary's global test environment: up before the first test, gone after the last.
class XvfbEnvironment : public testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(server.start()) << "Xvfb did not start"; }
  void TearDown() override { server.stop(); }
  Xvfb server;
};
}  // namespace test_support
