#include "input/dispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/keymap.h"

namespace pimbrel::input_dispatcher {
using input::HookKind;
using input::HookMessage;

Json key_down_event(std::uint32_t vk, std::uint32_t scan, bool repeat) {
  return Json{{"kind", "keyDown"}, {"vk", vk}, {"scan", scan}, {"repeat", repeat}};
}
Json key_up_event(std::uint32_t vk, std::uint32_t scan) { return Json{{"kind", "keyUp"}, {"vk", vk}, {"scan", scan}}; }
Json button_event(bool down, std::string_view button) {
  return Json{{"kind", down ? "mouseDown" : "mouseUp"}, {"button", button}};
}
Json wheel_event(std::int16_t delta) { return Json{{"kind", "mouseWheel"}, {"delta", delta}}; }
Json move_event(std::int32_t x, std::int32_t y, double nx, double ny) {
  return Json{{"kind", "mouseMove"}, {"x", x}, {"y", y}, {"nx", nx}, {"ny", ny}};
}
Json privacy_typing_event() { return Json{{"kind", "privacyTyping"}}; }

std::pair<double, double> normalize_screen_position(platform::Point p, platform::Rect screen) {
  double w = screen.w < 2 ? 1.0 : screen.w;
  double h = screen.h < 2 ? 1.0 : screen.h;
  double nx = std::clamp((p.x - screen.x) / w, 0.0, 1.0);
  double ny = std::clamp((p.y - screen.y) / h, 0.0, 1.0);
  return {nx, ny};
}

bool hook_rearm_backoff_elapsed(bool rearmed_before, std::uint64_t since_previous_ms, std::uint32_t step) {
  if (!rearmed_before) return true;
  constexpr std::uint64_t waits[] = {15000, 15000, 30000, 60000, 120000};
  return since_previous_ms >= waits[std::min<std::uint32_t>(step, 4)];
}

namespace {
constexpr std::uint32_t ctrl_keys[] = {input::vk::control, input::vk::lcontrol, input::vk::rcontrol};
constexpr std::uint32_t alt_keys[] = {input::vk::menu, input::vk::lmenu, input::vk::rmenu};
bool in(std::uint32_t vk, const std::uint32_t (&set)[3]) { return vk == set[0] || vk == set[1] || vk == set[2]; }
int button_index(std::string_view b) { return b == "left" ? 0 : b == "right" ? 1 : 2; }
constexpr const char* button_names[] = {"left", "right", "middle"};
constexpr const char* emotions[] = {"wake", "happy", "angry", "boop", "chin", "dizzy", "sleep"};
bool near(platform::Point a, platform::Point b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; }
}  // namespace

Dispatcher::Dispatcher(Env env) : env_(std::move(env)) {
  if (!env_.now_ms) env_.now_ms = &input::monotonic_ms;
  if (!env_.tick) env_.tick = &input::tick_count_nonzero;
  auto start = static_cast<std::int64_t>(now());
  last_hotkey_ = last_clipboard_ = last_emotion_ = last_move_emit_ = start - 1000;
  last_sweep_ = last_watchdog_ = start;
}

std::uint64_t Dispatcher::frame() const {
  bool slow = env_.state->game_active.load(std::memory_order_relaxed) || env_.state->gpu_eco.load(std::memory_order_relaxed);
  return slow ? slow_frame_ms : frame_ms;
}

std::chrono::milliseconds Dispatcher::wait_time() const {
  if (!pending_move_) return std::chrono::milliseconds(idle_wait_ms);
  std::int64_t left = last_move_emit_ + static_cast<std::int64_t>(frame()) - static_cast<std::int64_t>(now());
  return std::chrono::milliseconds(std::max<std::int64_t>(left, 4));
}

bool Dispatcher::any_down(std::initializer_list<std::uint32_t> vks) const {
  for (auto vk : vks)
    if (down_[vk]) return true;
  return false;
}

bool Dispatcher::update_key_state(std::uint32_t vk) {
  if (vk > 511) return true;
  if (down_[vk]) return false;
  down_[vk] = true;
  return true;
}

void Dispatcher::modifiers_released(std::uint32_t vk) {
  if (in(vk, alt_keys) && !any_down({alt_keys[0], alt_keys[1], alt_keys[2]})) env_.state->alt_held.store(false);
  if (in(vk, ctrl_keys) && !any_down({ctrl_keys[0], ctrl_keys[1], ctrl_keys[2]})) env_.state->ctrl_held.store(false);
}

void Dispatcher::emit_input(const Json& event, bool is_move) {
  if (is_move) env_.state->last_move_emit_ms.store(input::monotonic_ms(), std::memory_order_relaxed);
  if (env_.overlay_input) {
    // A guard that cannot see password fields cannot tell when keys are secret: the streaming
    // clients then learn that a key moved, never which.
    const Json* kind = json::member(event, "kind");
    bool key = kind && kind->is_string() && (*kind == "keyDown" || *kind == "keyUp");
    if (key && env_.state->privacy_unobserved.load()) env_.overlay_input(Json{{"kind", *kind}});
    else env_.overlay_input(event);
  }
  if (!env_.emit) return;
  env_.emit("main", "zuno-input", event);
  if (env_.live_window_open && env_.live_window_open()) env_.emit("live", "zuno-input", event);
}

void Dispatcher::emit_move(platform::Point p) {
  if (env_.probes) {
    // The screen's bounds change rarely; read them again at most every two seconds.
    auto t = static_cast<std::int64_t>(now());
    if (!screen_.read_at || t - *screen_.read_at >= 2000) {
      screen_.rect = env_.probes->virtual_screen();
      screen_.read_at = t;
    }
  }
  auto [nx, ny] = normalize_screen_position(p, screen_.rect);
  last_move_emit_ = static_cast<std::int64_t>(now());
  last_emitted_point_ = p;
  emit_input(move_event(p.x, p.y, nx, ny), true);
}

void Dispatcher::handle(const HookMessage& m) {
  switch (m.kind) {
    case HookKind::pause_hotkey_status:
      if (env_.emit) env_.emit("", "zuno-pause-hotkey-status", m.status);
      return after(suspended() ? Step::release : Step::frame_end);
    case HookKind::pause_hotkey_pressed: {
      auto t = static_cast<std::int64_t>(now());
      if (t - last_hotkey_ >= static_cast<std::int64_t>(hotkey_gap_ms)) {
        last_hotkey_ = t;
        if (env_.toggle_pause_guard) env_.toggle_pause_guard();
      }
      return after(suspended() ? Step::release : Step::frame_end);
    }
    case HookKind::clipboard_hotkey_pressed: {
      auto t = static_cast<std::int64_t>(now());
      if (!suspended() && !env_.state->privacy_active.load() && t - last_clipboard_ >= static_cast<std::int64_t>(clipboard_gap_ms)) {
        last_clipboard_ = t;
        if (env_.emit) env_.emit("", "tovuna-clipboard-compress-trigger", Json{{"source", "hotkey"}});
      }
      return after(suspended() ? Step::release : Step::frame_end);
    }
    default: break;
  }
  if (suspended()) return after(Step::release);
  switch (m.kind) {
    case HookKind::key_down: return after(handle_key_down(m));
    case HookKind::key_up: return after(handle_key_up(m));
    case HookKind::mouse_down: {
      if (env_.stamp_user_input) env_.stamp_user_input();
      int b = button_index(m.button);
      if (b == 0) {
        if (auto p = env_.probes ? env_.probes->cursor() : std::nullopt) {
          env_.state->last_left_click_x.store(p->x);
          env_.state->last_left_click_y.store(p->y);
          env_.state->last_left_click_ms.store(now());
        }
      } else {
        env_.state->last_left_click_ms.store(0);
      }
      buttons_[b] = true;
      if (env_.tracking && env_.tracking() && env_.count) env_.count(Counted::click);
      emit_input(button_event(true, button_names[b]));
      return after(Step::frame_end);
    }
    case HookKind::mouse_up: {
      int b = button_index(m.button);
      buttons_[b] = false;
      emit_input(button_event(false, button_names[b]));
      return after(Step::frame_end);
    }
    case HookKind::wheel:
      env_.state->last_left_click_ms.store(0);
      emit_input(wheel_event(m.delta));
      return after(Step::frame_end);
    case HookKind::move: return after(handle_move(m));
    default: return after(Step::frame_end);
  }
}

void Dispatcher::on_timeout() { after(suspended() ? Step::release : Step::frame_end); }

void Dispatcher::after(Step step) {
  bool released = step == Step::release;
  if (released) release_held();
  else if (step == Step::frame_end) frame_end();
  released_last_wake_ = released;
}

Dispatcher::Step Dispatcher::handle_key_down(const HookMessage& m) {
  if (env_.stamp_user_input) env_.stamp_user_input();
  std::uint32_t vk = m.vk;
  if (in(vk, ctrl_keys)) env_.state->ctrl_held.store(true);
  if (in(vk, alt_keys)) env_.state->alt_held.store(true);
  if (vk == input::vk::tab || vk == input::vk::enter || vk == input::vk::escape || vk == input::vk::lwin || vk == input::vk::rwin)
    env_.state->last_left_click_ms.store(0);

  if (env_.state->privacy_active.load()) {
    if (update_key_state(vk)) emit_input(privacy_typing_event());
    return Step::wait;
  }
  bool fresh = update_key_state(vk);

  bool digit = (vk >= 0x30 && vk <= 0x36) || (vk >= 0x60 && vk <= 0x66);
  if (digit && env_.state->expression_hotkeys.load()) {
    bool alt = env_.state->alt_held.load() || any_down({alt_keys[0], alt_keys[1], alt_keys[2]});
    bool shift = any_down({input::vk::shift, input::vk::lshift, input::vk::rshift});
    bool ctrl = any_down({ctrl_keys[0], ctrl_keys[1], ctrl_keys[2]});
    if (alt && shift && !ctrl) {
      latched_[vk] = true;
      auto t = static_cast<std::int64_t>(now());
      if (fresh && t - last_emotion_ >= static_cast<std::int64_t>(emotion_gap_ms)) {
        last_emotion_ = t;
        Json interaction{{"kind", "emotion"}, {"emotion", emotions[vk >= 0x60 ? vk - 0x60 : vk - 0x30]}, {"source", "hotkey"}};
        if (env_.overlay_pet_interaction) env_.overlay_pet_interaction(interaction);
        if (env_.emit) env_.emit("", "zuno-pet-interaction", interaction);
      }
      return Step::wait;
    }
  }
  if (!fresh) {
    emit_input(key_down_event(vk, m.scan, true));
    return Step::frame_end;
  }
  env_.state->last_key_press_ms.store(input::monotonic_ms());
  if (env_.tracking && env_.tracking() && env_.count) env_.count(Counted::key);
  if (vk < 512) shown_[vk] = true;
  emit_input(key_down_event(vk, m.scan, false));
  return Step::frame_end;
}

Dispatcher::Step Dispatcher::handle_key_up(const HookMessage& m) {
  std::uint32_t vk = m.vk;
  if (env_.state->privacy_active.load()) {
    if (vk < 256) latched_[vk] = false;
    bool shown = vk < 512 && down_[vk] && shown_[vk];
    if (vk < 512) down_[vk] = shown_[vk] = false;
    modifiers_released(vk);
    // A key the page saw go down before the password field took the focus still gets its
    // release, so the paw never stays pressed; nothing typed under privacy is shown.
    if (shown) emit_input(key_up_event(vk, m.scan));
    return Step::wait;
  }
  if (vk < 256 && latched_[vk]) {
    latched_[vk] = false;
    down_[vk] = shown_[vk] = false;
    return Step::wait;
  }
  bool was_down = vk > 511 || down_[vk];
  if (vk < 512) down_[vk] = shown_[vk] = false;
  modifiers_released(vk);
  if (was_down) emit_input(key_up_event(vk, m.scan));
  return Step::frame_end;
}

Dispatcher::Step Dispatcher::handle_move(const HookMessage& m) {
  platform::Point p{m.x, m.y};
  if (last_emitted_point_ && near(p, *last_emitted_point_)) {
    pending_move_.reset();
    return Step::wait;
  }
  if (static_cast<std::int64_t>(now()) - last_move_emit_ >= static_cast<std::int64_t>(frame())) {
    pending_move_.reset();
    emit_move(p);
  } else {
    pending_move_ = p;
  }
  return Step::frame_end;
}

void Dispatcher::release_held() {
  if (!released_last_wake_) latched_.reset();
  for (int b = 0; b < 3; ++b) {
    if (!buttons_[b]) continue;
    buttons_[b] = false;
    emit_input(button_event(false, button_names[b]));
  }
  for (std::uint32_t vk = 0; vk < 512; ++vk) {
    if (!down_[vk]) continue;
    down_[vk] = shown_[vk] = false;
    emit_input(key_up_event(vk, 0));
  }
  env_.state->alt_held.store(false);
  env_.state->ctrl_held.store(false);
  env_.state->hook_ctrl_down.store(false);
  pending_move_.reset();
  watchdog_.suspicion = 0;
}

void Dispatcher::frame_end() {
  auto t = static_cast<std::int64_t>(now());
  if (pending_move_ && t - last_move_emit_ >= static_cast<std::int64_t>(frame())) {
    platform::Point p = *pending_move_;
    pending_move_.reset();
    if (!last_emitted_point_ || !near(p, *last_emitted_point_)) emit_move(p);
  }
  if (t - last_sweep_ >= static_cast<std::int64_t>(sweep_every_ms)) {
    last_sweep_ = t;
    sweep();
  }
  if (t - last_watchdog_ >= static_cast<std::int64_t>(watchdog_every_ms)) {
    last_watchdog_ = t;
    watchdog_check();
  }
}

void Dispatcher::sweep() {
  if (!env_.probes) return;
  // Nothing held, nothing to release: the key states are not asked for (a round trip to the
  // display server every 450 ms of an idle day).
  bool held = std::ranges::any_of(buttons_, [](bool b) { return b; }) || down_.any();
  if (!held) return;
  platform::KeyStates states = env_.probes->key_states();
  constexpr std::uint32_t button_vks[] = {input::vk::lbutton, input::vk::rbutton, input::vk::mbutton};
  for (int b = 0; b < 3; ++b) {
    if (!buttons_[b] || states[button_vks[b]]) continue;
    buttons_[b] = false;
    if (b == 0) env_.state->left_button_down.store(false);
    emit_input(button_event(false, button_names[b]));
  }
  for (std::uint32_t vk = 1; vk < 512; ++vk) {
    if (!down_[vk]) continue;
    std::uint32_t probe = vk;
    if (vk == input::vk::pad_enter) probe = input::vk::enter;
    else if (vk >= 256) continue;
    if (states[probe]) continue;
    down_[vk] = shown_[vk] = false;
    if (vk < 256) latched_[vk] = false;
    modifiers_released(vk);
    if (in(vk, ctrl_keys)) env_.state->hook_ctrl_down.store(false);
    emit_input(key_up_event(vk, 0));
  }
}

void Dispatcher::rearm_if_allowed(std::uint64_t t) {
  auto& w = watchdog_;
  if (!hook_rearm_backoff_elapsed(w.rearmed, t - w.rearmed_at, w.step)) return;
  if (w.step != std::numeric_limits<std::uint32_t>::max()) ++w.step;
  w.rearmed = true;
  w.rearmed_at = t;
  w.suspicion = 0;
  if (env_.request_rearm) env_.request_rearm();
}

namespace {
// Two readings of the last input time within this much of each other are the same input: the
// reading is the server's idle time taken from this side's clock, which moves with the reply's
// latency. A reading counts as a still picture only once the input was this old when it was
// taken, so an input just after it always differs by more than the jitter.
constexpr std::uint32_t same_input_ms = 25, settled_input_ms = 100;
bool same_input(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(a - b) <= same_input_ms || static_cast<std::uint32_t>(b - a) <= same_input_ms;
}
}  // namespace

void Dispatcher::watchdog_check() {
  if (!env_.probes) return;
  auto& w = watchdog_;
  auto& s = *env_.state;
  bool susp = suspended();
  std::uint64_t t = now();
  std::uint64_t installed = s.keyboard_hook_installed_ms.load();
  std::uint64_t since_install = installed == 0 || installed > t ? 0 : t - installed;
  bool blocked = env_.foreground_blocked && env_.foreground_blocked();

  auto last_input = env_.probes->last_input_tick();
  if (!last_input) return;
  std::uint32_t tick = env_.tick();
  // The cursor and the keys held change only with input (or a program's warp of the pointer,
  // which the next input's reading catches up with), so a reading taken since the last input
  // is what they are now: an idle day asks the display server one question per check, not four.
  auto unchanged_since = [&](const Watchdog::Reading& r) { return r.valid && r.settled && same_input(r.input, *last_input); };
  auto stamp = [&](Watchdog::Reading& r) {
    r = {true, static_cast<std::uint32_t>(tick - *last_input) >= settled_input_ms, *last_input};
  };
  std::optional<platform::Point> cursor;
  if (unchanged_since(w.cursor_read)) {
    cursor = w.sample_cursor;
  } else {
    cursor = env_.probes->cursor();
    if (!cursor) return;
    stamp(w.cursor_read);
  }

  std::uint32_t kb_tick = s.last_keyboard_hook_tick.load();
  std::uint32_t mouse_tick = s.last_mouse_hook_tick.load();

  bool probe_found = false;
  bool recent_key = kb_tick != 0 && static_cast<std::uint32_t>(tick - kb_tick) < 1000;
  if (!susp && !blocked && since_install >= 3000 && !recent_key &&
      !(w.scan_clean && w.scanned_down == down_ && unchanged_since(w.scan_read))) {
    platform::KeyStates states = env_.probes->key_states();
    for (std::uint32_t vk = 8; vk <= 254 && !probe_found; ++vk) {
      if (vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 144 || vk == 145 || vk == 229 || vk == 231) continue;
      if (vk == input::vk::enter && down_[input::vk::pad_enter]) continue;
      if (states[vk] && !down_[vk]) probe_found = true;
    }
    w.scan_clean = !probe_found;
    w.scanned_down = down_;
    stamp(w.scan_read);
  }
  if (kb_tick != 0 && kb_tick != w.seen_kb_tick) {
    w.seen_kb_tick = kb_tick;
    w.step = 0;
    w.suspicion = 0;
  }
  bool prev_valid = w.sample_valid;
  std::uint32_t prev_input = w.sample_input;
  platform::Point prev_cursor = w.sample_cursor;
  w.sample_valid = true;
  w.sample_input = *last_input;
  w.sample_cursor = *cursor;

  if (susp || blocked || since_install < 3000) {
    w.suspicion = 0;
    return;
  }
  if (probe_found) {
    rearm_if_allowed(t);
    return;
  }
  if (w.suspicion > 0 && t - w.window_opened > 10000) w.suspicion = 0;

  auto quiet_before = [&](std::uint32_t hook_tick) {
    return hook_tick == 0 || static_cast<std::int32_t>(*last_input - hook_tick) > 250;
  };
  std::uint64_t pen = s.last_pen_input_ms.load();
  bool suspicious = prev_valid && *last_input != prev_input && static_cast<std::uint32_t>(tick - *last_input) <= 1500 &&
                    *cursor == prev_cursor && quiet_before(kb_tick) && quiet_before(mouse_tick) &&
                    (pen == 0 || t - pen > 1500);
  if (suspicious && w.suspicion == 0) {
    w.suspicion = 1;
    w.window_opened = w.last_increment = t;
    return;
  }
  if (suspicious && t - w.last_increment >= 500) {
    if (w.suspicion < 255) ++w.suspicion;
    w.last_increment = t;
    rearm_if_allowed(t);
    return;
  }
  if (w.suspicion >= 2) rearm_if_allowed(t);
}

void run_input_dispatcher(input::HookChannel& channel, Env env) {
  Dispatcher dispatcher(std::move(env));
  for (;;) {
    auto deadline = std::chrono::steady_clock::now() + dispatcher.wait_time();
    HookMessage message;
    switch (channel.receive(message, deadline)) {
      case input::HookChannel::Wait::closed: return;
      case input::HookChannel::Wait::timeout: dispatcher.on_timeout(); break;
      case input::HookChannel::Wait::message: dispatcher.handle(message); break;
    }
  }
}
}  // namespace pimbrel::input_dispatcher
