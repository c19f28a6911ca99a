#include "app/app_config.h"

#include <algorithm>

namespace pimbrel::app_config {
const std::string_view webview_browser_args =
    "--autoplay-policy=no-user-gesture-required --disable-background-networking --disable-sync "
    "--disable-extensions --disable-gpu-shader-disk-cache --disable-component-update --disable-default-apps "
    "--disable-domain-reliability --disable-speech-api --disable-print-preview --no-pings "
    "--renderer-process-limit=1 --num-raster-threads=1 --disk-cache-size=1048576 "
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows "
    "--disable-renderer-backgrounding "
    "--disable-features=Translate,BackForwardCache,MediaRouter,OptimizationHints,CalculateNativeWinOcclusion,"
    "SpareRendererForSitePerProcess,SpellCheck,AutofillServerCommunication,AudioServiceOutOfProcess,"
    "GlobalMediaControls,HardwareMediaKeyHandling,MediaSessionService,PictureInPicture,LiveCaption,"
    "HeavyAdIntervention,InterestFeedContentSuggestions,OptimizationTargetPrediction "
    "--js-flags=\"--max-old-space-size=40 --optimize-for-size\"";

bool in_capability(std::string_view label) {
  return std::ranges::find(capability_windows, label) != capability_windows.end();
}

bool window_op_granted(std::string_view op) {
  return std::ranges::find(granted_window_ops, op) != granted_window_ops.end();
}

platform::WindowConfig main_window() {
  platform::WindowConfig c;
  c.label = "main";
  c.page = "index.html";
  c.title = "托芙娜 Tovuna";
  c.size_log = {420, 440};
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.resizable = false;
  c.shadow = false;
  c.focused = false;
  c.focusable = true;
  c.visible = true;
  c.drag_drop = true;
  // The cat is a small canvas redrawn at a few frames a second most of the day: drawn by the CPU
  // each frame costs about half as much as through the GPU path, and the picture is the same.
  c.accelerated_canvas = false;
  return with_browser_args(std::move(c));
}

platform::WindowConfig with_browser_args(platform::WindowConfig config) {
  config.browser_args = std::string(webview_browser_args);
  return config;
}
}  // namespace pimbrel::app_config
