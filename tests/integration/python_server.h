// A Python test server of this folder run as a child: it prints one JSON line (its ports and
// files) and serves until its standard input closes, so a test binary that dies takes it along.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

extern char** environ;

namespace test_support {
struct PythonServer {
  pid_t pid = -1;
  int to_child = -1;
  pimbrel::Json ports;  // not an object when the server did not start
  std::filesystem::path dir;

  // `more`: arguments after the script's --dir.
  PythonServer(const std::string& script, const std::string& name, std::vector<std::string> more = {}) {
    dir = std::filesystem::temp_directory_path() / ("pimbrel-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string path = std::string(PIMBREL_INTEGRATION_DIR) + "/" + script;
    std::string folder = dir.string();
    std::vector<char*> argv = {const_cast<char*>("python3"), path.data(), const_cast<char*>("--dir"), folder.data()};
    for (std::string& a : more) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ports = pimbrel::Json::parse(line, nullptr, false);
  }
  ~PythonServer() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  int port(const char* name) const { return ports[name].get<int>(); }
};
}  // namespace test_support
