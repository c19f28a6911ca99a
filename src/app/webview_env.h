// The web engine's process environment, decided once at start before any web view exists:
// the engine variables the program sets (never overwriting what the user or the parent set,
// except that the extra browser arguments are extended), the folders to create, the inspector
// and remote-debugging switches that are not passed on, and the aims the desktop maps onto the
// engine's settings. decide() is pure over an environment map and a file-system view; apply()
// changes the process environment and must run before any other thread exists.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview_aims.h"

namespace pimbrel::webview_env {
namespace fs = std::filesystem;

// Variables that are set (an empty value counts as set). Values that are not UTF-8 are left
// out of the map by the reader, as if unset.
using Env = std::map<std::string, std::string, std::less<>>;

struct Inputs {
  Env env;
  std::optional<fs::path> exe;  // the executable's path; none: no variable is decided
  bool elevated = false;
  bool layered_mode = false;
  std::string app_id;  // the reverse-domain identifier
};

struct FsView {
  std::function<bool(const fs::path&)> is_regular_file;
};

struct Plan {
  std::map<std::string, std::string> set;  // in name order; applied with overwrite
  std::vector<std::string> unset;
  std::vector<fs::path> create_dirs;  // failures ignored
  std::string data_dir;               // the user data folder in effect ("" for the default)
  platform::WebviewAims aims;
};

inline constexpr const char* browser_folder_var = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr const char* user_data_var = "WEBVIEW2_USER_DATA_FOLDER";
inline constexpr const char* background_var = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
inline constexpr const char* browser_args_var = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* webgl_off_var = "PIMBREL_E2E_WEBGL_OFF";  // tests only: no WebGL in the web views

Plan decide(const Inputs& in, const FsView& fs_view);

// The folder under which per-user engine data lives: the local application-data folder where
// one is named, else the XDG data home.
std::optional<fs::path> local_data_base(const Env& env);

// Extends an argument text by the layered mode's three arguments that it lacks (pure).
std::string with_layered_arguments(std::string_view current);
// Drops the remote-debugging and inspector switches from an argument text (pure).
std::string without_debug_switches(std::string_view current);

Env read_process_env();
FsView real_fs();
void apply(const Plan& plan);
}  // namespace pimbrel::webview_env
