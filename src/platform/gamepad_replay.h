// Recorded pads and their replay. A fixture is a small text file: an evdev pad (".evdev": its
// name, driver, ids, keys and axis ranges, then "time type code value" lines, names or numbers)
// or a hidraw pad (".hid": its ids and report descriptor in hex, then "time bytes..." reports).
// ReplayDevices plays every fixture that appears in a folder as a device that was plugged in at
// that moment, with its recorded timing, and unplugs it when the file goes: the machine's
// devices' place where there are none (the end-to-end suite), selected by an environment
// variable. A SYN_DROPPED line is played as the kernel and the reading library would: the
// events up to the next SYN_REPORT are lost, then the device's whole state is read back.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/gamepad_devices.h"

namespace pimbrel::platform {

inline constexpr std::size_t max_fixture_bytes = 1 << 20;

struct EvdevFixture {
  EvdevCaps caps;
  EvdevState initial;
  std::vector<EvdevEvent> events;  // time stamps from the recording
};
struct HidFixture {
  HidInfo info;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> reports;  // (time in us, bytes)
};
Result<EvdevFixture> parse_evdev_fixture(std::string_view text);
Result<HidFixture> parse_hid_fixture(std::string_view text);
// The value of an event type, code or key name ("EV_KEY", "BTN_SOUTH", "ABS_X", ...), or a number.
std::optional<std::int32_t> evdev_code(std::string_view name);

class ReplayDevices final : public GamepadDevices {
public:
  explicit ReplayDevices(std::filesystem::path folder);
  ~ReplayDevices() override;
  std::vector<GamepadHappening> wait(int timeout_ms) override;
  void wake(bool rescan) override;
private:
  struct Playing {
    std::uint64_t id = 0;
    bool hid = false;
    EvdevFixture evdev;
    HidFixture raw;
    std::uint64_t start_us = 0;
    std::size_t next = 0;
    bool dropping = false;
    EvdevState truth;  // the device's state as the kernel would hold it
  };
  void scan(std::vector<GamepadHappening>& out);
  std::optional<std::uint64_t> due(std::vector<GamepadHappening>& out, std::uint64_t now_us);
  std::filesystem::path folder_;
  int inotify_ = -1, wake_fd_ = -1;
  bool scan_wanted_ = true;
  std::uint64_t next_id_ = 1;
  std::map<std::string, Playing> playing_;
};
}  // namespace pimbrel::platform
