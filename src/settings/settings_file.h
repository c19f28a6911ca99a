// settings.json: reading it (a missing or unreadable file gives the defaults, silently),
// writing it (indented form, atomic and durable), and the store that keeps the program's copy
// in step with the disk. The agent tool process (--mcp) writes the file too, so every
// load-modify-save holds the store's mutex and an advisory lock on "settings.json.lock".
// Any thread.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/settings.h"
#include "settings/settings_watcher.h"

namespace pimbrel::settings {
namespace fs = std::filesystem;

inline constexpr std::size_t max_settings_file_bytes = 1u << 20;
// How long a settings.json that does not read must stay as it is before the running record is
// written over it: a writer that saves in steps (an editor's truncate, then write) is done long
// before. A copy of it is kept aside at once.
inline constexpr std::chrono::milliseconds damaged_settle{5000};
// The reply of a command whose record could not be written ({} is the system's detail).
inline constexpr std::string_view save_failed_message = "设置保存失败：{}";

// The profile folder joined with "settings.json".
fs::path settings_path();

enum class FileState { loaded, missing, damaged };
struct LoadedSettings {
  AppSettings settings;  // normalised (load sequence), or the defaults
  FileState state = FileState::missing;
  // Why a damaged file did not read, for the log: "lacks the required keys alwaysOnTop, …" when
  // it is a JSON object without them (the other keys may be left out), else "is unreadable".
  std::string why;
};
LoadedSettings read_settings_file(const fs::path& path);

// The file's record, normalised, or the defaults. Never fails, never writes, never caches:
// the command-line modes call it to learn mcpEnabled and mcpPort.
AppSettings load_settings();

// Writes the indented form through the atomic helper. A file that exists but does not read
// is first kept aside as "settings.json.corrupt-<unix seconds>", so it is never overwritten.
// No lock of its own: callers hold the store's.
Result<void> save_settings_to(const fs::path& path, const AppSettings& s);
Result<void> save_settings(const AppSettings& s);
// save_settings for callers that go on either way; a failure is logged, not returned.
void persist_settings(const AppSettings& s);

// What memory holds when a save fails: the old record (the default), or the changed one
// (for a change that is already live in the running program).
enum class OnSaveFailure { keep_old, keep_new };

class SettingsFile {
public:
  explicit SettingsFile(fs::path path, std::chrono::milliseconds settle = damaged_settle);  // no I/O here
  const fs::path& path() const { return path_; }

  // Reads the file into memory (start-up). A file that does not read gives the defaults and is
  // moved aside at once as "settings.json.corrupt-<unix seconds>", with one log line.
  AppSettings load();
  AppSettings current() const;  // a copy, taken under the lock

  // Read, change and save as one step under the mutex and the file lock. The base is the
  // file's record when it reads (another process may have written it), else the copy in
  // memory. Memory follows the disk, except as `on_failure` says. Returns the saved record,
  // or the save's error.
  Result<AppSettings> update(const std::function<void(AppSettings&)>& change,
                             OnSaveFailure on_failure = OnSaveFailure::keep_old);

  struct Reloaded {
    AppSettings old_settings;
    AppSettings new_settings;
    bool unreadable = false;  // the file did not read: the held record stayed (both fields)
    // A file that did not read and was not written over yet: reload again after this long.
    std::optional<std::chrono::milliseconds> look_again;
  };
  // Reads the file again and puts its record in place of the one held. `fix` may change the
  // fresh record; when it returns true the changed record is saved (its error logged). A file
  // that exists but does not read changes nothing in memory: a copy of it is kept as
  // "settings.json.corrupt-<unix seconds>" at once (one log line), and the next save replaces
  // it without a second copy. A missing file reads as the defaults. Once that same damaged file
  // has stayed as it is for the settle time, the running record is written over it (one log
  // line), so the next start finds the settings.
  Reloaded reload(const std::function<bool(AppSettings&)>& fix = nullptr);
  // At quit: a settings.json that does not read gets the running record (its bytes kept aside
  // first, unless that was done). True when it wrote.
  bool save_over_unreadable();

private:
  mutable std::mutex mutex_;
  fs::path path_;
  AppSettings current_;
  // The damaged file whose copy is already kept aside (its metadata), until a save replaces it,
  // and since when it has stayed so.
  std::optional<ConfigWatcher::Stamp> kept_aside_;
  std::chrono::steady_clock::time_point damaged_since_{};
  const std::chrono::milliseconds settle_;
};
}  // namespace pimbrel::settings
