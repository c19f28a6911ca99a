// Notices changes of the configuration files made outside the running code (another process,
// an agent tool, an editor, the program's own saves) and runs a callback for each, on the
// watcher's own thread. The settings register settings.json; the cat store adds cats.json to
// the same group, so a change of either reloads the settings once:
//
//   watcher.add(settings_path(), settings_reload_group, [&] { service.reload_from_disk(); });
//   watcher.add(cats_json_path(), settings_reload_group, [&] { service.reload_from_disk(); });
//
// A file counts as changed when its modification time, inode or size differs from the last
// reading, or when it appeared or vanished. inotify on the files' folders wakes the thread at
// once, and while every folder is watched the thread sleeps until it does; otherwise (a folder
// that does not exist yet cannot be watched, and inotify may be unavailable) the files are looked
// at every `period`.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"

namespace pimbrel::settings {

inline constexpr std::string_view settings_reload_group = "settings";

class ConfigWatcher {
public:
  static constexpr std::chrono::milliseconds period{400};

  ConfigWatcher();
  ~ConfigWatcher();  // stops and joins the thread
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  // Any thread, before or after start(). The first reading of the file is taken now, so a
  // change made before this call runs nothing. Files of one group that change together run
  // the callback of the group's first file once.
  void add(std::filesystem::path file, std::string_view group, std::function<void()> on_change);
  // Any thread: runs the callback of the file's group once more `after` from now, changed or
  // not (a file that stayed as it was is looked at again). A later call replaces an earlier one.
  void look_again(const std::filesystem::path& file, std::chrono::milliseconds after);
  void start();
  void stop();

  using Stamp = files::Stamp;
  static std::optional<Stamp> stamp(const std::filesystem::path& file) { return files::stamp_of(file); }

private:
  struct Entry {
    std::filesystem::path file;
    std::string group;
    std::function<void()> on_change;
    std::optional<Stamp> last;
    std::optional<std::chrono::steady_clock::time_point> again;  // look_again's moment
  };
  void run(std::stop_token st);
  // Watches the folders not watched yet; true when every entry's folder is watched.
  bool watch_folders();
  std::vector<std::function<void()>> collect_changes();
  // Milliseconds until the nearest look_again (-1: none).
  int until_next_look();

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::filesystem::path, int>> folders_;  // watched folder, descriptor
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::jthread thread_;
};
}  // namespace pimbrel::settings
