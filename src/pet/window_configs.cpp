#include "pet/window_configs.h"

#include <algorithm>
#include <cassert>

namespace pimbrel::pet {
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

namespace {
using enum Backdrop;
constexpr std::nullopt_t none = std::nullopt;
// The menu's bounds are the ones a manual resize and a remembered size are held to. The menu
// takes drag and drop as its own page events, so the window does not. The studio opens mapped and
// held, so that its first picture is the cat being edited.
const WindowRow rows[] = {
    // label, page, title, size, min, max, backdrop,
    //   decorations, on top, skip taskbar, resizable, shadow, focused, visible, drag and drop,
    //   accelerated canvas, held until drawn, optimising script compilers, first-frame event
    {"main", "index.html", "托芙娜 Tovuna", {420, 440}, none, none, transparent,
     false, true, true, false, false, false, true, true, false, true, false, "tovuna-pet-first-frame"},
    {"menu", "menu.html", "托芙娜", {}, platform::Size{320, 440}, platform::Size{960, 920}, transparent_unless_layered,
     false, true, true, true, false, true, false, false, true, false},
    {"cat-studio", "cat-studio.html", "托芙娜 · 猫咪捏脸工坊", {780, 560}, none, none, transparent_unless_layered,
     false, true, false, false, true, true, true, true, true, true, true, "tovuna-studio-first-frame"},
    {"wardrobe", "wardrobe.html", "托芙娜换装", {}, none, none, transparent_unless_layered,
     false, true, true, false, false, true, false, true, true, false},
    {"live", "obs.html?live=1", "托芙娜直播", {}, none, none, opaque,
     false, false, false, true, false, true, true, true, true, false},
    // Never shown: it exists only while it compresses one clipboard image for the pet.
    {"clipboard-worker", "clipboard-worker.html", "托芙娜", {64, 64}, none, none, opaque,
     false, false, true, false, false, false, false, false, true, false},
};
}  // namespace

std::span<const WindowRow> window_table() { return rows; }

platform::WindowConfig window_config(std::string_view label, bool layered) {
  auto row = std::ranges::find(rows, label, &WindowRow::label);
  assert(row != std::end(rows));
  platform::WindowConfig c;
  c.label = std::string(row->label);
  c.page = std::string(row->page);
  c.title = std::string(row->title);
  c.size_log = row->size_log;
  c.min_size_log = row->min_size_log;
  c.max_size_log = row->max_size_log;
  c.transparent = row->backdrop == transparent || (row->backdrop == transparent_unless_layered && !layered);
  c.decorations = row->decorations;
  c.always_on_top = row->always_on_top;
  c.skip_taskbar = row->skip_taskbar;
  c.resizable = row->resizable;
  c.shadow = row->shadow;
  c.focused = row->focused;
  c.focusable = true;
  c.visible = row->visible;
  c.drag_drop = row->drag_drop;
  c.accelerated_canvas = row->accelerated_canvas;
  c.optimising_jit = row->optimising_jit;
  // The layered renderer draws the pet there; its page window is parked out of sight anyway.
  c.held_until_drawn = row->held_until_drawn && !layered;
  return with_browser_args(std::move(c));
}

std::optional<std::string_view> window_drawn_by(std::string_view event) {
  if (event.empty()) return std::nullopt;
  auto row = std::ranges::find(rows, event, &WindowRow::first_frame_event);
  if (row == std::end(rows) || !row->held_until_drawn) return std::nullopt;
  return row->label;
}

platform::WindowConfig with_browser_args(platform::WindowConfig config) {
  config.browser_args = std::string(webview_browser_args);
  return config;
}
}  // namespace pimbrel::pet
