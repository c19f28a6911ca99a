// What /proc says about a process: the file name of its executable, its arguments, its owner.
// Lookups are cached per process; the key is the process id plus its start time, so a process id
// the system hands out again after its first owner ended never returns the old owner's names.
// One cache belongs to one thread (the foreground reader's).
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::platform {

struct ProcessInfo {
  std::string exe;       // file name of /proc/<pid>/exe ("" when unreadable, e.g. another user's)
  std::string cmdline;   // arguments joined by single spaces
  std::optional<std::uint32_t> uid;
  // Built on a toolkit that shows its fields on the accessibility bus only while the bus's switch
  // is on (a web engine, Electron, Qt), read from the libraries it has mapped.
  bool accessible_on_request = false;
};

// Whether /proc/<pid>/maps text names a library of such a toolkit.
bool maps_need_accessibility_switch(std::string_view maps);
// The same read from a maps file's first `cap` bytes, a small buffer at a time; nullopt when
// the file cannot be opened.
std::optional<bool> maps_file_needs_accessibility_switch(const std::filesystem::path& maps,
                                                         std::size_t cap = 4u << 20);

// The start time (clock ticks since boot, field 22) from the text of /proc/<pid>/stat. The
// command name in field 2 may hold spaces and parentheses: fields are counted after its last ')'.
std::optional<std::uint64_t> stat_start_time(std::string_view stat_text);
// /proc/<pid>/cmdline's NUL-separated arguments joined by single spaces (trailing NULs dropped).
std::string join_cmdline(std::string_view raw);

class ProcessInfoCache {
public:
  explicit ProcessInfoCache(std::filesystem::path proc = "/proc", std::size_t capacity = 32);
  std::optional<ProcessInfo> lookup(std::uint32_t pid);  // nullopt: no such process
private:
  struct Entry {
    std::uint32_t pid;
    std::uint64_t start;
    ProcessInfo info;
  };
  std::filesystem::path proc_;
  std::size_t capacity_;
  std::deque<Entry> entries_;  // oldest first
};
}  // namespace pimbrel::platform
