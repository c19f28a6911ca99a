// The floor the desktop benches measure the program against: one bare transparent, undecorated,
// always-on-top web view window with the program's engine settings (CPU-drawn canvases,
// hardware-acceleration policy on demand, LP_NUM_THREADS=0, painting on the CPU when there is no GPU
// render node), showing either an empty transparent
// page or a canvas page that redraws its whole canvas N times a second (a timer, then an animation
// frame, as the pet page paces itself). Prints "loaded <ms>" (from exec to the page's load) and
// runs until killed. Not part of the product or the test run.
//
// --page-file PATH loads that HTML file instead (with "FPS" in it replaced by --fps), for comparing a
// variant of the canvas page step by step with the pet page.
//
// --page sound is the empty page with the typing sounds' audio: while the floor holds SIGUSR1 (until
// SIGUSR2) it calls the page --keys times a second from the native side, as the program hands the
// pet page its key events, and each call plays a key-down and a key-up click the way the pet's sound
// engine plays them. The page suspends its audio context 2 s after the last click and closes it after
// 90 s without one, as the pet's does. Prints "sound <state>" whenever the context's state changes.
//
// Usage: pimbrel_floor [--page empty|canvas|sound] [--page-file PATH] [--fps N] [--keys N] [--size WxH]
//                      [--at X,Y] [--accelerated-canvas]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {
const auto started = std::chrono::steady_clock::now();

// Two clicks a key, 60 ms apart, each a 45 ms noise burst at 44.1 kHz through its own gain and stereo
// panner into one output gain.
constexpr const char* sound_js = R"(
const HUSH_MS = 2000, QUIET_MS = 90000;
let ctx = null, master = null, buf = null, hush = 0, quiet = 0;
function clickBuffer(rate) {
  const n = Math.round(0.045 * rate); const b = new AudioBuffer({ numberOfChannels: 1, length: n, sampleRate: rate });
  const d = new Float32Array(n); let seed = 7;
  for (let i = 0; i < n; i += 1) { seed = (seed * 16807) % 2147483647; d[i] = (seed / 1073741823.5 - 1) * Math.exp(-i / 260); }
  b.copyToChannel(d, 0); return b;
}
function play(at, gain) {
  const s = ctx.createBufferSource(); s.buffer = buf; s.playbackRate.value = 0.985 + Math.random() * 0.03;
  const g = ctx.createGain(); g.gain.value = gain; const p = ctx.createStereoPanner(); p.pan.value = 0.1;
  s.connect(g); g.connect(p); p.connect(master); s.start(ctx.currentTime + at);
}
window.key = () => {
  if (!ctx) { ctx = new AudioContext({ latencyHint: 'interactive' }); master = ctx.createGain(); master.connect(ctx.destination); }
  if (ctx.state === 'suspended') ctx.resume();
  buf ??= clickBuffer(44100);
  play(0, 0.58); play(0.06, 0.52);
  clearTimeout(hush); hush = setTimeout(() => { if (ctx) ctx.suspend(); }, HUSH_MS);
  clearTimeout(quiet); quiet = setTimeout(() => { ctx.close(); ctx = null; master = null; }, QUIET_MS);
  return ctx.state;
};
)";

std::string page_html(std::string_view page, double fps) {
  const std::string empty_body = "<!doctype html><html><body style=\"margin:0;background:transparent\">";
  if (page == "sound") return empty_body + "<script>" + sound_js + "</script></body></html>";
  if (page != "canvas") return empty_body + "</body></html>";
  // A full-window canvas redrawn from scratch each frame: an ellipse body, a head, a keyboard band
  // and a gradient, about what a frame of the cat covers.
  std::string js = R"(
const c = document.getElementById('c'); const x = c.getContext('2d');
function size() { c.width = innerWidth * Math.min(devicePixelRatio || 1, 2); c.height = innerHeight * Math.min(devicePixelRatio || 1, 2); }
size(); addEventListener('resize', size);
let frames = 0; const interval = 1000 / FPS;
function draw(ts) {
  frames += 1; document.title = String(frames);
  const w = c.width, h = c.height, k = Math.sin(ts / 700);
  x.setTransform(1, 0, 0, 1, 0, 0); x.clearRect(0, 0, w, h);
  const g = x.createLinearGradient(0, h * 0.3, 0, h * 0.75); g.addColorStop(0, '#3b3b44'); g.addColorStop(1, '#202027');
  x.fillStyle = g; x.beginPath(); x.ellipse(w * 0.47, h * 0.58, w * 0.2, h * 0.17 + k, 0, 0, Math.PI * 2); x.fill();
  x.beginPath(); x.ellipse(w * 0.47, h * 0.33 + k * 2, w * 0.16, h * 0.12, 0, 0, Math.PI * 2); x.fill();
  x.fillStyle = '#e3e5e4'; x.fillRect(w * 0.2, h * 0.76, w * 0.64, h * 0.16);
  x.fillStyle = '#f7c948'; x.beginPath(); x.arc(w * 0.41, h * 0.32, w * 0.02, 0, Math.PI * 2); x.arc(w * 0.53, h * 0.32, w * 0.02, 0, Math.PI * 2); x.fill();
  setTimeout(() => requestAnimationFrame(draw), interval);
}
requestAnimationFrame(draw);
)";
  js.replace(js.find("FPS"), 3, std::to_string(fps));
  return "<!doctype html><html><body style=\"margin:0;background:transparent;overflow:hidden\">"
         "<canvas id=\"c\" style=\"width:100vw;height:100vh;display:block\"></canvas><script>" + js +
         "</script></body></html>";
}

void set_feature(WebKitSettings* settings, std::string_view id, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (id == webkit_feature_get_identifier(f)) webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

// As the program decides it: without a GPU render node the engine paints on the CPU.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

struct Keys {
  WebKitWebView* view = nullptr;
  double per_second = 10;
  guint timer = 0;
  std::string state;
};

void on_key_played(GObject* view, GAsyncResult* result, gpointer p) {
  auto* keys = static_cast<Keys*>(p);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value) return;
  char* text = jsc_value_to_string(value);
  if (text && keys->state != text) {
    keys->state = text;
    std::printf("sound %s\n", text);
    std::fflush(stdout);
  }
  g_free(text);
  g_object_unref(value);
}

gboolean press_key(gpointer p) {
  auto* keys = static_cast<Keys*>(p);
  webkit_web_view_evaluate_javascript(keys->view, "key()", -1, nullptr, nullptr, nullptr, on_key_played, keys);
  return G_SOURCE_CONTINUE;
}

gboolean start_keys(gpointer p) {
  auto* keys = static_cast<Keys*>(p);
  if (!keys->timer && keys->per_second > 0)
    keys->timer = g_timeout_add(static_cast<guint>(1000 / keys->per_second), press_key, keys);
  return G_SOURCE_CONTINUE;
}

gboolean stop_keys(gpointer p) {
  auto* keys = static_cast<Keys*>(p);
  if (keys->timer) g_source_remove(keys->timer);
  keys->timer = 0;
  return G_SOURCE_CONTINUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("loaded %.0f\n", ms);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "0", 0);
  if (!has_gpu_render_node()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  bool accelerated = false;
  std::string page = "empty", page_file;
  double fps = 4, keys_per_second = 10;
  int w = 420, h = 440, x = 0, y = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view(); };
    if (a == "--page") page = next();
    else if (a == "--fps") fps = std::atof(std::string(next()).c_str());
    else if (a == "--keys") keys_per_second = std::atof(std::string(next()).c_str());
    else if (a == "--size") std::sscanf(std::string(next()).c_str(), "%dx%d", &w, &h);
    else if (a == "--at") std::sscanf(std::string(next()).c_str(), "%d,%d", &x, &y);
    else if (a == "--accelerated-canvas") accelerated = true;
    else if (a == "--page-file") page_file = next();
    else {
      std::fprintf(stderr, "usage: pimbrel_floor [--page empty|canvas|sound] [--page-file PATH] [--fps N] [--keys N] "
                           "[--size WxH] [--at X,Y] [--accelerated-canvas]\n");
      return 2;
    }
  }
  if (page != "empty" && page != "canvas" && page != "sound") {
    std::fprintf(stderr, "pimbrel_floor: no page %s (empty, canvas or sound)\n", page.c_str());
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), ("pimbrel floor " + page).c_str());
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
  if (rgba) gtk_widget_set_visual(win, rgba);
  gtk_widget_set_app_paintable(win, TRUE);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_move(GTK_WINDOW(win), x, y);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  if (!accelerated) set_feature(settings, "CanvasUsesAcceleratedDrawing", false);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string html = page_html(page, fps);
  if (!page_file.empty()) {
    std::ifstream in(page_file);
    if (!in) {
      std::fprintf(stderr, "pimbrel_floor: cannot read %s\n", page_file.c_str());
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    html = text.str();
    for (auto at = html.find("FPS"); at != std::string::npos; at = html.find("FPS", at))
      html.replace(at, 3, std::to_string(fps));
  }
  webkit_web_view_load_html(view, html.c_str(), "about:blank");
  Keys keys{view, keys_per_second};
  if (page == "sound") {
    g_unix_signal_add(SIGUSR1, start_keys, &keys);
    g_unix_signal_add(SIGUSR2, stop_keys, &keys);
  }
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
