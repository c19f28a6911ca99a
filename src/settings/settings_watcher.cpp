#include "settings/settings_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/threads.h"

namespace pimbrel::settings {
namespace {
constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Writers that replace a file in several steps (an editor's write, truncate, write) finish
// within a few milliseconds; looking once they are done gives one reload for the burst.
constexpr int settle_ms = 25;
}  // namespace

ConfigWatcher::ConfigWatcher() {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // -1: the period alone notices changes
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ConfigWatcher::~ConfigWatcher() {
  stop();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ConfigWatcher::add(std::filesystem::path file, std::string_view group, std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  auto first = stamp(file);
  entries_.push_back({std::move(file), std::string(group), std::move(on_change), first});
  // A thread asleep on the folders it knows watches the new file's folder too.
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

void ConfigWatcher::look_again(const std::filesystem::path& file, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  auto e = std::ranges::find_if(entries_, [&](const Entry& x) { return x.file == file; });
  if (e == entries_.end()) return;
  e->again = std::chrono::steady_clock::now() + after;
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

int ConfigWatcher::until_next_look() {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& e : entries_)
    if (e.again && (!next || *e.again < *next)) next = e.again;
  if (!next) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

void ConfigWatcher::start() {
  if (thread_.joinable()) return;
  thread_ = threads::start_named("pimbrel-config-watch", [this](std::stop_token st) { run(st); });
}

void ConfigWatcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  thread_.join();
}

bool ConfigWatcher::watch_folders() {
  if (inotify_fd_ < 0) return false;
  std::lock_guard lock(mutex_);
  bool all = true;
  for (const auto& e : entries_) {
    auto folder = e.file.parent_path();
    if (folder.empty()) folder = ".";
    bool known = std::ranges::any_of(folders_, [&](const auto& f) { return f.first == folder; });
    if (known) continue;
    int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), folder_events);
    if (wd >= 0) folders_.emplace_back(folder, wd);
    else all = false;
  }
  return all;
}

std::vector<std::function<void()>> ConfigWatcher::collect_changes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> groups;
  std::vector<std::function<void()>> calls;
  const auto moment = std::chrono::steady_clock::now();
  for (auto& e : entries_) {
    auto now = stamp(e.file);
    bool due = e.again && *e.again <= moment;
    if (now == e.last && !due) continue;
    if (due) e.again.reset();
    e.last = now;
    if (!e.group.empty()) {
      if (std::ranges::find(groups, e.group) != groups.end()) continue;
      groups.push_back(e.group);
      auto head = std::ranges::find_if(entries_, [&](const Entry& x) { return x.group == e.group && x.on_change; });
      if (head != entries_.end()) calls.push_back(head->on_change);
    } else if (e.on_change) {
      calls.push_back(e.on_change);
    }
  }
  return calls;
}

void ConfigWatcher::run(std::stop_token st) {
  alignas(inotify_event) char buf[4096];
  while (!st.stop_requested()) {
    // With every folder watched, inotify tells of each change: no wake-up until one comes.
    bool watched = watch_folders();
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int timeout = watched && wake_fd_ >= 0 ? -1 : static_cast<int>(period.count());
    if (int look = until_next_look(); look >= 0 && (timeout < 0 || look < timeout)) timeout = look;
    int n = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, timeout);
    if (st.stop_requested()) break;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    if (n > 0 && (fds[1].revents & POLLIN)) {
      ::poll(nullptr, 0, settle_ms);
      for (;;) {
        ssize_t got = ::read(inotify_fd_, buf, sizeof buf);
        if (got <= 0) break;
        for (char* p = buf; p < buf + got;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          if (ev->mask & IN_IGNORED) {  // the folder went away: watch it again when it is back
            std::lock_guard lock(mutex_);
            std::erase_if(folders_, [&](const auto& f) { return f.second == ev->wd; });
          } else if (ev->mask & IN_MOVE_SELF) {
            // The watch follows the moved folder, no longer the path: watch the path afresh
            // (until a folder is there again, the period looks at the files).
            ::inotify_rm_watch(inotify_fd_, ev->wd);
            std::lock_guard lock(mutex_);
            std::erase_if(folders_, [&](const auto& f) { return f.second == ev->wd; });
          }
          p += sizeof(inotify_event) + ev->len;
        }
      }
    }
    for (auto& call : collect_changes()) call();
  }
}
}  // namespace pimbrel::settings
