#include "process/profile.h"

#include <atomic>
#include <mutex>

#include <unistd.h>

#include <cstdlib>

#include "core/text.h"

namespace pimbrel::profile {
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string s(value);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::filesystem::path profile_dir(const EnvReader& env) {
  if (auto over = env("TOVUNA_PROFILE_DIR")) {
    auto trimmed = text::trim(*over);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  // $XDG_DATA_HOME stands where the roaming application-data folder would; an unset one
  // means ~/.local/share, and without a home the current folder.
  std::filesystem::path base;
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    base = *xdg;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / "tovuna-pet";
}

bool detect_win7_layered_mode(const EnvReader& env, const std::function<bool()>& uncomposited) {
  for (const char* name : {"PIMBREL_WIN7_ULW", "PIMBREL_WIN7_MASK"}) {
    auto value = env(name);
    if (!value) continue;
    auto t = text::trim(*value);
    if (t == "1" || text::equals_ignore_ascii_case(t, "true")) return true;
    if (t == "0" || text::equals_ignore_ascii_case(t, "false")) return false;
  }
  // Where the version check stands elsewhere: the desktop that cannot blend a transparent window.
  return uncomposited && uncomposited();
}

namespace {
std::atomic<bool> win7_mode{false};
std::once_flag win7_settled;
}  // namespace

void settle_win7_layered_mode(const std::function<bool()>& uncomposited) {
  std::call_once(win7_settled, [&] { win7_mode = detect_win7_layered_mode(read_env, uncomposited); });
}

bool is_win7_layered_mode() { return win7_mode.load(); }

bool is_store_package() { return false; }

bool is_store_package_cached() {
  static const bool cached = is_store_package();
  return cached;
}

bool is_process_elevated() { return ::geteuid() == 0; }
}  // namespace pimbrel::profile
