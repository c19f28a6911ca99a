#include "input/gamepad_evdev.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

namespace pimbrel::gamepad_evdev {

using namespace gamepad;

bool is_game_controller(const platform::EvdevCaps& caps) {
  auto has_key = [&](std::uint16_t k) { return std::find(caps.keys.begin(), caps.keys.end(), k) != caps.keys.end(); };
  bool buttons = has_key(BTN_GAMEPAD) || has_key(BTN_JOYSTICK) ||
                 std::any_of(caps.keys.begin(), caps.keys.end(), [](std::uint16_t k) {
                   return (k >= BTN_JOYSTICK && k < BTN_JOYSTICK + 16) || (k >= BTN_GAMEPAD && k < BTN_GAMEPAD + 15);
                 });
  return buttons && caps.abs.contains(ABS_X) && caps.abs.contains(ABS_Y);
}

namespace {
// NOTE: xpad and hid-steam send BTN_X (the code also named BTN_NORTH) for the left face button
// and BTN_Y (BTN_WEST) for the top one, after the labels on an Xbox pad; hid-playstation and
// hid-nintendo follow the positional names (BTN_WEST left, BTN_NORTH top). hid-generic passes
// HID button numbers on as BTN_GAMEPAD + n - 1 (or BTN_JOYSTICK + n - 1), which carry no
// position; they go through the generic HID button map (1 A, 2 B, 3 X, 4 Y, ...).
enum class Faces { labels, positions, hid_numbers };
Faces faces_of(std::string_view driver) {
  if (driver == "xpad" || driver == "hid-steam" || driver == "steam") return Faces::labels;
  if (driver == "hid-generic" || driver.empty()) return Faces::hid_numbers;
  return Faces::positions;
}
// The generic HID button map by button number (1-based); the trigger entries are 0 here.
constexpr std::uint16_t hid_number_map[12] = {btn_a, btn_b, btn_x, btn_y, btn_lb, btn_rb, 0, 0, btn_back, btn_start, 0, 0};
}  // namespace

std::uint16_t face_button(std::string_view driver, std::uint16_t code) {
  Faces f = faces_of(driver);
  if (f == Faces::hid_numbers) {
    int n = -1;
    if (code >= BTN_GAMEPAD && code < BTN_GAMEPAD + 15) n = code - BTN_GAMEPAD;
    else if (code >= BTN_JOYSTICK && code < BTN_JOYSTICK + 16) n = code - BTN_JOYSTICK;
    if (n >= 0 && n < 12) return hid_number_map[n];
  }
  switch (code) {
    case BTN_SOUTH: return btn_a;
    case BTN_EAST: return btn_b;
    case BTN_NORTH: return f == Faces::labels ? btn_x : btn_y;
    case BTN_WEST: return f == Faces::labels ? btn_y : btn_x;
    case BTN_TL: return btn_lb;
    case BTN_TR: return btn_rb;
    case BTN_SELECT: return btn_back;
    case BTN_START: return btn_start;
    case BTN_DPAD_UP: return btn_up;
    case BTN_DPAD_DOWN: return btn_down;
    case BTN_DPAD_LEFT: return btn_left;
    case BTN_DPAD_RIGHT: return btn_right;
    default: return 0;  // the stick clicks, the mode button and the rest are dropped
  }
}

EvdevPad::EvdevPad(platform::EvdevCaps caps) : caps_(std::move(caps)) {
  // Until the device says otherwise, each axis rests where its range says a resting axis sits:
  // a centred stick in the middle, a trigger at its minimum.
  for (auto& [code, range] : caps_.abs) {
    bool centred = code == ABS_X || code == ABS_Y || code == ABS_RX || code == ABS_RY ||
                   ((code == ABS_Z || code == ABS_RZ) && faces_of(caps_.driver) == Faces::hid_numbers) ||
                   code == ABS_HAT0X || code == ABS_HAT0Y;
    abs_[code] = centred ? static_cast<std::int32_t>((static_cast<std::int64_t>(range.min) + range.max) / 2) : range.min;
  }
}

bool EvdevPad::apply(const platform::EvdevEvent& e) {
  if (e.type == EV_SYN) {
    if (e.code == SYN_DROPPED) {
      dropping_ = true;
      pending_abs_.clear();
      pending_keys_on_.clear();
      pending_keys_off_.clear();
      return false;
    }
    if (e.code == SYN_REPORT) {
      if (dropping_) {
        dropping_ = false;
        return false;
      }
      commit();
      return true;
    }
    return false;
  }
  if (dropping_) return false;
  if (e.type == EV_KEY) {
    if (e.value) {
      pending_keys_on_.insert(e.code);
      pending_keys_off_.erase(e.code);
    } else {
      pending_keys_off_.insert(e.code);
      pending_keys_on_.erase(e.code);
    }
  } else if (e.type == EV_ABS && caps_.abs.contains(e.code)) {
    pending_abs_[e.code] = e.value;
  }
  return false;
}

void EvdevPad::commit() {
  for (auto& [c, v] : pending_abs_) abs_[c] = v;
  for (auto c : pending_keys_on_) keys_.insert(c);
  for (auto c : pending_keys_off_) keys_.erase(c);
  pending_abs_.clear();
  pending_keys_on_.clear();
  pending_keys_off_.clear();
}

void EvdevPad::resync(const platform::EvdevState& state) {
  dropping_ = false;
  pending_abs_.clear();
  pending_keys_on_.clear();
  pending_keys_off_.clear();
  keys_ = std::set<std::uint16_t>(state.keys_down.begin(), state.keys_down.end());
  for (auto& [c, v] : state.abs)
    if (caps_.abs.contains(c)) abs_[c] = v;
}

GamepadSnapshot EvdevPad::snapshot() const {
  auto raw = [&](std::uint16_t code) -> std::optional<std::pair<std::int64_t, platform::AbsRange>> {
    auto r = caps_.abs.find(code);
    if (r == caps_.abs.end()) return std::nullopt;
    auto v = abs_.find(code);
    return std::make_pair(v == abs_.end() ? 0 : v->second, r->second);
  };
  // The absinfo range onto the signed 16-bit form, then the stick rule.
  auto stick = [&](std::uint16_t code) -> float {
    auto x = raw(code);
    if (!x) return 0;
    double span = static_cast<double>(x->second.max) - x->second.min;
    if (span <= 0) return 0;
    double t = std::clamp((x->first - x->second.min) / span, 0.0, 1.0);
    return normalize_stick_axis(static_cast<std::int16_t>(std::lround(t * 65535.0 - 32768.0)));
  };
  auto trigger = [&](std::uint16_t code) -> float {
    auto x = raw(code);
    if (!x) return 0;
    double span = static_cast<double>(x->second.max) - x->second.min;
    if (span <= 0) return 0;
    double t = std::clamp((x->first - x->second.min) / span, 0.0, 1.0);
    return normalize_trigger(static_cast<std::uint8_t>(std::lround(t * 255.0)));
  };
  auto has = [&](std::uint16_t code) { return caps_.abs.contains(code); };

  GamepadSnapshot s;
  s.lx = stick(ABS_X);
  s.ly = -stick(ABS_Y);
  const Faces faces = faces_of(caps_.driver);
  if (has(ABS_BRAKE) || has(ABS_GAS)) {
    if (faces == Faces::hid_numbers) {
      s.rx = stick(ABS_Z);
      s.ry = -stick(ABS_RZ);
    } else {
      s.rx = stick(ABS_RX);
      s.ry = -stick(ABS_RY);
    }
    s.lt = trigger(ABS_BRAKE);
    s.rt = trigger(ABS_GAS);
  } else if (faces == Faces::hid_numbers) {
    // Pads behind the generic HID driver put the right stick on Z and Rz when they have both.
    if (has(ABS_Z) && has(ABS_RZ)) {
      s.rx = stick(ABS_Z);
      s.ry = -stick(ABS_RZ);
      s.lt = trigger(ABS_RX);
      s.rt = trigger(ABS_RY);
    } else {
      s.rx = stick(ABS_RX);
      s.ry = -stick(ABS_RY);
    }
  } else {
    s.rx = stick(ABS_RX);
    s.ry = -stick(ABS_RY);
    // hid-steam reports the analog triggers on the second hat.
    if (caps_.driver == "hid-steam" || caps_.driver == "steam") {
      s.lt = trigger(ABS_HAT2Y);
      s.rt = trigger(ABS_HAT2X);
    } else {
      s.lt = trigger(ABS_Z);
      s.rt = trigger(ABS_RZ);
    }
  }

  std::uint16_t b = 0;
  bool lt_digital = false, rt_digital = false;
  for (std::uint16_t k : keys_) {
    if (faces == Faces::hid_numbers) {
      int n = k >= BTN_GAMEPAD && k < BTN_GAMEPAD + 15 ? k - BTN_GAMEPAD : k >= BTN_JOYSTICK && k < BTN_JOYSTICK + 16 ? k - BTN_JOYSTICK : -1;
      if (n == 6) lt_digital = true;
      if (n == 7) rt_digital = true;
    } else {
      if (k == BTN_TL2) lt_digital = true;
      if (k == BTN_TR2) rt_digital = true;
    }
    b |= face_button(caps_.driver, k);
  }
  if (auto hx = raw(ABS_HAT0X)) {
    if (hx->first < 0) b |= btn_left;
    if (hx->first > 0) b |= btn_right;
  }
  if (auto hy = raw(ABS_HAT0Y)) {
    if (hy->first < 0) b |= btn_up;
    if (hy->first > 0) b |= btn_down;
  }
  s.buttons = b;
  if (lt_digital && s.lt < 0.01f) s.lt = 1;
  if (rt_digital && s.rt < 0.01f) s.rt = 1;
  return s;
}

// ---- the slots ------------------------------------------------------------------------------------

PadSlots::Held* PadSlots::find(std::uint64_t id) {
  for (auto& h : pads_)
    if (h.id == id) return &h;
  return nullptr;
}

bool PadSlots::add(std::uint64_t id, const platform::EvdevCaps& caps) {
  if (!is_game_controller(caps)) return false;
  {
    std::lock_guard lock(m_);
    if (find(id)) return true;
    pads_.push_back(Held{id, EvdevPad(caps), false});
  }
  {
    std::lock_guard lock(shared_.m);
    shared_.rescan_wanted = true;
  }
  shared_.notify();
  return true;
}

void PadSlots::remove(std::uint64_t id) {
  bool was = false;
  {
    std::lock_guard lock(m_);
    was = std::erase_if(pads_, [id](const Held& h) { return h.id == id; }) > 0;
  }
  if (!was) return;
  {
    std::lock_guard lock(shared_.m);
    ++shared_.removals;
    shared_.rescan_wanted = true;
  }
  shared_.notify();
}

void PadSlots::after_events(Held& h, std::unique_lock<std::mutex>& lock) {
  // The poller polls the slots itself; it is woken only when a pad starts or stops showing
  // input, so the first press is seen at once and a resting pad costs nothing.
  bool shows = snapshot_is_active(h.pad.snapshot());
  if (shows == h.showed_input) return;
  h.showed_input = shows;
  lock.unlock();
  shared_.notify();
}

void PadSlots::events(std::uint64_t id, const std::vector<platform::EvdevEvent>& events) {
  std::unique_lock lock(m_);
  Held* h = find(id);
  if (!h) return;
  bool frame = false;
  for (const auto& e : events) frame |= h->pad.apply(e);
  if (frame) after_events(*h, lock);
}

void PadSlots::resync(std::uint64_t id, const platform::EvdevState& state) {
  std::unique_lock lock(m_);
  Held* h = find(id);
  if (!h) return;
  h->pad.resync(state);
  after_events(*h, lock);
}

std::optional<GamepadSnapshot> PadSlots::state(int slot) const {
  std::lock_guard lock(m_);
  if (slot < 0 || slot >= slot_count || static_cast<std::size_t>(slot) >= pads_.size()) return std::nullopt;
  return pads_[slot].pad.snapshot();
}

bool PadSlots::has_hid_parent(const std::string& parent) const {
  if (parent.empty()) return false;
  std::lock_guard lock(m_);
  return std::any_of(pads_.begin(), pads_.end(), [&](const Held& h) { return h.pad.caps().hid_parent == parent; });
}

std::size_t PadSlots::size() const {
  std::lock_guard lock(m_);
  return pads_.size();
}
}  // namespace pimbrel::gamepad_evdev
