#include "input/game_detection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/text.h"
#include "core/threads.h"
#include "input/game_tables.h"
#include "input/privacy_guard.h"
#include "platform/geometry.h"

namespace pimbrel::game_detection {
namespace {
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}
template <class T>
bool listed(const T& table, std::string_view name) {
  return std::find(std::begin(table), std::end(table), name) != std::end(table);
}
template <class T>
std::optional<std::string> looked_up(const T& table, std::string_view name) {
  for (const auto& [file, display] : table)
    if (file == name) return std::string(display);
  return std::nullopt;
}

std::string backslashed_lower(std::string_view path) {
  std::string s = text::ascii_lower(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}
std::string_view file_of(std::string_view lower_path) {
  auto cut = lower_path.find_last_of('\\');
  return cut == std::string_view::npos ? lower_path : lower_path.substr(cut + 1);
}

// The argument naming a Windows program, as a whole path ("C:\Games\x\game.exe").
std::string exe_argument(std::string_view cmdline) {
  std::string lower = text::ascii_lower(cmdline);
  auto at = lower.find(".exe");
  if (at == std::string::npos) return {};
  auto start = lower.rfind(' ', at);
  // A path with spaces: reach back to the drive or the root.
  auto drive = lower.rfind(":\\", at);
  if (drive != std::string::npos && drive > 0 && (start == std::string::npos || drive - 1 < start)) start = drive - 1;
  else start = start == std::string::npos ? 0 : start + 1;
  return std::string(cmdline.substr(start, at + 4 - start));
}

bool stem_token_matches(std::string_view rest) {
  if (rest.empty()) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(rest[0])) return true;
  if ((rest[0] == 'r' || rest[0] == 'v') && rest.size() > 1 && digit(rest[1])) return true;
  if (rest[0] == ' ' || rest[0] == '-' || rest[0] == '.' || rest[0] == '_') return true;
  for (std::string_view w : {"x64", "x86", "lt", "pro", "3d", "m", "view", "viewer"})
    if (rest == w) return true;
  for (std::string_view w : {"lt", "pro"}) {
    if (rest.substr(0, w.size()) != w) continue;
    std::string_view after = rest.substr(w.size());
    if (!after.empty() && (digit(after[0]) || after[0] == ' ' || after[0] == '-' || after[0] == '_')) return true;
  }
  return false;
}

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool pen_recent(std::uint64_t now, std::uint64_t pen, std::uint64_t mouse) {
  if (pen == 0 || now < pen || now - pen > 6000) return false;
  return !(mouse > pen && mouse - pen > 900);
}
}  // namespace

bool is_cad_or_design_app(std::string_view path) {
  std::string lower = backslashed_lower(path);
  std::string_view file = file_of(lower);
  if (listed(tables::cad_exes, file) || listed(tables::cad_linux, file)) return true;
  if (ends_with(file, ".exe")) {
    std::string_view stem = file.substr(0, file.size() - 4);
    for (std::string_view p : tables::cad_prefixes)
      if (stem.substr(0, p.size()) == p) return true;
    for (std::string_view t : tables::cad_tokens)
      if (stem.substr(0, t.size()) == t && stem_token_matches(stem.substr(t.size()))) return true;
  }
  return file == "x2.exe" && has(lower, "\\altium");
}

std::string game_name_from_title(std::string_view file, std::string_view title) {
  std::string_view t = text::trim(title);
  std::size_t n = code_points(t);
  if (n >= 1 && n <= 48) return std::string(t);
  std::string f = text::ascii_lower(file);
  if (ends_with(f, ".exe")) f.resize(f.size() - 4);
  return f;
}

Evaluation evaluate(const platform::ForegroundSnapshot& snap, std::uint32_t own_uid) {
  Evaluation e;
  if (!snap.active || snap.active->id == 0) return e;
  const platform::ForegroundWindow& fg = *snap.active;
  e.window = fg.id;
  e.pid = fg.pid;
  e.dialog = fg.kind == platform::WindowKind::dialog;
  if (fg.pid == 0 || fg.pid == snap.own_pid || platform::is_shell_kind(fg.kind)) return e;
  std::string file = text::ascii_lower(privacy_guard::classify_name(fg.exe, fg.cmdline));
  bool windows = ends_with(file, ".exe");
  // The path the store folders are looked for in: the Windows program's own, else the command.
  std::string path = backslashed_lower(windows ? exe_argument(fg.cmdline) : fg.cmdline);
  if (path.empty()) path = file;
  auto monitor = platform::nearest_monitor(fg.frame, snap.monitors);
  bool full_screen = fg.fullscreen && monitor && platform::covers_monitor(fg.frame, *monitor);
  std::string title = text::ascii_lower(fg.title);

  bool never = file.empty() || listed(tables::never_games, file) || listed(tables::never_games_linux, file) ||
               is_cad_or_design_app(path) || is_cad_or_design_app(file);
  if (!never) {
    bool in_store = std::any_of(std::begin(tables::store_folders), std::end(tables::store_folders),
                                [&](std::string_view f) { return has(path, f); });
    bool side = std::any_of(std::begin(tables::side_words), std::end(tables::side_words),
                            [&](std::string_view w) { return has(file, w); });
    if (auto known = looked_up(tables::known_games, file)) e.game = known;
    else if ((file == "javaw.exe" || file == "java.exe" || file == "java") &&
             (has(title, "minecraft") || has(title, "我的世界")))
      e.game = "Minecraft";
    else if (ends_with(file, "-win64-shipping.exe") || ends_with(file, "-wingdk-shipping.exe") ||
             ends_with(file, "_shipping.exe"))
      e.game = game_name_from_title(file, fg.title);
    // A native program counts only from a store's folder and full screen: many native programs
    // go full screen (players, slides, terminals) without being games.
    else if (!side && (windows ? (in_store || full_screen) : (in_store && full_screen)))
      e.game = game_name_from_title(file, fg.title);
  }
  e.drawing = looked_up(tables::drawing_apps, file);
  e.cad = is_cad_or_design_app(path) || is_cad_or_design_app(file);
  e.needs_admin = e.game && own_uid != 0 && fg.uid && *fg.uid != own_uid;
  return e;
}

OrderedJson game_payload(bool active, const std::optional<std::string>& name, bool needs_admin, bool gpu_eco) {
  OrderedJson j;
  j["active"] = active;
  j["gameName"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
  j["needsAdmin"] = needs_admin;
  j["gpuEco"] = gpu_eco || active;
  return j;
}

OrderedJson tablet_payload(const std::optional<std::string>& source) {
  OrderedJson j;
  j["active"] = source.has_value();
  j["source"] = source ? OrderedJson(*source) : OrderedJson(nullptr);
  return j;
}

namespace {
// How long into a window each re-arm step waits (steps 0 to 4), and the least time between two
// re-arms when the window changes.
constexpr std::uint64_t step_thresholds_ms[5] = {4000, 10000, 20000, 35000, 60000};
constexpr std::uint64_t new_window_gap_ms = 2000;
constexpr std::uint8_t max_rearms = 9;
}  // namespace

bool HookRefreshSchedule::rearm(Entry& e, std::uint64_t now_ms) {
  if (e.rearms < 255) ++e.rearms;
  e.last_rearm = now_ms;
  return true;
}

bool HookRefreshSchedule::schedule(bool on, std::uint32_t pid, unsigned long window, std::uint32_t typing_tick,
                                   bool not_dialog, std::uint64_t now_ms) {
  if (!on || pid == 0 || window == 0) {
    active_ = false;
    return false;
  }
  bool same_process = active_ && last_pid_ == pid;
  active_ = true;
  last_pid_ = pid;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pid == pid; });
  if (it == entries_.end()) {
    if (entries_.size() >= capacity) entries_.pop_front();
    entries_.push_back({.last_rearm = now_ms, .window_start = now_ms, .window = window, .step = 0, .pid = pid,
                        .typing_tick = typing_tick, .confirmed = false, .rearms = 1});
    return true;
  }
  Entry& e = *it;
  if (same_process) {
    if (not_dialog && typing_tick != 0 && typing_tick != e.typing_tick) {
      // Keys typed in this process reached the hook: it works here.
      e.confirmed = true;
      e.typing_tick = typing_tick;
      e.window = window;
      return false;
    }
    e.typing_tick = typing_tick;
    if (e.confirmed || e.rearms > max_rearms) return false;
    if (window == e.window) {
      std::uint64_t in_window = now_ms - e.window_start;
      if (e.step >= 5 || in_window < step_thresholds_ms[e.step]) return false;
      while (e.step < 5 && in_window >= step_thresholds_ms[e.step]) ++e.step;
      return rearm(e, now_ms);
    }
    e.window = window;
    e.window_start = now_ms;
    e.step = 0;
    if (now_ms - e.last_rearm < new_window_gap_ms) return false;
    return rearm(e, now_ms);
  }
  e.typing_tick = typing_tick;
  if (e.confirmed || e.rearms > max_rearms) return false;
  e.window = window;
  e.window_start = now_ms;
  e.step = 0;
  if (now_ms - e.last_rearm < new_window_gap_ms) return false;
  return rearm(e, now_ms);
}

void Detector::refresh_hook(const Evaluation& e) {
  auto& st = *env_.state;
  if (!e.cad) {
    hook_refresh_.schedule(false, 0, 0, 0, true, 0);
    hook_retry_ = false;
    return;
  }
  bool ready = env_.hook_running && env_.hook_running() && st.keyboard_hook_installed_ms.load() != 0;
  hook_retry_ = !ready;
  if (!ready) return;
  std::uint64_t now = env_.now_ms ? env_.now_ms() : input::monotonic_ms();
  if (hook_refresh_.schedule(true, e.pid, e.window, st.last_typing_tick.load(), !e.dialog, now) &&
      !st.input_suspended.load() && env_.rearm_hook)
    env_.rearm_hook();
}

void Detector::broadcast_game() {
  auto& st = *env_.state;
  bool active = st.game_active.load();
  raw_mouse_ = active || st.gpu_eco.load();
  if (env_.emit) env_.emit("zuno-game-active", game_payload(active, game_name_, needs_admin_, st.gpu_eco.load()));
}

void Detector::set_tablet(std::optional<std::string> source) {
  tablet_source_ = std::move(source);
  env_.state->tablet_active.store(tablet_source_.has_value());
  if (env_.emit) env_.emit("zuno-tablet-active", tablet_payload(tablet_source_));
}

void Detector::tick() {
  auto& st = *env_.state;
  ++ticks_;
  if (env_.paused && env_.paused()) {
    if (st.game_active.load() || st.gpu_eco.load()) {
      game_name_.reset();
      needs_admin_ = false;
      st.game_active.store(false);
      st.gpu_eco.store(false);
      broadcast_game();
    }
    raw_mouse_ = false;
    if (st.tablet_active.load()) set_tablet(std::nullopt);
    game_misses_ = tablet_misses_ = 0;
    eco_pending_miss_ = false;
    digitizer_ = false;
    digitizer_ticks_ = 0;
    drawing_before_.reset();
    last_.reset();
    hook_retry_ = false;
    return;
  }
  bool recheck = ticks_ % 5 == 1;
  platform::ForegroundSnapshot snap;
  std::optional<std::uint64_t> count = env_.foreground ? env_.foreground->changes() : std::nullopt;
  if (env_.foreground) snap = env_.foreground->snapshot();
  unsigned long fg = snap.active ? snap.active->id : 0;
  // A notice of the desktop (a new title, another process behind the same window) counts as a
  // new window: the resting thread may not come to a re-check tick for seconds.
  bool noticed = count && *count != evaluated_count_;
  bool evaluated = !last_ || last_->window != fg || recheck || noticed;
  if (count) evaluated_count_ = *count;
  if (evaluated) last_ = evaluate(snap, env_.own_uid);
  const Evaluation& e = *last_;

  bool game_changed = false;
  if (e.game) {
    if (!st.game_active.load() || game_name_ != e.game || needs_admin_ != e.needs_admin) {
      game_name_ = e.game;
      needs_admin_ = e.needs_admin;
      st.game_active.store(true);
      game_changed = true;
    }
    game_misses_ = 0;
  } else if (st.game_active.load() && recheck) {
    if (game_misses_ < 255) ++game_misses_;
    if (game_misses_ >= 4) {
      game_misses_ = 0;
      game_name_.reset();
      needs_admin_ = false;
      st.game_active.store(false);
      game_changed = true;
    }
  }
  if (e.cad) {
    if (!st.gpu_eco.load()) {
      st.gpu_eco.store(true);
      game_changed = true;
    }
    eco_pending_miss_ = false;
  } else if (recheck && st.gpu_eco.load()) {
    if (eco_pending_miss_) {
      eco_pending_miss_ = false;
      st.gpu_eco.store(false);
      game_changed = true;
    } else {
      eco_pending_miss_ = true;
    }
  }
  if (game_changed) broadcast_game();
  if (evaluated || hook_retry_) refresh_hook(e);

  // The tablet: the pen itself, or a drawing program in front with a pen attached.
  if (!e.drawing) {
    digitizer_ = false;
    digitizer_ticks_ = 0;
  } else {
    bool arrived = drawing_before_ != e.drawing;
    if (arrived || ++digitizer_ticks_ >= 75) {
      digitizer_ticks_ = 0;
      auto present = env_.pen_device_present ? env_.pen_device_present() : std::nullopt;
      digitizer_ = present && *present;
    }
  }
  drawing_before_ = e.drawing;
  std::uint64_t now = env_.now_ms ? env_.now_ms() : input::monotonic_ms();
  std::optional<std::string> source;
  if (pen_recent(now, st.last_pen_input_ms.load(), st.last_mouse_input_ms.load())) source = "pen";
  else if (digitizer_ && e.drawing) source = e.drawing;
  if (source) {
    if (!st.tablet_active.load() || tablet_source_ != source) set_tablet(source);
    tablet_misses_ = 0;
  } else if (st.tablet_active.load()) {
    if (tablet_misses_ < 255) ++tablet_misses_;
    if (tablet_misses_ >= 5) {
      tablet_misses_ = 0;
      set_tablet(std::nullopt);
    }
  }
}

bool Detector::resting() const {
  const auto& st = *env_.state;
  if (st.game_active.load() || st.gpu_eco.load() || st.tablet_active.load() || hook_retry_) return false;
  return !last_ || (!last_->game && !last_->cad && !last_->drawing);
}

void run_game_detection(std::stop_token stop, Detector& detector) {
  // The set-up table starts this thread without a name of its own; one here lets `top -H` and
  // the CPU benchmark tell it apart. The first tick runs at once: a game already in front at
  // start is seen without waiting a period.
  threads::name_current("pimbrel-games");
  platform::ForegroundProbe* foreground = detector.foreground();
  std::mutex m;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    // Taken before the tick reads the front: a change while it runs ends the rest.
    std::optional<std::uint64_t> seen = foreground ? foreground->changes() : std::nullopt;
    detector.tick();
    if (detector.resting() && seen) {
      foreground->wait_change(*seen, std::chrono::milliseconds(rest_tick_ms), stop);
    } else {
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, std::chrono::milliseconds(tick_ms), [] { return false; });
    }
  }
}
}  // namespace pimbrel::game_detection
