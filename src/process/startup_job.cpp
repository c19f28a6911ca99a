#include "process/startup_job.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace pimbrel::startup_job {
namespace {
std::vector<std::pair<int, int>> read_process_table() {
  std::vector<std::pair<int, int>> table;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    table.emplace_back(std::stoi(name), ppid);
  }
  return table;
}

// The processes that left the job. Process-wide like the subreaper setting it qualifies: the
// kernel keeps that one, this list stands beside it.
std::mutex left_mutex;
std::vector<int> left_pids;
}  // namespace

bool join() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

// The kernel keeps the answer: no cell of our own to fall out of step with it.
bool active() {
  int on = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &on, 0, 0, 0) == 0 && on != 0;
}

std::vector<int> descendants_of(int root, const std::vector<std::pair<int, int>>& pid_ppid, const std::vector<int>& left) {
  std::multimap<int, int> children;
  for (auto [pid, ppid] : pid_ppid) children.emplace(ppid, pid);
  std::vector<int> out, queue{root};
  while (!queue.empty()) {
    int p = queue.back();
    queue.pop_back();
    auto [a, b] = children.equal_range(p);
    for (auto it = a; it != b; ++it) {
      if (it->second == root || std::find(left.begin(), left.end(), it->second) != left.end()) continue;
      out.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int> processes() {
  std::vector<int> left;
  {
    std::lock_guard lock(left_mutex);
    left = left_pids;
  }
  return descendants_of(::getpid(), read_process_table(), left);
}

void leave(int pid) {
  std::lock_guard lock(left_mutex);
  left_pids.push_back(pid);
}

void end_processes() {
  for (int pid : processes()) ::kill(pid, SIGTERM);
}

void spawn_child_setup() { ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0); }
}  // namespace pimbrel::startup_job
