// Raw HID gamepads: the pads the kernel does not map to a game controller of its own, read as HID
// reports (on Linux through hidraw). An own report-descriptor parser finds where each value and
// button sits; each device gets a profile from its vendor and product, and its reports become a
// GamepadSnapshot through a fixed byte layout (PlayStation, Switch Pro, Valve) or the generic
// HID-usage parser. RawDevices keeps the device entries and hands snapshots to the poller
// through RawGamepadShared.
//
// Everything here is pure and works on bytes from outside: the descriptor and the reports are
// capped and bounded before anything else reads them. RawDevices belongs to the device reader's
// thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "input/gamepad.h"

namespace pimbrel::gamepad_hid {

using gamepad::GamepadSnapshot;

inline constexpr std::size_t max_descriptor_bytes = 4096;
inline constexpr std::size_t max_report_bytes = 32768;
inline constexpr std::size_t max_descriptor_items = 2048;
inline constexpr int max_collection_depth = 16;
inline constexpr std::uint32_t max_usage_range = 1024;
inline constexpr int max_global_stack = 8;
inline constexpr std::size_t max_value_caps = 128;
inline constexpr std::size_t max_devices = 16;

// One input value field: where it sits and what range it has.
struct ValueCap {
  std::int32_t logical_min = 0, logical_max = 0;
  std::uint16_t usage_page = 0, usage = 0;
  std::uint16_t bit_size = 0;
  std::uint8_t report_id = 0;
  std::uint32_t bit_offset = 0;  // from the report's first byte (its id byte, when it has one)
  friend bool operator==(const ValueCap&, const ValueCap&) = default;
};
// A run of button fields on the Button page: `count` fields of `bit_size` bits from
// `bit_offset`. A variable run holds one bit per usage from `usage_min`; an array run holds
// usage indexes (logical_min.. maps onto usage_min..).
struct ButtonRun {
  std::uint8_t report_id = 0;
  std::uint32_t bit_offset = 0;
  std::uint16_t bit_size = 1, count = 0;
  std::uint16_t usage_min = 0, usage_max = 0;
  bool array = false;
  std::int32_t logical_min = 0;
  friend bool operator==(const ButtonRun&, const ButtonRun&) = default;
};
struct Descriptor {
  std::vector<ValueCap> values;  // only the usages a gamepad is read from
  std::vector<ButtonRun> buttons;
  // The application collections at the top, as (usage page, usage).
  std::vector<std::pair<std::uint16_t, std::uint16_t>> applications;
  bool report_ids = false;
  std::map<std::uint8_t, std::uint32_t> input_bytes;  // each input report's length, its id byte included
};
// Fails (the device is then ignored) for a descriptor over 4,096 bytes, more than 2,048 items,
// collections deeper than 16, a usage range wider than 1,024, a push stack deeper than 8, an
// item cut short, or an unbalanced collection. Value caps past 128 are not kept.
Result<Descriptor> parse_report_descriptor(std::span<const std::uint8_t> bytes);

// ---- profiles -----------------------------------------------------------------------------------

enum class Profile : std::uint8_t {
  slot_duplicate = 0,  // a pad the slot reader sees as well
  ignored = 1,
  dualsense = 2,
  dualshock4 = 3,
  playstation = 4,
  switch_pro = 5,
  xbox_bluetooth = 6,
  valve_controller = 7,
  valve_deck = 8,
  generic = 9,
};
struct DeviceInfo {
  bool readable = true;  // the bus, vendor and product could be read
  std::uint16_t vendor = 0, product = 0;
  std::uint16_t usage_page = 0, usage = 0;  // the first application collection
  bool slot_duplicate = false;  // shares its HID parent with a slot pad (the "IG_" test's place)
};
// In this order: unreadable or vendor-defined page (only the listed Valve products pass), the
// 3D mice, the duplicate test, then vendor and product.
Profile choose_profile(const DeviceInfo& d);
bool is_3d_mouse(std::uint16_t vendor, std::uint16_t product);
bool is_valve_product(std::uint16_t vendor, std::uint16_t product);
// Whether a device is a gamepad or joystick (or a listed Valve pad) worth opening at all.
bool is_gamepad_device(const DeviceInfo& d);

// ---- reports ------------------------------------------------------------------------------------

// The profile 7 incremental report's kept state.
struct ValveState {
  std::uint8_t a = 0, b = 0, c = 0;
  std::uint8_t lt = 0, rt = 0;
  std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
};

// The generic parser over the descriptor's fields; none when the report has no X, no Y and no
// button pressed.
std::optional<GamepadSnapshot> parse_generic(Profile p, const Descriptor& d, std::span<const std::uint8_t> report);
std::optional<GamepadSnapshot> parse_dualshock4_data(std::span<const std::uint8_t> d);
std::optional<GamepadSnapshot> parse_dualsense_data(std::span<const std::uint8_t> d);
std::optional<GamepadSnapshot> parse_switch_pro(std::span<const std::uint8_t> report);
std::optional<GamepadSnapshot> parse_valve_controller(std::span<const std::uint8_t> report, ValveState& kept);
std::optional<GamepadSnapshot> parse_valve_deck(std::span<const std::uint8_t> report);
// By profile: the fixed layout where it applies, else the generic parser.
std::optional<GamepadSnapshot> parse_report(Profile p, const Descriptor& d, std::span<const std::uint8_t> report,
                                            ValveState& kept);
// A read of `bytes` holding `count` reports of `size` bytes each after a 32-byte header: the
// last complete one (at most the 16th), or none. Kept from the batch form of raw input for the
// replay and fuzz paths; one hidraw read is one report.
std::optional<std::span<const std::uint8_t>> last_report_of_batch(std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t size, std::uint32_t count);

// ---- device entries -----------------------------------------------------------------------------

// The raw devices the reader has opened: their profile and fields, and the hand-over rules.
class RawDevices {
public:
  RawDevices(gamepad::RawGamepadShared& shared, std::function<std::uint64_t()> now_ms)
      : shared_(shared), now_ms_(std::move(now_ms)) {}
  // A device arrived. Fails (the device is then ignored) for an unreadable descriptor;
  // an ignored profile is kept, so its reports are dropped without work.
  Result<Profile> add(std::uint64_t id, const DeviceInfo& info, std::span<const std::uint8_t> descriptor);
  // A device went away: its entry is dropped, and when it held the shared snapshot that is
  // cleared at once.
  void remove(std::uint64_t id);
  // One input report. Ignored while paused, for an unknown device and above 32,768 bytes.
  void report(std::uint64_t id, std::span<const std::uint8_t> bytes);
  void set_paused(bool paused) { paused_ = paused; }
  std::size_t size() const { return entries_.size(); }
private:
  struct Entry {
    std::uint64_t id = 0;
    Profile profile = Profile::generic;
    Descriptor descriptor;
    std::uint64_t handed_ms = 0;
    GamepadSnapshot last;
    bool showed_input = false;
    ValveState valve;
  };
  Entry* find(std::uint64_t id);
  gamepad::RawGamepadShared& shared_;
  std::function<std::uint64_t()> now_ms_;
  std::deque<Entry> entries_;
  bool paused_ = false;
};
}  // namespace pimbrel::gamepad_hid
