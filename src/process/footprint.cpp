#include "process/footprint.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace pimbrel::footprint {
namespace {
namespace fs = std::filesystem;

// The parent pid from /proc/<pid>/stat: the field after the command name, which itself may
// hold spaces and parentheses, so the last ')' ends it.
std::optional<int> parent_of(const fs::path& dir) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  int ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

std::optional<unsigned long long> pss_of(const fs::path& dir) {
  std::ifstream in(dir / "smaps_rollup");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) != 0) continue;
    char* end = nullptr;
    unsigned long long kib = std::strtoull(line.c_str() + 4, &end, 10);
    if (end == line.c_str() + 4) return std::nullopt;
    return kib;
  }
  return std::nullopt;
}
}  // namespace

std::optional<unsigned long long> tree_pss_kib(const std::string& proc_root, int pid) {
  std::multimap<int, int> children;  // parent -> child
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto ppid = parent_of(entry.path())) children.emplace(*ppid, std::stoi(name));
  }
  auto own = pss_of(fs::path(proc_root) / std::to_string(pid));
  if (!own) return std::nullopt;
  unsigned long long total = *own;
  std::vector<int> queue{pid};
  std::set<int> seen{pid};  // a pid counted once, whatever the parent links say
  while (!queue.empty()) {
    int parent = queue.back();
    queue.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      if (!seen.insert(it->second).second) continue;
      // A process that ended between the scan and the read simply counts nothing.
      total += pss_of(fs::path(proc_root) / std::to_string(it->second)).value_or(0);
      queue.push_back(it->second);
    }
  }
  return total;
}

double tree_memory_mb(const std::string& proc_root, int pid) {
  auto kib = tree_pss_kib(proc_root, pid);
  if (!kib) return 0.0;
  return std::round(static_cast<double>(*kib) / 1024.0 * 10.0) / 10.0;
}
}  // namespace pimbrel::footprint
