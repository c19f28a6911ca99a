// Gamepads' hot paths: the parse cost of one report for each raw HID profile (on the recorded
// reports of tests/gamepads), one evdev frame through the pad layer, and one poller cycle with
// a pad in use.
#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "input/gamepad.h"
#include "input/gamepad_evdev.h"
#include "input/gamepad_hid.h"
#include "platform/gamepad_replay.h"

using namespace pimbrel;

namespace {
std::string read_fixture(const char* name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "gamepads" / name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void parse_profile(benchmark::State& state, const char* file, gamepad_hid::Profile profile) {
  auto f = platform::parse_hid_fixture(read_fixture(file));
  if (!f || f->reports.size() < 3) return state.SkipWithError("fixture missing");
  auto d = gamepad_hid::parse_report_descriptor(f->info.descriptor);
  if (!d) return state.SkipWithError("descriptor refused");
  const auto& report = f->reports[2].second;  // the stick tilted
  gamepad_hid::ValveState kept;
  for (auto _ : state) benchmark::DoNotOptimize(gamepad_hid::parse_report(profile, *d, report, kept));
}
using P = gamepad_hid::Profile;
BENCHMARK_CAPTURE(parse_profile, dualshock4_usb_generic, "dualshock4-usb.hid", P::dualshock4);
BENCHMARK_CAPTURE(parse_profile, dualshock4_bt_layout, "dualshock4-bt.hid", P::dualshock4);
BENCHMARK_CAPTURE(parse_profile, dualsense_usb_generic, "dualsense-usb.hid", P::dualsense);
BENCHMARK_CAPTURE(parse_profile, dualsense_bt_layout, "dualsense-bt.hid", P::dualsense);
BENCHMARK_CAPTURE(parse_profile, switch_pro, "switch-pro.hid", P::switch_pro);
BENCHMARK_CAPTURE(parse_profile, valve_controller, "valve-controller.hid", P::valve_controller);
BENCHMARK_CAPTURE(parse_profile, valve_deck, "valve-deck.hid", P::valve_deck);
BENCHMARK_CAPTURE(parse_profile, generic, "generic.hid", P::generic);

void descriptor_parse(benchmark::State& state) {
  auto f = platform::parse_hid_fixture(read_fixture("dualsense-usb.hid"));
  if (!f) return state.SkipWithError("fixture missing");
  for (auto _ : state) benchmark::DoNotOptimize(gamepad_hid::parse_report_descriptor(f->info.descriptor));
}
BENCHMARK(descriptor_parse);

void evdev_frame(benchmark::State& state) {
  auto f = platform::parse_evdev_fixture(read_fixture("playstation.evdev"));
  if (!f) return state.SkipWithError("fixture missing");
  gamepad_evdev::EvdevPad pad(f->caps);
  std::int32_t x = 0;
  for (auto _ : state) {
    pad.apply({0, EV_ABS, ABS_X, x = (x + 7) & 255});
    pad.apply({0, EV_SYN, SYN_REPORT, 0});
    benchmark::DoNotOptimize(pad.snapshot());
  }
}
BENCHMARK(evdev_frame);

void poller_cycle_active(benchmark::State& state) {
  gamepad::RawGamepadShared raw;
  std::atomic<bool> flag{false};
  std::uint64_t now = 1000;
  float lx = 0;
  gamepad::Poller poller(gamepad::PollerEnv{
      .slot_state = [&](int slot) -> std::optional<gamepad::GamepadSnapshot> {
        if (slot != 0) return std::nullopt;
        gamepad::GamepadSnapshot s;
        s.lx = lx;
        return s;
      },
      .raw = &raw,
      .now_ms = [&] { return now; },
      .user_active_within = [](std::uint64_t) { return false; },
      .active_flag = &flag,
      .emit = [](const gamepad::GamepadSnapshot& s) { benchmark::DoNotOptimize(gamepad::to_json(s)); }});
  for (auto _ : state) {
    now += 16;
    lx = lx > 0.9f ? 0.1f : lx + 0.03f;
    benchmark::DoNotOptimize(poller.cycle());
  }
}
BENCHMARK(poller_cycle_active);
}  // namespace
