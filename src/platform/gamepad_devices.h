// Where gamepads come from: the device layer under the gamepad reader. The desktop's source
// reads the kernel's evdev game-controller nodes and hidraw nodes (hot-plug through inotify);
// the replay source plays recorded devices from a folder (the end-to-end suite on machines
// without input devices). Both hand the reader the same happenings, so everything above the
// kernel read is one path.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pimbrel::platform {

struct AbsRange {
  std::int32_t min = 0, max = 0;
};
// What an evdev node says of itself.
struct EvdevCaps {
  std::string name;
  std::string driver;      // the kernel driver behind it ("xpad", "playstation", "hid-generic", ...)
  std::string hid_parent;  // the HID device it belongs to (sysfs), empty when none
  std::uint16_t bus = 0, vendor = 0, product = 0;
  std::vector<std::uint16_t> keys;
  std::map<std::uint16_t, AbsRange> abs;
};
struct EvdevEvent {
  std::uint64_t time_us = 0;
  std::uint16_t type = 0, code = 0;
  std::int32_t value = 0;
};
// The whole state of a node, read back after the kernel dropped events.
struct EvdevState {
  std::vector<std::uint16_t> keys_down;
  std::map<std::uint16_t, std::int32_t> abs;
};
// What a hidraw node says of itself.
struct HidInfo {
  std::uint16_t bus = 0, vendor = 0, product = 0;
  std::vector<std::uint8_t> descriptor;  // at most 4,096 bytes are read
  std::string hid_parent;
};

struct GamepadHappening {
  enum class Kind { evdev_added, evdev_removed, evdev_events, evdev_resync, hid_added, hid_removed, hid_report };
  Kind kind = Kind::evdev_events;
  std::uint64_t id = 0;  // one per opened node, never reused
  EvdevCaps caps;                   // evdev_added
  std::vector<EvdevEvent> events;   // evdev_events
  EvdevState state;                 // evdev_resync
  HidInfo hid;                      // hid_added
  std::vector<std::uint8_t> report; // hid_report: one report
};

class GamepadDevices {
public:
  virtual ~GamepadDevices() = default;
  // Waits up to `timeout_ms` (-1: until something happens or wake()) and returns what came;
  // empty after a time-out or a wake. A removed node's descriptor is closed before its
  // removal is returned. The reader's thread only.
  virtual std::vector<GamepadHappening> wait(int timeout_ms) = 0;
  // Ends a wait early; with `rescan` the next wait first looks at every node again (the
  // fallback for a missed hot-plug notice). Any thread.
  virtual void wake(bool rescan) = 0;
  // The reader has no use for this node (not a gamepad, or a pad already read through its
  // evdev twin): it is closed and not opened again until it is plugged in anew. The reader's
  // thread only.
  virtual void ignore(std::uint64_t id) { (void)id; }
};
}  // namespace pimbrel::platform
