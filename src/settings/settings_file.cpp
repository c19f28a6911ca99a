#include "settings/settings_file.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "process/profile.h"
#include "settings/settings_rules.h"
#include "settings/settings_watcher.h"

namespace pimbrel::settings {

fs::path settings_path() { return profile::profile_dir() / "settings.json"; }

namespace {
constexpr std::string_view unreadable = "is unreadable";

// A file a user wrote with only the keys they care about is refused for its four required
// keys: say which are missing rather than that it cannot be read.
std::string damage_reason(std::string_view text) {
  Json any = Json::parse(text, nullptr, false);
  if (!any.is_object()) return std::string(unreadable);
  std::vector<std::string_view> missing;
  for (std::string_view key : required_settings_keys)
    if (!any.contains(std::string(key))) missing.push_back(key);
  if (missing.empty()) return std::string(unreadable);
  return fmt::format("lacks the required key{} {} (every settings file holds {}; the other keys may be left out)",
                     missing.size() > 1 ? "s" : "", fmt::join(missing, ", "), fmt::join(required_settings_keys, ", "));
}
}  // namespace

LoadedSettings read_settings_file(const fs::path& path) {
  auto bytes = files::read_capped(path, max_settings_file_bytes);
  if (bytes && !bytes->has_value()) return {default_settings(), FileState::missing};
  if (!bytes || !text::is_valid_utf8(**bytes)) return {default_settings(), FileState::damaged, std::string(unreadable)};
  auto parsed = parse_settings_json(**bytes);
  if (!parsed) return {default_settings(), FileState::damaged, damage_reason(**bytes)};
  return {normalize_on_load(std::move(*parsed)), FileState::loaded};
}

AppSettings load_settings() { return read_settings_file(settings_path()).settings; }

namespace {
using Stamp = ConfigWatcher::Stamp;

// Writes the record; a damaged file is moved aside first, unless that very file (same stamp)
// was already copied aside when it appeared. `state` is what the caller's own read of the file
// found, under the same locks, so the file is not read a second time for the save.
// `read`, when given, is the stamp of the file the caller read: the save replaces only that file.
Result<void> save_over(const fs::path& path, const AppSettings& s, FileState state, const std::optional<Stamp>& already_kept,
                       std::optional<std::optional<Stamp>> read = std::nullopt) {
  if (state == FileState::damaged && !(already_kept && ConfigWatcher::stamp(path) == already_kept))
    files::keep_aside(path, "settings");
  return files::atomic_write(path, settings_to_pretty_text(s), {.over = read});
}

// A copy, not a move: a writer that saves in two steps (truncate, then write) is still writing
// into the file, and its second step must land there and be read as the change it is.
std::optional<fs::path> copy_aside(const fs::path& damaged) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  fs::path aside = damaged;
  aside += fmt::format(".corrupt-{}", secs);
  std::error_code ec;
  for (int n = 1; fs::exists(aside, ec) && n < 100; ++n) {  // several damaged writes in one second
    aside = damaged;
    aside += fmt::format(".corrupt-{}-{}", secs, n);
  }
  if (!fs::copy_file(damaged, aside, fs::copy_options::none, ec)) {
    log::line("settings", fmt::format("could not keep unreadable {} aside: {}", damaged.filename().string(), ec.message()));
    return std::nullopt;
  }
  return aside;
}
}  // namespace

Result<void> save_settings_to(const fs::path& path, const AppSettings& s) {
  return save_over(path, s, read_settings_file(path).state, std::nullopt);
}

Result<void> save_settings(const AppSettings& s) { return save_settings_to(settings_path(), s); }

void persist_settings(const AppSettings& s) {
  if (auto saved = save_settings(s); !saved) log::line("settings", saved.error());
}

SettingsFile::SettingsFile(fs::path path, std::chrono::milliseconds settle) : path_(std::move(path)), settle_(settle) {}

AppSettings SettingsFile::load() {
  std::lock_guard lock(mutex_);
  LoadedSettings read = read_settings_file(path_);
  // The program starts on the defaults; what could not be read is moved out of the way at once
  // (and says so), so no later save can overwrite it.
  if (read.state == FileState::damaged) {
    files::FileLock file_lock(path_);
    if (read_settings_file(path_).state == FileState::damaged) {
      log::line("settings", fmt::format("{} {}: starting on the defaults", path_.filename().string(), read.why));
      files::keep_aside(path_, "settings");
    }
  }
  current_ = read.settings;
  kept_aside_.reset();
  return current_;
}

AppSettings SettingsFile::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<AppSettings> SettingsFile::update(const std::function<void(AppSettings&)>& change, OnSaveFailure on_failure) {
  std::lock_guard lock(mutex_);
  files::FileLock file_lock(path_);
  // An editor does not take the lock: a save of its that lands between this read and the
  // rename is found there, put back, and read again, so the change is made over it.
  AppSettings next;
  Result<void> saved = files::write_over_changes(path_, [&](std::optional<std::optional<Stamp>> read) {
    LoadedSettings on_disk = read_settings_file(path_);
    if (on_disk.state == FileState::damaged) read.reset();  // moved aside before the save: nothing to compare
    next = on_disk.state == FileState::loaded ? std::move(on_disk.settings) : current_;
    change(next);
    return save_over(path_, next, on_disk.state, kept_aside_, read);
  });
  if (saved) kept_aside_.reset();
  if (!saved) {
    if (on_failure == OnSaveFailure::keep_new) current_ = next;
    return fail(fmt::format(fmt::runtime(save_failed_message), saved.error()));
  }
  current_ = next;
  return next;
}

bool SettingsFile::save_over_unreadable() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!fs::exists(path_, ec)) return false;
  files::FileLock file_lock(path_);
  if (read_settings_file(path_).state != FileState::damaged) return false;
  auto saved = save_over(path_, current_, FileState::damaged, kept_aside_);
  if (!saved) {
    log::line("settings", fmt::format("could not write the running settings over unreadable {}: {}",
                                      path_.filename().string(), saved.error()));
    return false;
  }
  log::line("settings", fmt::format("{} was unreadable at quit: the running settings were written over it",
                                    path_.filename().string()));
  kept_aside_.reset();
  return true;
}

SettingsFile::Reloaded SettingsFile::reload(const std::function<bool(AppSettings&)>& fix) {
  std::lock_guard lock(mutex_);
  // Read under the file lock, so a save that `fix` asks for writes over exactly what was read.
  // A missing folder holds no file to lock (and is not created by a reload).
  std::optional<files::FileLock> file_lock;
  if (std::error_code ec; fs::is_directory(path_.parent_path(), ec)) file_lock.emplace(path_);
  LoadedSettings read = read_settings_file(path_);
  if (read.state == FileState::damaged) {
    // Half a write (an editor's first step, a truncated file) must not reset the running pet:
    // memory stays as it is, and the bytes are kept once, before any save can replace them.
    auto stamp = ConfigWatcher::stamp(path_);
    const auto now = std::chrono::steady_clock::now();
    const std::string name = path_.filename().string();
    if (!stamp || stamp != kept_aside_) {
      if (auto aside = copy_aside(path_)) {
        if (read.why == unreadable)
          log::line("settings", fmt::format("unreadable change of {} kept as {}; the running settings stay", name,
                                            aside->filename().string()));
        else
          log::line("settings", fmt::format("the change of {} {}: kept as {}; the running settings stay", name, read.why,
                                            aside->filename().string()));
      }
      kept_aside_ = stamp;
      damaged_since_ = now;
      return {current_, current_, true, settle_};
    }
    // The same damaged file as before. Once it has stayed so, its writer is done with it.
    auto stayed = std::chrono::duration_cast<std::chrono::milliseconds>(now - damaged_since_);
    if (stayed < settle_) return {current_, current_, true, settle_ - stayed};
    if (auto saved = files::atomic_write(path_, settings_to_pretty_text(current_)); saved) {
      log::line("settings", fmt::format("{} stayed unreadable: the running settings were written over it", name));
      kept_aside_.reset();
    } else {
      log::line("settings", fmt::format("could not write the running settings over unreadable {}: {}", name, saved.error()));
    }
    return {current_, current_, true};
  }
  kept_aside_.reset();
  Reloaded r{current_, std::move(read.settings)};
  if (fix && fix(r.new_settings)) {
    if (auto saved = save_over(path_, r.new_settings, read.state, std::nullopt); !saved) log::line("settings", saved.error());
  }
  current_ = r.new_settings;
  return r;
}
}  // namespace pimbrel::settings
