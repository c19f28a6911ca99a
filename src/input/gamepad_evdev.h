// The pad slots: game controllers the kernel maps to evdev nodes, read as their event stream.
// EvdevPad turns one device's capabilities and events (type, code, value; a frame per
// SYN_REPORT) into a GamepadSnapshot: sticks scaled from their absinfo range onto the signed
// 16-bit form before the stick dead zone (Y negated so up is positive), triggers onto 0..255,
// d-pad from the hat or the d-pad keys, face buttons by position through a table per kernel
// driver (the drivers disagree on which code the left and top buttons send). PadSlots holds up
// to four pads in arrival order for the poller, which reads them from its own thread.
//
// Pure: the device source (platform/gamepad_devices.h) does the reading.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/gamepad.h"
#include "platform/gamepad_devices.h"

namespace pimbrel::gamepad_evdev {

using gamepad::GamepadSnapshot;

// A node the kernel presents as a game controller: BTN_GAMEPAD (BTN_SOUTH) or BTN_JOYSTICK,
// with ABS_X and ABS_Y.
bool is_game_controller(const platform::EvdevCaps& caps);

// The snapshot bit a key code stands for on a driver's pads; 0 for none. The trigger keys
// (BTN_TL2, BTN_TR2) are not buttons here; see EvdevPad.
std::uint16_t face_button(std::string_view driver, std::uint16_t code);

class EvdevPad {
public:
  explicit EvdevPad(platform::EvdevCaps caps);
  // One event. State changes take effect at the frame's SYN_REPORT; after SYN_DROPPED the
  // events up to the next SYN_REPORT are dropped and a resync() is expected.
  // True when a frame ended.
  bool apply(const platform::EvdevEvent& e);
  // The device's whole state after a drop (the source reads it back from the device).
  void resync(const platform::EvdevState& state);
  GamepadSnapshot snapshot() const;  // `active` false
  const platform::EvdevCaps& caps() const { return caps_; }
private:
  void commit();
  platform::EvdevCaps caps_;
  std::map<std::uint16_t, std::int32_t> abs_, pending_abs_;
  std::set<std::uint16_t> keys_, pending_keys_on_, pending_keys_off_;
  bool dropping_ = false;
};

// Up to four pads, in arrival order; a fifth waits out of the slots until one frees. Written by
// the device reader, read by the poller; any thread.
class PadSlots {
public:
  explicit PadSlots(gamepad::RawGamepadShared& shared) : shared_(shared) {}
  // A game controller arrived (others are not kept). True when it was taken.
  bool add(std::uint64_t id, const platform::EvdevCaps& caps);
  // It went away: its slot is cleared (after the source closed it), and the poller is told.
  void remove(std::uint64_t id);
  void events(std::uint64_t id, const std::vector<platform::EvdevEvent>& events);
  void resync(std::uint64_t id, const platform::EvdevState& state);
  // The poller's look at one slot: the pad's snapshot, or none when the slot is empty.
  std::optional<GamepadSnapshot> state(int slot) const;
  // Whether a game-controller node sits on this HID parent (its hidraw twin is then not read).
  bool has_hid_parent(const std::string& parent) const;
  std::size_t size() const;
private:
  struct Held {
    std::uint64_t id = 0;
    EvdevPad pad;
    bool showed_input = false;
  };
  Held* find(std::uint64_t id);
  void after_events(Held& h, std::unique_lock<std::mutex>& lock);
  gamepad::RawGamepadShared& shared_;
  mutable std::mutex m_;
  std::vector<Held> pads_;  // arrival order; the first four are the slots
};
}  // namespace pimbrel::gamepad_evdev
