#include "app/webview_env.h"

#include <array>
#include <cstdlib>
#include <sstream>

#include "core/text.h"

extern char** environ;

namespace pimbrel::webview_env {
namespace {
constexpr std::array layered_args{"--autoplay-policy=no-user-gesture-required", "--disable-backgrounding-occluded-windows",
                                  "--disable-renderer-backgrounding"};

// Inspector servers the engine opens when these are in its environment: a parent process must
// not be able to open our pages to a debugger by setting them.
constexpr std::array debug_vars{"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"};

bool is_debug_switch(std::string_view word) {
  return word.starts_with("--remote-debugging") || word.starts_with("--auto-open-devtools") ||
         word.starts_with("--inspector");
}

std::optional<std::string> get(const Env& env, std::string_view name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<fs::path> local_data_base(const Env& env) {
  if (auto v = get(env, "LOCALAPPDATA")) return fs::path(*v);
  if (auto v = get(env, "XDG_DATA_HOME"); v && !v->empty()) return fs::path(*v);
  if (auto v = get(env, "HOME"); v && !v->empty()) return fs::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::string with_layered_arguments(std::string_view current) {
  std::string out(text::trim(current));
  for (std::string_view arg : layered_args) {
    if (out.find(arg) != std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

std::string without_debug_switches(std::string_view current) {
  std::istringstream words{std::string(current)};
  std::string word, out;
  bool dropped = false;
  while (words >> word) {
    if (is_debug_switch(word)) {
      dropped = true;
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return dropped ? out : std::string(current);
}

Plan decide(const Inputs& in, const FsView& fs_view) {
  Plan plan;
  Env env = in.env;
  auto set = [&](const std::string& name, const std::string& value) {
    plan.set[name] = value;
    env[name] = value;
  };

  for (const char* var : debug_vars)
    if (env.contains(var)) {
      plan.unset.emplace_back(var);
      env.erase(var);
    }
  if (auto args = get(env, browser_args_var)) {
    std::string clean = without_debug_switches(*args);
    if (clean != *args) set(browser_args_var, clean);
  }

  if (in.exe && in.exe->has_parent_path()) {
    fs::path folder = in.exe->parent_path();
    bool fixed_chosen = false;
    if (!env.contains(browser_folder_var)) {
      for (const char* name : {"WebView2Runtime", "WebView2"}) {
        fs::path runtime = folder / name;
        if (fs_view.is_regular_file(runtime / "msedgewebview2.exe")) {
          set(browser_folder_var, runtime.string());
          if (!env.contains(user_data_var)) {
            auto base = local_data_base(env);
            fs::path data = base ? *base / "Pimbrel" / "EBWebView-Win7" : folder / "WebView2Data";
            plan.create_dirs.push_back(data);
            set(user_data_var, data.string());
            fixed_chosen = true;
          }
          break;
        }
      }
    }
    if (!fixed_chosen && in.elevated && !env.contains(user_data_var)) {
      auto base = local_data_base(env);
      fs::path data = base ? *base / in.app_id / "EBWebView-Admin" : folder / "WebView2Data-Admin";
      plan.create_dirs.push_back(data);
      set(user_data_var, data.string());
    }
    if (in.layered_mode) {
      if (!env.contains(background_var)) set(background_var, "FF18191E");
      set(browser_args_var, with_layered_arguments(get(env, browser_args_var).value_or("")));
    }
  }

  if (auto data = get(env, user_data_var)) plan.data_dir = *data;
  if (auto args = get(env, browser_args_var)) {
    plan.aims.media_without_gesture = args->find(layered_args[0]) != std::string::npos;
    plan.aims.keep_running_in_background = args->find(layered_args[1]) != std::string::npos ||
                                           args->find(layered_args[2]) != std::string::npos;
  }
  if (auto bg = get(env, background_var)) {
    std::string_view hex = text::trim(*bg);
    if (hex.size() == 8) {
      std::uint32_t value = 0;
      bool ok = true;
      for (char c : hex) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) ok = false;
        value = value * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
      }
      if (ok) plan.aims.default_background_argb = value;
    }
  }
  // The end-to-end suite's switch for the pet page's 2D fallback: the web views get no WebGL.
  if (env.contains(webgl_off_var)) plan.aims.webgl = false;
  return plan;
}

Env read_process_env() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = kv.substr(eq + 1);
    if (!text::is_valid_utf8(value)) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(value));
  }
  return env;
}

FsView real_fs() {
  return {[](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  }};
}

void apply(const Plan& plan) {
  for (const auto& name : plan.unset) ::unsetenv(name.c_str());
  for (const auto& [name, value] : plan.set) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& dir : plan.create_dirs) {
    std::error_code ec;
    fs::create_directories(dir, ec);
  }
}
}  // namespace pimbrel::webview_env
