#include "platform/process_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/foreground.h"

namespace pimbrel::platform {
namespace {
// Chunks of the first `cap` bytes of a file, read through one small buffer and handed to `take`
// (which returns true to stop early). A buffer sized to the cap would be filled with zeros before
// the read: for a browser's maps (a 4 MiB cap) that wrote 4 MiB, and a glibc arena whose top was
// last grown that far keeps the pages for the program's life (malloc_trim leaves such a top alone).
template <class Take>
bool read_chunks(const std::filesystem::path& p, std::size_t cap, Take take) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  char buf[16 * 1024];
  std::size_t total = 0;
  while (total < cap && in) {
    in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, cap - total)));
    auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    total += got;
    if (take(std::string_view(buf, got))) break;
  }
  return true;
}

std::optional<std::string> read_small(const std::filesystem::path& p, std::size_t cap = 64 * 1024) {
  std::string out;
  if (!read_chunks(p, cap, [&](std::string_view chunk) {
        out.append(chunk);
        return false;
      }))
    return std::nullopt;
  return out;
}

constexpr std::string_view on_request_libraries[] = {"/libQt5Core.so", "/libQt6Core.so", "/libxul.so", "/libcef.so",
                                                     "/icudtl.dat", "/v8_context_snapshot.bin", "/snapshot_blob.bin",
                                                     "/libffmpeg.so"};
}  // namespace

bool is_shell_kind(WindowKind kind) {
  switch (kind) {
    case WindowKind::dock:
    case WindowKind::desktop:
    case WindowKind::notification:
    case WindowKind::menu:
    case WindowKind::tooltip:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint64_t> stat_start_time(std::string_view text) {
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ") " come field 3 (state) onwards; the start time is field 22.
  std::string_view rest = text.substr(close + 1);
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) break;
    std::size_t j = rest.find(' ', i);
    if (j == std::string_view::npos) j = rest.size();
    ++field;
    if (field == 22) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + j, v);
      if (ec != std::errc() || p != rest.data() + j) return std::nullopt;
      return v;
    }
    i = j;
  }
  return std::nullopt;
}

std::string join_cmdline(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string out(raw);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

ProcessInfoCache::ProcessInfoCache(std::filesystem::path proc, std::size_t capacity)
    : proc_(std::move(proc)), capacity_(std::max<std::size_t>(capacity, 1)) {}

bool maps_need_accessibility_switch(std::string_view maps) {
  // Chromium and what is built from it (Electron, CEF) map their ICU data and script snapshot;
  // Gecko is libxul; Qt 5 and 6 their core library.
  for (std::string_view lib : on_request_libraries)
    if (maps.find(lib) != std::string_view::npos) return true;
  return false;
}

std::optional<bool> maps_file_needs_accessibility_switch(const std::filesystem::path& maps, std::size_t cap) {
  // Each chunk is searched with the end of the one before it, long enough that a name cut by the
  // chunk's edge is still found whole.
  std::size_t keep = 0;
  for (std::string_view lib : on_request_libraries) keep = std::max(keep, lib.size() - 1);
  std::string window;
  bool found = false;
  if (!read_chunks(maps, cap, [&](std::string_view chunk) {
        window.append(chunk);
        found = maps_need_accessibility_switch(window);
        if (window.size() > keep) window.erase(0, window.size() - keep);
        return found;
      }))
    return std::nullopt;
  return found;
}

std::optional<ProcessInfo> ProcessInfoCache::lookup(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::filesystem::path dir = proc_ / std::to_string(pid);
  auto stat_text = read_small(dir / "stat", 4096);
  if (!stat_text) return std::nullopt;
  auto start = stat_start_time(*stat_text);
  if (!start) return std::nullopt;
  auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pid == pid; });
  if (hit != entries_.end()) {
    if (hit->start == *start) return hit->info;
    entries_.erase(hit);  // the id belongs to a newer process now
  }
  ProcessInfo info;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    // A replaced executable reads "<path> (deleted)"; the name is still the program's.
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    info.exe = std::move(name);
  }
  if (auto raw = read_small(dir / "cmdline")) info.cmdline = join_cmdline(*raw);
  // Read once per process: a browser maps a few hundred kilobytes' worth of lines.
  if (auto on_request = maps_file_needs_accessibility_switch(dir / "maps")) info.accessible_on_request = *on_request;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) info.uid = static_cast<std::uint32_t>(st.st_uid);
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back({pid, *start, info});
  return info;
}
}  // namespace pimbrel::platform
