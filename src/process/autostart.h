// Starting the pet at login. Two registrations, mirrored by the settings fields `autostart` and
// `autostartAdmin`:
// - the user's entry, "$XDG_CONFIG_HOME/autostart/pimbrel.desktop", which the session starts
//   with the user's rights;
// - the elevated start, a system-wide entry "<system>/xdg/autostart/pimbrel-admin.desktop"
//   (its Exec carries "--logon-user <uid>", so only that user's session keeps the pet running)
//   and its record "<system>/tovuna-pet/AutoStartAdmin.xml", both root-owned 0644 and written
//   only by the `--admin-autostart` mode (run through pkexec when the pet is not root). The pet
//   it starts has the user's rights: what it adds is an autostart only an administrator changes.
// `<system>` is $TOVUNA_SYSTEM_CONFIG_DIR, "/etc" by default.
//
// Every change of the mode goes through one lock (apply_autostart_mode and the update
// command's set_run_key_autostart); the sync at each start repairs the mirror. Never on the main
// thread: a change may wait for the password prompt and then up to 20 s for the helper.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "settings/settings.h"

namespace pimbrel::settings { class SettingsFile; }

namespace pimbrel::autostart {
namespace fs = std::filesystem;

// Where the registrations live and who asks; process_env() reads the running process's.
struct Env {
  fs::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
  fs::path system_dir;   // $TOVUNA_SYSTEM_CONFIG_DIR, else /etc
  std::function<Result<std::string>()> exe;  // the running executable
  std::function<bool()> elevated;
  unsigned uid = 0;                          // the user the registrations are for
  std::chrono::milliseconds helper_limit{20000};
  std::string path_var;                      // PATH, searched for pkexec
  // A helper that outlived helper_limit has ended (on a thread of its own).
  std::function<void()> on_late_helper_end;
};
Env process_env();

fs::path user_entry_path(const Env& env);
fs::path admin_entry_path(const Env& env);
fs::path admin_record_path(const Env& env);

// /proc/self/exe; a link ending " (deleted)" counts as unknown.
Result<std::string> running_exe();
// Trimmed, unquoted, resolved through realpath when it exists, then compared byte for byte.
bool same_exe_path(std::string_view a, std::string_view b);
// Whether `exe` and every folder above it are root-owned and not group or other writable; above
// the program's folder and the one over it, a sticky folder (such as /tmp) may be.
bool is_admin_safe_target(const fs::path& exe);

// The user's entry: written for the running executable (enable) or removed.
Result<void> set_run_key_autostart(const Env& env, bool enable);
// The program the user's entry starts, when the entry counts as present.
std::optional<std::string> read_run_value(const Env& env);

struct AdminTaskQuery {
  enum class State { NotFound, Found, AccessDenied, Failed } state = State::NotFound;
  std::optional<std::string> command;  // Found: the record's program, when it reads
  std::string detail;                  // Failed
};
AdminTaskQuery query_admin_autostart_task(const Env& env);
// Need root. The SID names the user; a missing or invalid one: the record's, else the caller's.
Result<void> create_admin_autostart_task(const Env& env, const std::optional<std::string>& sid);
Result<void> delete_admin_autostart_task(const Env& env);
// The absolute pkexec on PATH (empty and relative entries skipped).
std::optional<std::string> find_pkexec(const std::string& path_var);
// Directly when elevated, else through "pkexec <exe> --admin-autostart ...".
Result<void> run_elevated_autostart_helper(const Env& env, bool enable);

struct AdminCommand {
  bool enable = false;
  std::optional<std::string> user_sid;
};
// The `--admin-autostart` mode: 0, 1 (failed, one stderr line) or 2 (not root).
int run_admin_autostart_cli(const AdminCommand& cmd);

// The mode changes and the sync, over the settings store.
class AutostartService {
public:
  struct Hooks {
    std::function<void(const settings::AppSettings&)> sync_tray_menu_checks;
    std::function<void(const settings::AppSettings&)> emit_settings;
  };
  AutostartService(Env env, settings::SettingsFile& store, Hooks hooks);
  ~AutostartService();
  AutostartService(const AutostartService&) = delete;
  AutostartService& operator=(const AutostartService&) = delete;

  const Env& env() const { return env_; }
  // Changes the registration, then the two fields; the stored record after the change, or the
  // first error (the record is still sent to the tray and the pages).
  Result<settings::AppSettings> apply_autostart_mode(bool enable, bool admin);
  // The update command's hook: the user's entry alone, under the same lock.
  Result<void> set_run_key_autostart(bool enable);
  // Brings the two fields in line with what is registered (once per start).
  void sync_autostart_state();

private:
  void store_pair(bool autostart, bool admin, bool always_send);
  Env env_;
  // A helper that outlives its wait reaches the service through this cell, emptied at the end.
  struct Self {
    std::mutex mutex;
    AutostartService* service = nullptr;
  };
  std::shared_ptr<Self> self_ = std::make_shared<Self>();
  settings::SettingsFile& store_;
  Hooks hooks_;
};

// The lock every mode change takes.
std::mutex& autostart_lock();
}  // namespace pimbrel::autostart
