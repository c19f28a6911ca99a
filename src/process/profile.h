// Facts about the running process that stores and windows ask for: where the profile folder
// lies, whether the pet draws through the layered renderer, store package and elevation.
// None fails; each has a fixed fallback. Any thread.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pimbrel::profile {
// Reads one environment variable; nullopt when unset or not valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> read_env(const char* name);

// TOVUNA_PROFILE_DIR (trimmed, used as is) or $XDG_DATA_HOME (default ~/.local/share) joined
// with "tovuna-pet". Not created here.
std::filesystem::path profile_dir(const EnvReader& env = read_env);

// PIMBREL_WIN7_ULW, then PIMBREL_WIN7_MASK: "1"/"true" on, "0"/"false" off, other values skip
// to the next. Undecided: `uncomposited` answers (asked only then; none: off), whether the display
// has the SHAPE extension and no compositing manager to blend the pet's transparent window.
bool detect_win7_layered_mode(const EnvReader& env = read_env, const std::function<bool()>& uncomposited = {});
// Decides the mode for the process, once: the windowed start asks it after the desktop library
// loads and before the web engine is set up; later calls change nothing.
void settle_win7_layered_mode(const std::function<bool()>& uncomposited);
bool is_win7_layered_mode();  // the settled mode; off where it was never settled (command-line modes)

bool is_store_package();  // no package identity here: false
bool is_store_package_cached();
bool is_process_elevated();  // effective uid 0
}  // namespace pimbrel::profile
