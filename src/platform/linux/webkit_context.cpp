#include "platform/linux/webkit_context.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/log.h"

namespace pimbrel::platform::linux_desktop {
namespace {
// The script engine's switches for its two optimising tiers. A web process reads them when it
// starts; the pet's view is made with them off (see optimising_jit), every other view with them as
// they were.
constexpr const char* script_tier_variables[] = {"JSC_useDFGJIT", "JSC_useFTLJIT"};
// Which switches this program owns: those unset at start, set to the engine's own default then,
// before other threads ran. Flipping a variable that exists replaces one entry in place; adding or
// removing one would rebuild the environment under threads that may be reading it. A value the
// user set is left alone, for every view.
bool script_tier_ours[std::size(script_tier_variables)] = {};

// The web processes' memory limit (MB) that their own pressure handling works against.
constexpr guint memory_limit_mb = 256;
// How often each engine process measures its own size. A measurement walks the whole of
// /proc/self/smaps, some 20-35 ms of CPU for the pet page's process: at the engine's 30 s that
// was nearly all a hibernating cat's web process did, and at five minutes one falling in a
// hibernating minute still doubled that minute's cost. The limits guard against a long day's
// growth, which half an hour of delay does not change (the engine's watch on the system's free
// memory still tells the processes of a shortage).
constexpr double memory_poll_s = 1800.0;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, memory_limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, memory_poll_s);
  return pressure;
}
}  // namespace

WebKitWebContext* make_web_context(const DesktopInit& init) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!init.data_dir.empty()) {
    std::string base = init.data_dir;
    std::string cache = init.data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new(nullptr);
  }
  // Nothing on Linux lets one process trim another's memory on demand, so the web processes
  // give memory back themselves: each polls its own size and, above a threshold of the limit,
  // drops caches (conservative) or also collects and frees what it can (strict). The pet page
  // idles far below these; the thresholds stop a long day's growth. No kill threshold: a
  // killed page would lose the pet.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);  // before the network process starts
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  const std::string& cache = init.webview.cache_model;
  webkit_web_context_set_cache_model(context, cache == "web-browser"        ? WEBKIT_CACHE_MODEL_WEB_BROWSER
                                               : cache == "document-browser" ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                                            : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void reserve_script_tier_switches() {
  for (std::size_t i = 0; i < std::size(script_tier_variables); ++i)
    if (std::getenv(script_tier_variables[i]) == nullptr)
      script_tier_ours[i] = ::setenv(script_tier_variables[i], "true", 1) == 0;
}

void ScriptTierSwitch::flip(const char* value) {
  if (!set_) return;
  for (std::size_t i = 0; i < std::size(script_tier_variables); ++i)
    if (script_tier_ours[i]) ::setenv(script_tier_variables[i], value, 1);
}

void set_engine_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(all) && !found; ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(f)) == identifier) {
      webkit_settings_set_feature_enabled(settings, f, enabled ? TRUE : FALSE);
      found = true;
    }
  }
  webkit_feature_list_unref(all);
  // Once per process, not per window: every web view asks for the same features. Main thread only.
  static bool said = false;
  if (!found && !said) {
    said = true;
    log::line("webview", fmt::format("webkit: this engine has no feature {}", identifier));
  }
}
}  // namespace pimbrel::platform::linux_desktop
