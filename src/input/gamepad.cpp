#include "input/gamepad.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pimbrel::gamepad {

OrderedJson to_json(const GamepadSnapshot& s) {
  OrderedJson j;
  j["active"] = s.active;
  j["lx"] = s.lx;
  j["ly"] = s.ly;
  j["rx"] = s.rx;
  j["ry"] = s.ry;
  j["lt"] = s.lt;
  j["rt"] = s.rt;
  j["buttons"] = static_cast<std::uint16_t>(s.buttons & button_mask);
  return j;
}

float stick_dead_zone(double s, double zone) {
  double a = std::fabs(s);
  if (!(a > zone)) return 0.0f;
  double v = std::clamp((a - zone) / (1.0 - zone), 0.0, 1.0);
  return static_cast<float>(s < 0 ? -v : v);
}

float trigger_dead_zone(double t) {
  if (!(t > 0.1)) return 0.0f;
  return static_cast<float>(std::clamp((t - 0.1) / 0.9, 0.0, 1.0));
}

float normalize_stick_axis(std::int16_t v) { return stick_dead_zone(v < 0 ? v / 32768.0 : v / 32767.0); }

float normalize_trigger(std::uint8_t v) { return trigger_dead_zone(v / 255.0); }

std::uint16_t hat_to_dpad(std::int64_t d) {
  static constexpr std::uint16_t dirs[8] = {btn_up,   btn_up | btn_right,  btn_right, btn_down | btn_right,
                                            btn_down, btn_down | btn_left, btn_left,  btn_up | btn_left};
  return d >= 0 && d < 8 ? dirs[d] : 0;
}

bool snapshot_is_active(const GamepadSnapshot& s) {
  if (s.buttons != 0) return true;
  for (float v : {s.lx, s.ly, s.rx, s.ry, s.lt, s.rt})
    if (std::fabs(v) >= 0.01f) return true;
  return false;
}

bool gamepad_snapshot_changed(const GamepadSnapshot& a, const GamepadSnapshot& b) {
  if (a.active != b.active || a.buttons != b.buttons) return true;
  const float av[] = {a.lx, a.ly, a.rx, a.ry, a.lt, a.rt};
  const float bv[] = {b.lx, b.ly, b.rx, b.ry, b.lt, b.rt};
  // NOTE: compared in double: 0.025 is not exact in float, and a step of exactly 0.025 counts.
  for (int i = 0; i < 6; ++i)
    if (std::fabs(static_cast<double>(av[i]) - static_cast<double>(bv[i])) >= 0.025 - 1e-6) return true;
  return false;
}

void RawGamepadShared::notify() {
  {
    std::lock_guard lock(m);
    ++wakes;
  }
  cv.notify_all();
}

// ---- the poller ---------------------------------------------------------------------------------

namespace {
constexpr std::uint64_t connected_scan_ms = 2000;  // a connected pad's slot alone, a full scan this often
constexpr std::uint64_t raw_recent_ms = 12000;
constexpr std::uint64_t slot_recent_ms = 350, slot_warm_ms = 1500;
constexpr std::uint64_t active_hold_ms = 14000, typing_drop_ms = 2200;
constexpr std::uint64_t valve_mouse_ms = 600;
constexpr std::uint64_t active_wait_ms = 16, idle_wait_ms = 120, paused_wait_ms = 600, least_wait_ms = 250;

bool older_than(std::uint64_t now, std::uint64_t then, std::uint64_t ms) { return then == 0 || now - then >= ms; }
}  // namespace

std::uint64_t Poller::scan_interval() const {
  bool heavy = (env_.game_active && env_.game_active()) || (env_.gpu_eco && env_.gpu_eco());
  return heavy ? 6000 : 4500;
}

void Poller::emit(const GamepadSnapshot& s) {
  env_.active_flag->store(s.active);
  last_ = s;
  if (env_.emit) env_.emit(s);
}

void Poller::emit_idle_if_active() {
  if (last_.active) emit(GamepadSnapshot{});
}

Wait Poller::cycle() {
  if (env_.paused && env_.paused()) {
    emit_idle_if_active();
    return {paused_wait_ms, false};
  }
  const std::uint64_t now = env_.now_ms();
  RawGamepadShared& raw = *env_.raw;

  // 1. The rescan wish, and removals of the pad in use.
  bool rescan = false;
  std::uint64_t removals = 0;
  {
    std::lock_guard lock(raw.m);
    rescan = std::exchange(raw.rescan_wanted, false);
    removals = raw.removals;
  }
  if (removals != removals_seen_) {
    removals_seen_ = removals;
    activity_ = 0;
    last_slot_input_ = 0;
    emit_idle_if_active();
  }

  // 2. and 3. The slots.
  const std::uint64_t interval = scan_interval();
  const bool have_slots = static_cast<bool>(env_.slot_state);
  GamepadSnapshot slot_snap;
  if (have_slots) {
    if (connected_ && !rescan && !older_than(now, last_scan_, connected_scan_ms)) {
      if (auto s = env_.slot_state(slot_)) slot_snap = *s;
      else connected_ = false;
    } else if (!connected_ && !rescan && !older_than(now, last_scan_, interval)) {
      // nothing connected and the last scan is young: no look
    } else {
      last_scan_ = now;
      std::optional<int> with_input, first_connected;
      std::array<std::optional<GamepadSnapshot>, slot_count> states;
      for (int i = 0; i < slot_count; ++i) {
        states[i] = env_.slot_state(i);
        if (!states[i]) continue;
        if (!first_connected) first_connected = i;
        if (snapshot_is_active(*states[i])) {
          with_input = i;
          break;
        }
      }
      bool was = connected_;
      if (with_input) slot_ = *with_input;
      else if (was && states[slot_]) {}  // the slot in use stays
      else if (first_connected) slot_ = *first_connected;
      connected_ = with_input || first_connected;
      if (connected_) slot_snap = *states[slot_];
    }
  }
  slot_snap.active = false;
  // 4.
  const bool slot_input = snapshot_is_active(slot_snap);
  if (slot_input) last_slot_input_ = now;

  // 5. The device reader's full scan.
  if (rescan || older_than(now, last_rescan_, interval)) {
    if (env_.post_rescan) env_.post_rescan();
    last_rescan_ = now;
  }

  // 6. The raw state.
  GamepadSnapshot raw_snap;
  bool valve = false, duplicate = false;
  std::uint64_t raw_input = 0, raw_report = 0;
  {
    std::lock_guard lock(raw.m);
    if (raw.snapshot) raw_snap = *raw.snapshot;
    valve = raw.valve;
    duplicate = raw.xinput_duplicate;
    raw_input = raw.input_ms;
    raw_report = raw.report_ms;
  }
  raw_snap.active = false;
  const bool raw_recent = !older_than(now, raw_report, raw_recent_ms);
  const bool slot_pad = have_slots && connected_;

  // 7. Nothing to look at.
  if (!slot_pad && !raw_recent) {
    emit_idle_if_active();
    if (rescan) return {0, true};
    if (!have_slots) return {interval, true};
    std::uint64_t next_scan = last_scan_ + interval;
    std::uint64_t left = next_scan > now ? next_scan - now : 0;
    return {std::max(left + 20, least_wait_ms), true};
  }

  // 8. The merge.
  const bool slot_recent = !older_than(now, last_slot_input_, slot_recent_ms);
  const bool slot_warm = !older_than(now, last_slot_input_, slot_warm_ms);
  const bool game = env_.game_active && env_.game_active();
  const bool valve_mouse = valve && !slot_recent && env_.user_active_within && env_.user_active_within(valve_mouse_ms) && !game;
  const bool duplicate_hidden = duplicate && (slot_input || slot_warm);
  const bool raw_zeroed = valve_mouse || duplicate_hidden;
  if (raw_zeroed) raw_snap = GamepadSnapshot{};
  const bool raw_input_now = snapshot_is_active(raw_snap);
  GamepadSnapshot chosen;
  if (slot_input) chosen = slot_snap;
  else if (raw_input_now && !(slot_pad && slot_recent)) chosen = raw_snap;
  else if (!raw_input_now && raw_recent && !duplicate_hidden) chosen = raw_snap;
  else chosen = slot_snap;

  // 9. Activity.
  const bool shows = snapshot_is_active(chosen);
  if (shows) activity_ = now;
  else activity_ = std::max(last_slot_input_, raw_zeroed ? std::uint64_t{0} : raw_input);
  bool active = shows || !older_than(now, activity_, active_hold_ms);
  if (activity_ != 0 && env_.user_active_within && env_.user_active_within(typing_drop_ms) &&
      older_than(now, activity_, typing_drop_ms))
    active = false;
  if (activity_ == 0) active = false;
  chosen.active = active;

  // 10. and 11.
  if (gamepad_snapshot_changed(chosen, last_)) emit(chosen);
  return {active ? active_wait_ms : idle_wait_ms, true};
}

void run_gamepad_poller(std::stop_token stop, Poller& poller, RawGamepadShared& raw) {
  std::stop_callback wake_on_stop(stop, [&raw] { raw.notify(); });
  while (!stop.stop_requested()) {
    std::uint64_t seen;
    {
      std::lock_guard lock(raw.m);
      seen = raw.wakes;
    }
    Wait w = poller.cycle();
    if (w.ms == 0) continue;
    std::unique_lock lock(raw.m);
    raw.cv.wait_for(lock, std::chrono::milliseconds(w.ms), [&] {
      return stop.stop_requested() || (w.wakeable && raw.wakes != seen);
    });
  }
}
}  // namespace pimbrel::gamepad
