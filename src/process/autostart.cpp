#include "process/autostart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/log.h"
#include "core/messages.h"
#include "process/autostart_text.h"
#include "settings/settings_file.h"

extern char** environ;

namespace pimbrel::autostart {
namespace {
constexpr std::size_t max_entry_bytes = 64 * 1024;

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

std::string errno_text(int e) { return std::strerror(e); }

// The whole file and errno (0 when it read; ENOENT and friends otherwise).
std::pair<std::string, int> read_small(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return {{}, e};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_entry_bytes) {
      ::close(fd);
      return {{}, EFBIG};
    }
  }
  ::close(fd);
  return {out, 0};
}

Result<void> write_root_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(fmt::format(fmt::runtime(messages::autostart_create_folder), ec.message()));
  ::chmod(target.parent_path().c_str(), 0755);
  auto written = files::atomic_write(target, bytes, {.create_parent = false});
  if (!written) return fail(fmt::format(fmt::runtime(messages::autostart_register), written.error()));
  ::chmod(target.c_str(), 0644);
  return {};
}

std::string exe_folder(const std::string& exe) { return fs::path(exe).parent_path().string(); }

// The record's UserId, when it names a user.
std::optional<std::string> record_sid(const Env& env) {
  auto [bytes, err] = read_small(admin_record_path(env));
  if (err) return std::nullopt;
  auto xml = from_utf16le(bytes);
  if (!xml) return std::nullopt;
  std::size_t at = xml->find("<UserId>");
  std::size_t end = at == std::string::npos ? at : xml->find("</UserId>", at);
  if (end == std::string::npos) return std::nullopt;
  std::string sid = xml->substr(at + 8, end - at - 8);
  if (!is_valid_user_sid(sid)) return std::nullopt;
  return sid;
}

Result<void> exit_status_result(int status) {
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (code == 0) return {};
  if (code == 126) return fail(std::string(messages::autostart_cancelled));
  return fail(fmt::format(fmt::runtime(messages::autostart_helper_exit), code));
}
}  // namespace

std::optional<std::string> find_pkexec(const std::string& path_var) {
  std::string_view rest = path_var;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/pkexec";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
}

std::mutex& autostart_lock() {
  static std::mutex m;
  return m;
}

Env process_env() {
  Env env;
  env.config_home = env_or("XDG_CONFIG_HOME", env_or("HOME", "/") + "/.config");
  env.system_dir = env_or("TOVUNA_SYSTEM_CONFIG_DIR", "/etc");
  env.exe = running_exe;
  env.elevated = [] { return ::geteuid() == 0; };
  env.uid = ::getuid();
  env.path_var = env_or("PATH", "");
  return env;
}

fs::path user_entry_path(const Env& env) { return env.config_home / "autostart" / "pimbrel.desktop"; }
fs::path admin_entry_path(const Env& env) { return env.system_dir / "xdg" / "autostart" / "pimbrel-admin.desktop"; }
fs::path admin_record_path(const Env& env) { return env.system_dir / "tovuna-pet" / "AutoStartAdmin.xml"; }

Result<std::string> running_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string s = exe.string();
  if (ec || s.empty()) return fail(std::string(messages::autostart_exe_unknown));
  // A file replaced while it runs (an upgrade renames the new one over it) reads as
  // "<path> (deleted)": the path names the program again once a program file lies there.
  constexpr std::string_view replaced = " (deleted)";
  if (s.ends_with(replaced)) {
    s.resize(s.size() - replaced.size());
    if (!fs::is_regular_file(s, ec) || ::access(s.c_str(), X_OK) != 0) return fail(std::string(messages::autostart_exe_unknown));
  }
  return s;
}

bool same_exe_path(std::string_view a, std::string_view b) {
  auto resolved = [](std::string_view p) {
    std::string n = normalize_exe_path(p);
    char buf[PATH_MAX];
    if (::realpath(n.c_str(), buf)) return std::string(buf);
    return n;
  };
  return resolved(a) == resolved(b);
}

bool is_admin_safe_target(const fs::path& exe) {
  if (!exe.is_absolute()) return false;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The program, its folder and the folder above (which holds lib/) must be written by root alone.
  // Higher up a folder others may write is fine with the sticky bit (/tmp): there no one but root
  // can rename or remove the root-owned folder below it.
  fs::path p = exe;
  for (int depth = 0;; ++depth) {
    if (::stat(p.c_str(), &st) != 0) return false;
    const bool others_write = st.st_mode & (S_IWGRP | S_IWOTH);
    if (st.st_uid != 0 || (others_write && (depth <= 2 || !(st.st_mode & S_ISVTX)))) return false;
    if (p == p.root_path()) return true;
    p = p.parent_path();
  }
}

Result<void> set_run_key_autostart(const Env& env, bool enable) {
  fs::path entry = user_entry_path(env);
  if (!enable) {
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec) return fail(fmt::format(fmt::runtime(messages::autostart_entry_failed), ec.message()));
    return {};
  }
  auto exe = env.exe();
  if (!exe) return fail(exe.error());
  std::string text = build_desktop_entry({.exe = *exe});
  auto written = files::atomic_write(entry, text);
  if (!written) return fail(fmt::format(fmt::runtime(messages::autostart_entry_failed), written.error()));
  return {};
}

std::optional<std::string> read_run_value(const Env& env) {
  auto [text, err] = read_small(user_entry_path(env));
  if (err) return std::nullopt;
  return read_desktop_entry_program(text);
}

AdminTaskQuery query_admin_autostart_task(const Env& env) {
  auto [bytes, err] = read_small(admin_record_path(env));
  using S = AdminTaskQuery::State;
  if (err == ENOENT || err == ENOTDIR) return {S::NotFound, std::nullopt, {}};
  if (err == EACCES || err == EPERM) return {S::AccessDenied, std::nullopt, {}};
  if (err) return {S::Failed, std::nullopt, errno_text(err)};
  auto xml = from_utf16le(bytes);
  if (!xml) return {S::Found, std::nullopt, {}};
  return {S::Found, read_task_command(*xml), {}};
}

Result<void> create_admin_autostart_task(const Env& env, const std::optional<std::string>& sid) {
  auto exe = env.exe();
  if (!exe) return fail(exe.error());
  if (!is_admin_safe_target(*exe)) return fail(fmt::format(fmt::runtime(messages::autostart_unsafe_target), *exe));
  std::optional<std::string> user;
  if (sid && is_valid_user_sid(*sid)) user = std::string(text::trim(*sid));
  if (!user) user = record_sid(env);
  if (!user) user = sid_for_uid(env.uid);
  auto uid = uid_from_sid(*user);
  if (!uid) return fail(std::string(messages::autostart_no_user));
  std::string xml = build_task_xml(*user, task_command_text(*exe), exe_folder(*exe));
  if (auto r = write_root_file(admin_record_path(env), to_utf16le_with_bom(xml)); !r) return r;
  DesktopEntryText entry{.exe = *exe, .exe_args = {"--logon-user", std::to_string(*uid)}};
  return write_root_file(admin_entry_path(env), build_desktop_entry(entry));
}

Result<void> delete_admin_autostart_task(const Env& env) {
  fs::path record = admin_record_path(env);
  struct stat st {};
  if (::stat(record.parent_path().c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
    return fail(fmt::format(fmt::runtime(messages::autostart_get_folder), errno_text(errno)));
  for (const fs::path& p : {admin_entry_path(env), record}) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
      return fail(fmt::format(fmt::runtime(messages::autostart_delete), errno_text(errno)));
  }
  ::rmdir(record.parent_path().c_str());  // stays when it holds anything else
  return {};
}

Result<void> run_elevated_autostart_helper(const Env& env, bool enable) {
  if (env.elevated()) return enable ? create_admin_autostart_task(env, std::nullopt) : delete_admin_autostart_task(env);
  auto exe = env.exe();
  if (!exe) return fail(exe.error());
  auto pkexec = find_pkexec(env.path_var);
  if (!pkexec) return fail(fmt::format(fmt::runtime(messages::autostart_helper_launch), ENOENT));
  std::vector<std::string> args{*pkexec, *exe, "--admin-autostart", enable ? "enable" : "disable"};
  if (enable) {
    args.push_back("--user-sid");
    args.push_back(sid_for_uid(env.uid));
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, pkexec->c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return fail(fmt::format(fmt::runtime(messages::autostart_helper_launch), spawned));
  auto deadline = std::chrono::steady_clock::now() + env.helper_limit;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_status_result(status);
    if (done < 0 && errno != EINTR) return fail(fmt::format(fmt::runtime(messages::autostart_helper_exit), 255));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The helper may still do its work: wait for it elsewhere, then let the caller re-derive.
  std::thread([pid, late = env.on_late_helper_end] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    if (late) late();
  }).detach();
  return fail(std::string(messages::autostart_helper_timeout));
}

int run_admin_autostart_cli(const AdminCommand& cmd) {
  Env env = process_env();
  if (!env.elevated()) {
    std::fprintf(stderr, "%s\n", std::string(messages::admin_autostart_not_root).c_str());
    return 2;
  }
  // pkexec names the user who asked: a SID for anyone else counts for nothing.
  std::optional<std::string> sid = cmd.user_sid;
  if (const char* asker = std::getenv("PKEXEC_UID"); asker && *asker) {
    std::string own = fmt::format("S-1-22-1-{}", asker);
    if (!sid || text::trim(*sid) != own) sid = own;
    if (auto uid = uid_from_sid(own)) env.uid = *uid;
  }
  Result<void> r = cmd.enable ? create_admin_autostart_task(env, sid) : delete_admin_autostart_task(env);
  if (!r) {
    std::fprintf(stderr, "%s\n", fmt::format(fmt::runtime(messages::admin_autostart_failed), r.error()).c_str());
    return 1;
  }
  return 0;
}

// ---- the service ---------------------------------------------------------------------------

AutostartService::AutostartService(Env env, settings::SettingsFile& store, Hooks hooks)
    : env_(std::move(env)), store_(store), hooks_(std::move(hooks)) {
  self_->service = this;
  if (!env_.on_late_helper_end)
    env_.on_late_helper_end = [self = self_] {
      std::lock_guard lock(self->mutex);
      if (self->service) self->service->sync_autostart_state();
    };
}

AutostartService::~AutostartService() {
  std::lock_guard lock(self_->mutex);
  self_->service = nullptr;
}

void AutostartService::store_pair(bool autostart, bool admin, bool always_send) {
  settings::AppSettings before = store_.current();
  settings::AppSettings now = before;
  if (before.autostart != autostart || before.autostart_admin != admin) {
    auto saved = store_.update([&](settings::AppSettings& s) {
      s.autostart = autostart;
      s.autostart_admin = admin;
    });
    if (!saved) log::line("autostart", saved.error());
    now = store_.current();
  } else if (!always_send) {
    return;
  }
  if (hooks_.sync_tray_menu_checks) hooks_.sync_tray_menu_checks(now);
  if (hooks_.emit_settings) hooks_.emit_settings(now);
}

Result<settings::AppSettings> AutostartService::apply_autostart_mode(bool enable, bool admin) {
  std::lock_guard lock(autostart_lock());
  using S = AdminTaskQuery::State;
  auto remove_task_if_any = [this]() -> Result<void> {
    S st = query_admin_autostart_task(env_).state;
    if (st == S::Found || st == S::AccessDenied) return run_elevated_autostart_helper(env_, false);
    return {};
  };
  Result<void> changed;
  bool out_on = false, out_admin = false;
  if (!enable) {
    changed = remove_task_if_any();
    if (changed) changed = autostart::set_run_key_autostart(env_, false);
  } else if (admin) {
    changed = run_elevated_autostart_helper(env_, true);
    if (changed) (void)autostart::set_run_key_autostart(env_, false);
    out_on = out_admin = true;
  } else {
    changed = remove_task_if_any();
    if (changed) changed = autostart::set_run_key_autostart(env_, true);
    out_on = true;
  }
  if (changed) {
    store_pair(out_on, out_admin, true);
    return store_.current();
  }
  log::line("autostart", changed.error());
  // Work done before the failure stays; the record follows what is registered now.
  AdminTaskQuery q = query_admin_autostart_task(env_);
  bool run = read_run_value(env_).has_value();
  settings::AppSettings s = store_.current();
  if (q.state == S::Found) store_pair(true, true, true);
  else if (q.state == S::NotFound) store_pair(run, false, true);
  else store_pair(s.autostart, s.autostart_admin && s.autostart, true);
  return fail(changed.error());
}

Result<void> AutostartService::set_run_key_autostart(bool enable) {
  std::lock_guard lock(autostart_lock());
  auto r = autostart::set_run_key_autostart(env_, enable);
  if (!r) log::line("autostart", r.error());
  return r;
}

void AutostartService::sync_autostart_state() {
  auto exe = env_.exe();
  if (!exe) return;
  bool elevated = env_.elevated();
  std::optional<std::string> run = read_run_value(env_);
  AdminTaskQuery q = query_admin_autostart_task(env_);
  settings::AppSettings stored = store_.current();
  // An entry for another copy is re-pointed here only when the program it names is gone.
  auto gone = [](const std::string& p) {
    std::error_code ec;
    return !fs::exists(normalize_exe_path(p), ec);
  };
  bool on = false, admin = false;
  using S = AdminTaskQuery::State;
  switch (q.state) {
    case S::Found:
      on = admin = true;
      if (run) (void)autostart::set_run_key_autostart(env_, false);
      if (elevated && (!q.command || (!same_exe_path(*q.command, *exe) && gone(*q.command))))
        (void)create_admin_autostart_task(env_, std::nullopt);
      break;
    case S::NotFound:
      on = run.has_value();
      if (run && !same_exe_path(*run, *exe) && gone(*run)) (void)autostart::set_run_key_autostart(env_, true);
      break;
    case S::AccessDenied:
    case S::Failed:
      on = stored.autostart;
      admin = stored.autostart_admin && stored.autostart;
      if (stored.autostart && !stored.autostart_admin && run && !same_exe_path(*run, *exe) && gone(*run))
        (void)autostart::set_run_key_autostart(env_, true);
      break;
  }
  store_pair(on, admin, false);
}
}  // namespace pimbrel::autostart
