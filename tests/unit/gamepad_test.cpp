// Gamepads: the normalisers, the face-button tables, the recorded evdev pads replayed through the
// reader's event layer, the poller's merge and activity rules on an injected clock, the report
// descriptor parser and the raw HID report layouts on recorded descriptors and reports.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cmath>
#include <deque>
#include <filesystem>

#include "input/gamepad.h"
#include "input/gamepad_evdev.h"
#include "input/gamepad_hid.h"
#include "input/gamepad_runtime.h"
#include "platform/gamepad_replay.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::gamepad;
namespace fs = std::filesystem;

namespace {
const fs::path fixtures = fs::path(PIMBREL_TESTS_DIR) / "gamepads";

GamepadSnapshot pad(std::uint16_t buttons, float lx = 0, float rt = 0) {
  GamepadSnapshot s;
  s.buttons = buttons;
  s.lx = lx;
  s.rt = rt;
  return s;
}

// Snapshots compared with the change rule's own tolerance, so a table can give 0.512 for a
// computed 0.51219.
bool same(const GamepadSnapshot& a, const GamepadSnapshot& b) { return !gamepad_snapshot_changed(a, b); }
std::string show(const GamepadSnapshot& s) { return to_json(s).dump(); }
std::string show(const std::vector<GamepadSnapshot>& v) {
  std::string out;
  for (const auto& s : v) out += show(s) + "\n";
  return out;
}
void expect_sequence(const std::vector<GamepadSnapshot>& got, const std::vector<GamepadSnapshot>& want,
                     const std::string& what) {
  bool ok = got.size() == want.size();
  for (std::size_t i = 0; ok && i < got.size(); ++i) ok = same(got[i], want[i]);
  EXPECT_TRUE(ok) << what << "\ngot:\n" << show(got) << "want:\n" << show(want);
}
}  // namespace

// ---- normalisation --------------------------------------------------------------------------------

TEST(GamepadNormalise, SticksAndTriggers) {
  struct Row {
    const char* name;
    float got, want;
  };
  const Row rows[] = {
      {"stick at 17 % is 0", normalize_stick_axis(static_cast<std::int16_t>(0.17 * 32767)), 0},
      {"stick at -17 % is 0", normalize_stick_axis(static_cast<std::int16_t>(-0.17 * 32768)), 0},
      {"stick full right", normalize_stick_axis(32767), 1},
      {"stick full left", normalize_stick_axis(-32768), -1},
      {"stick 60 %", normalize_stick_axis(19660), (0.6f - 0.18f) / 0.82f},
      {"trigger at 10 % is 0", normalize_trigger(25), 0},
      {"trigger full", normalize_trigger(255), 1},
      {"trigger half", normalize_trigger(128), (128 / 255.0f - 0.1f) / 0.9f},
  };
  for (const Row& r : rows) EXPECT_NEAR(r.got, r.want, 1e-4) << r.name;
}

TEST(GamepadNormalise, ChangeAndActivityRules) {
  GamepadSnapshot a, b;
  b.lx = 0.024f;
  EXPECT_FALSE(gamepad_snapshot_changed(a, b)) << "0.024 is below the threshold";
  b.lx = 0.025f;
  EXPECT_TRUE(gamepad_snapshot_changed(a, b)) << "0.025 is the threshold";
  a.lx = 0.5f;
  b.lx = 0.525f;
  EXPECT_TRUE(gamepad_snapshot_changed(a, b)) << "a step of 0.025 away from 0 counts too";
  b = a;
  b.active = true;
  EXPECT_TRUE(gamepad_snapshot_changed(a, b));
  EXPECT_FALSE(snapshot_is_active(pad(0, 0.009f)));
  EXPECT_TRUE(snapshot_is_active(pad(0, -0.01f)));
  EXPECT_TRUE(snapshot_is_active(pad(btn_back)));
  EXPECT_EQ(to_json(pad(btn_a, 0.5f)).dump(), R"({"active":false,"lx":0.5,"ly":0.0,"rx":0.0,"ry":0.0,"lt":0.0,"rt":0.0,"buttons":1})");
}

TEST(GamepadNormalise, HatToDpad) {
  const std::uint16_t want[] = {btn_up,   btn_up | btn_right,  btn_right, btn_down | btn_right,
                                btn_down, btn_down | btn_left, btn_left,  btn_up | btn_left};
  for (int d = 0; d < 8; ++d) EXPECT_EQ(hat_to_dpad(d), want[d]) << d;
  EXPECT_EQ(hat_to_dpad(8), 0) << "the centred position";
  EXPECT_EQ(hat_to_dpad(-1), 0);
}

// Buttons by position: the left face button is X and the top one Y whatever the driver calls them.
TEST(GamepadEvdev, FaceButtonTablePerDriver) {
  struct Row {
    const char* driver;
    std::uint16_t south, left, top;
  };
  const Row rows[] = {
      {"xpad", BTN_A, BTN_X, BTN_Y},
      {"hid-steam", BTN_SOUTH, BTN_NORTH, BTN_WEST},
      {"playstation", BTN_SOUTH, BTN_WEST, BTN_NORTH},
      {"nintendo", BTN_SOUTH, BTN_WEST, BTN_NORTH},
      {"hid-generic", BTN_TRIGGER, BTN_THUMB2, BTN_TOP},
      {"hid-generic", BTN_GAMEPAD, BTN_C, BTN_NORTH},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gamepad_evdev::face_button(r.driver, r.south), btn_a) << r.driver;
    EXPECT_EQ(gamepad_evdev::face_button(r.driver, r.left), btn_x) << r.driver;
    EXPECT_EQ(gamepad_evdev::face_button(r.driver, r.top), btn_y) << r.driver;
  }
  EXPECT_EQ(gamepad_evdev::face_button("xpad", BTN_THUMBL), 0) << "stick clicks are dropped";
  EXPECT_EQ(gamepad_evdev::face_button("xpad", BTN_MODE), 0);
  EXPECT_EQ(gamepad_evdev::face_button("xpad", BTN_SELECT), btn_back);
}

TEST(GamepadEvdev, DigitalTriggersYSignAndDroppedFrames) {
  platform::EvdevCaps caps;
  caps.driver = "playstation";
  caps.keys = {BTN_SOUTH, BTN_TL2};
  caps.abs = {{ABS_X, {0, 255}}, {ABS_Y, {0, 255}}};
  gamepad_evdev::EvdevPad p(caps);
  auto ev = [](std::uint16_t type, std::uint16_t code, std::int32_t value) { return platform::EvdevEvent{0, type, code, value}; };
  p.apply(ev(EV_ABS, ABS_Y, 0));  // pushed up: evdev's Y grows downwards
  p.apply(ev(EV_KEY, BTN_TL2, 1));
  EXPECT_EQ(p.snapshot().ly, 0) << "nothing counts before the frame ends";
  EXPECT_TRUE(p.apply(ev(EV_SYN, SYN_REPORT, 0)));
  EXPECT_NEAR(p.snapshot().ly, 1, 1e-3);
  EXPECT_EQ(p.snapshot().lt, 1) << "a digital trigger is fully pressed";
  p.apply(ev(EV_SYN, SYN_DROPPED, 0));
  p.apply(ev(EV_KEY, BTN_SOUTH, 1));
  EXPECT_FALSE(p.apply(ev(EV_SYN, SYN_REPORT, 0))) << "the frame after a drop is incomplete";
  EXPECT_EQ(p.snapshot().buttons, 0);
  p.resync({.keys_down = {BTN_SOUTH}, .abs = {{ABS_Y, 128}}});
  EXPECT_EQ(p.snapshot().buttons, btn_a);
  EXPECT_EQ(p.snapshot().ly, 0);
  EXPECT_EQ(p.snapshot().lt, 0);
}

// ---- recorded evdev pads through the replay source and the event layer --------------------------

class GamepadReplay : public test_support::TempDirTest {};

// Every driver's pad plays the same script; by position, and after the absinfo scaling, the
// snapshots must be the same. The PlayStation recording loses events to a SYN_DROPPED and is
// read back whole.
TEST_F(GamepadReplay, EveryDriverGivesTheSameSnapshots) {
  const char* names[] = {"xpad", "playstation", "nintendo", "steam", "generic", "odd-range"};
  for (const char* n : names) fs::copy_file(fixtures / (std::string(n) + ".evdev"), dir() / (std::string(n) + ".evdev"));
  platform::ReplayDevices devices(dir());
  std::map<std::uint64_t, std::string> who;
  std::map<std::uint64_t, gamepad_evdev::EvdevPad> pads;
  std::map<std::string, std::vector<GamepadSnapshot>> seen;
  std::map<std::string, int> resyncs;
  auto record = [&](std::uint64_t id) {
    auto& v = seen[who[id]];
    GamepadSnapshot s = pads.at(id).snapshot();
    if (v.empty() || gamepad_snapshot_changed(v.back(), s)) v.push_back(s);
  };
  using K = platform::GamepadHappening::Kind;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t finished = 0;
  while (std::chrono::steady_clock::now() < end && finished < std::size(names)) {
    for (const auto& h : devices.wait(200)) {
      if (h.kind == K::evdev_added) {
        who[h.id] = h.caps.name;
        pads.emplace(h.id, gamepad_evdev::EvdevPad(h.caps));
        EXPECT_TRUE(gamepad_evdev::is_game_controller(h.caps)) << h.caps.name;
      } else if (h.kind == K::evdev_resync) {
        pads.at(h.id).resync(h.state);
        ++resyncs[who[h.id]];
        record(h.id);
      } else if (h.kind == K::evdev_events) {
        for (const auto& e : h.events) {
          if (!pads.at(h.id).apply(e)) continue;
          record(h.id);
          if (e.time_us == 800000) ++finished;
        }
      }
    }
  }
  const float lx60 = (0.6f - 0.18f) / 0.82f;
  const std::vector<GamepadSnapshot> want = {pad(0),        pad(btn_a), pad(btn_x),    pad(btn_y), pad(0, lx60),
                                             pad(0),        pad(0, 0, 1), pad(btn_up), pad(0)};
  ASSERT_EQ(seen.size(), std::size(names));
  for (auto& [name, got] : seen) expect_sequence(got, want, name);
  EXPECT_EQ(resyncs["Sony Interactive Entertainment Wireless Controller"], 2) << "at the start and after the drop";
  EXPECT_EQ(resyncs["Microsoft X-Box 360 pad"], 1);
}

// A pad put into the folder appears, one taken out goes away.
TEST_F(GamepadReplay, FilesComeAndGoAsDevices) {
  platform::ReplayDevices devices(dir());
  EXPECT_TRUE(devices.wait(0).empty());
  fs::copy_file(fixtures / "xpad.evdev", dir() / "tmp");
  fs::rename(dir() / "tmp", dir() / "pad.evdev");
  using K = platform::GamepadHappening::Kind;
  auto wait_for = [&](K kind) {
    for (int i = 0; i < 20; ++i)
      for (const auto& h : devices.wait(100))
        if (h.kind == kind) return true;
    return false;
  };
  EXPECT_TRUE(wait_for(K::evdev_added));
  fs::remove(dir() / "pad.evdev");
  EXPECT_TRUE(wait_for(K::evdev_removed));
}

TEST(GamepadFixtures, BrokenFixturesAreRefused) {
  EXPECT_FALSE(platform::parse_evdev_fixture("key BTN_NOPE\n"));
  EXPECT_FALSE(platform::parse_evdev_fixture("0.1 EV_KEY BTN_SOUTH\n"));
  EXPECT_FALSE(platform::parse_hid_fixture("descriptor 0g\n"));
  EXPECT_FALSE(platform::parse_hid_fixture(std::string(platform::max_fixture_bytes + 1, '#')));
  EXPECT_TRUE(platform::parse_evdev_fixture("# only a comment\n"));
}

// ---- the poller -----------------------------------------------------------------------------------

namespace {
struct PollerRig {
  std::uint64_t now = 100000;
  std::array<std::optional<GamepadSnapshot>, slot_count> slots;
  std::uint64_t last_user_input = 0;  // 0: none yet
  bool paused = false, game = false;
  int rescans = 0;
  std::atomic<bool> flag{false};
  RawGamepadShared raw;
  std::vector<GamepadSnapshot> emitted;
  std::optional<Poller> poller;
  explicit PollerRig(bool slots_loaded = true) {
    PollerEnv env{
        .raw = &raw,
        .now_ms = [this] { return now; },
        .user_active_within = [this](std::uint64_t ms) { return last_user_input != 0 && now - last_user_input <= ms; },
        .game_active = [this] { return game; },
        .gpu_eco = [] { return false; },
        .paused = [this] { return paused; },
        .post_rescan = [this] { ++rescans; },
        .active_flag = &flag,
        .emit = [this](const GamepadSnapshot& s) {
          EXPECT_EQ(flag.load(), s.active) << "the flag is stored before the event";
          emitted.push_back(s);
        }};
    if (slots_loaded) env.slot_state = [this](int i) { return slots[i]; };
    poller.emplace(std::move(env));
  }
  Wait cycle() { return poller->cycle(); }
  void advance(std::uint64_t ms, std::uint64_t step = 16) {
    for (std::uint64_t t = 0; t < ms; t += step) {
      now += step;
      cycle();
    }
  }
  void raw_report(const GamepadSnapshot& s, bool valve = false, bool duplicate = false) {
    std::lock_guard lock(raw.m);
    raw.snapshot = s;
    raw.device = 7;
    raw.valve = valve;
    raw.xinput_duplicate = duplicate;
    raw.report_ms = now;
    if (snapshot_is_active(s)) raw.input_ms = now;
  }
};
}  // namespace

TEST(GamepadPoller, TwoPadsTheOneWithInputWinsElseTheFirstSlot) {
  PollerRig r;
  r.slots[1] = pad(0);
  r.slots[3] = pad(0);
  r.cycle();
  EXPECT_TRUE(r.poller->connected());
  EXPECT_EQ(r.poller->slot(), 1) << "both idle: the first connected slot";
  EXPECT_TRUE(r.emitted.empty()) << "an idle pad is nothing to tell";
  r.slots[3] = pad(btn_b);
  r.now += 2000;  // the next full scan
  r.cycle();
  EXPECT_EQ(r.poller->slot(), 3);
  ASSERT_EQ(r.emitted.size(), 1u);
  EXPECT_EQ(r.emitted[0].buttons, btn_b);
  EXPECT_TRUE(r.emitted[0].active);
}

TEST(GamepadPoller, ActiveFourteenSecondsOrUntilTheUserTypes) {
  PollerRig r;
  r.slots[0] = pad(btn_a);
  r.cycle();
  r.slots[0] = pad(0);
  r.now += 16;
  r.cycle();
  ASSERT_EQ(r.emitted.size(), 2u);
  EXPECT_TRUE(r.emitted[1].active) << "released, but still in use";
  r.advance(13900);
  EXPECT_EQ(r.emitted.size(), 2u);
  r.advance(200);
  ASSERT_EQ(r.emitted.size(), 3u);
  EXPECT_FALSE(r.emitted[2].active) << "14 s after the last press";

  PollerRig typing;
  const std::uint64_t press = typing.now;
  typing.slots[0] = pad(btn_a);
  typing.cycle();
  typing.slots[0] = pad(0);
  typing.advance(1000);
  typing.last_user_input = typing.now;  // the user types a second after the press
  typing.advance(1100);
  EXPECT_TRUE(typing.emitted.back().active) << "2.1 s after the press";
  while (typing.emitted.back().active && typing.now - press < 3000) {
    typing.now += 16;
    typing.last_user_input = typing.now;
    typing.cycle();
  }
  EXPECT_FALSE(typing.emitted.back().active);
  EXPECT_GE(typing.now - press, 2200u);
  EXPECT_LT(typing.now - press, 2200u + 17);
}

TEST(GamepadPoller, ValvePadMovingTheMouseDoesNotCount) {
  PollerRig r(false);
  r.last_user_input = r.now;
  r.raw_report(pad(0, 0.7f), true);
  r.cycle();
  EXPECT_TRUE(r.emitted.empty()) << "the pad drives the pointer while the user works";
  EXPECT_FALSE(r.flag.load());
  r.game = true;  // in a game the same stick is play
  r.now += 16;
  r.cycle();
  ASSERT_EQ(r.emitted.size(), 1u);
  EXPECT_TRUE(r.emitted[0].active);
}

TEST(GamepadPoller, OnePadSeenByBothPathsIsReportedOnceFromTheSlot) {
  PollerRig r;
  r.slots[0] = pad(btn_a);
  r.raw_report(pad(btn_b), false, true);
  r.cycle();
  ASSERT_EQ(r.emitted.size(), 1u);
  EXPECT_EQ(r.emitted[0].buttons, btn_a);
  r.slots[0] = pad(0);
  r.raw_report(pad(btn_b), false, true);
  r.now += 16;
  r.cycle();
  EXPECT_EQ(r.emitted.back().buttons, 0) << "the duplicate stays hidden while the slot is warm";
}

TEST(GamepadPoller, PauseAndRemovalSayInactiveOnce) {
  PollerRig r;
  r.slots[0] = pad(btn_a, 0.5f);
  r.cycle();
  r.paused = true;
  EXPECT_EQ(r.cycle(), (Wait{600, false}));
  EXPECT_EQ(r.cycle(), (Wait{600, false}));
  ASSERT_EQ(r.emitted.size(), 2u);
  EXPECT_EQ(r.emitted[1], GamepadSnapshot{}) << "one all-zero inactive snapshot";
  EXPECT_FALSE(r.flag.load());

  PollerRig pulled;
  pulled.slots[0] = pad(0, 0.9f);
  pulled.slots[1] = pad(0);
  pulled.cycle();
  pulled.slots[0].reset();
  {
    std::lock_guard lock(pulled.raw.m);
    ++pulled.raw.removals;
  }
  pulled.now += 16;
  pulled.cycle();
  pulled.now += 16;
  pulled.cycle();
  ASSERT_EQ(pulled.emitted.size(), 2u);
  EXPECT_EQ(pulled.emitted[1], GamepadSnapshot{}) << "no stuck stick once the pad is gone";
}

TEST(GamepadPoller, WaitTable) {
  PollerRig none;
  Wait w = none.cycle();
  EXPECT_GE(w.ms, 250u) << "nothing connected: until the next scan";
  EXPECT_EQ(w.ms, 4500u + 20);
  none.now += 4000;
  EXPECT_EQ(none.cycle().ms, 520u);
  none.now += 400;
  EXPECT_EQ(none.cycle().ms, 250u) << "at least 250 ms";

  PollerRig idle;
  idle.slots[0] = pad(0);
  EXPECT_EQ(idle.cycle().ms, 120u);
  idle.slots[0] = pad(btn_a);
  idle.now += 2000;
  EXPECT_EQ(idle.cycle().ms, 16u);

  PollerRig no_slots(false);
  EXPECT_EQ(no_slots.cycle().ms, 4500u) << "without slots: the full scan interval";
  EXPECT_GE(idle.rescans, 1);
}

// The recorded pad's frames through the poller: exactly the emissions the change rule allows.
TEST(GamepadPoller, RecordedPadEmitsOnlyChanges) {
  auto text = test_support::read(fixtures / "xpad.evdev");
  auto f = platform::parse_evdev_fixture(text);
  ASSERT_TRUE(f) << f.error();
  PollerRig r;
  gamepad_evdev::EvdevPad p(f->caps);
  p.resync(f->initial);
  std::uint64_t start = r.now;
  for (const auto& e : f->events) {
    if (!p.apply(e)) continue;
    r.now = start + e.time_us / 1000;
    r.slots[0] = p.snapshot();
    r.poller->cycle();
    // A second look at the same frame tells nothing new.
    r.now += 1;
    r.poller->cycle();
  }
  // A, X, Y, the stick, released (still in use), the trigger, the d-pad, released.
  ASSERT_EQ(r.emitted.size(), 8u) << show(r.emitted);
  for (const auto& s : r.emitted) EXPECT_TRUE(s.active);
  r.advance(14100, 50);
  ASSERT_EQ(r.emitted.size(), 9u);
  EXPECT_EQ(r.emitted.back(), GamepadSnapshot{});
}

// ---- raw HID --------------------------------------------------------------------------------------

namespace {
struct HidFile {
  platform::HidFixture f;
  gamepad_hid::Descriptor d;
};
HidFile load_hid(const std::string& name) {
  auto f = platform::parse_hid_fixture(test_support::read(fixtures / name));
  EXPECT_TRUE(f) << name << ": " << (f ? "" : f.error());
  auto d = gamepad_hid::parse_report_descriptor(f->info.descriptor);
  EXPECT_TRUE(d) << name << ": " << (d ? "" : d.error());
  return {*f, d ? *d : gamepad_hid::Descriptor{}};
}
gamepad_hid::Profile profile_of(const HidFile& h) {
  gamepad_hid::DeviceInfo info{.vendor = h.f.info.vendor, .product = h.f.info.product};
  if (!h.d.applications.empty()) std::tie(info.usage_page, info.usage) = h.d.applications.front();
  return gamepad_hid::choose_profile(info);
}
}  // namespace

TEST(GamepadHid, DescriptorsGiveTheirValueCaps) {
  struct Cap {
    std::uint16_t page, usage;
    std::uint32_t offset;
    std::uint16_t size;
    std::int32_t min, max;
  };
  struct Row {
    const char* file;
    std::uint8_t report_id;
    std::vector<Cap> caps;
    std::size_t button_runs;
  };
  const Row rows[] = {
      {"dualshock4-usb.hid", 1,
       {{1, 0x30, 8, 8, 0, 255}, {1, 0x31, 16, 8, 0, 255}, {1, 0x32, 24, 8, 0, 255}, {1, 0x35, 32, 8, 0, 255},
        {1, 0x39, 40, 4, 0, 7}, {1, 0x33, 64, 8, 0, 255}, {1, 0x34, 72, 8, 0, 255}},
       1},
      {"dualsense-usb.hid", 1,
       {{1, 0x30, 8, 8, 0, 255}, {1, 0x31, 16, 8, 0, 255}, {1, 0x32, 24, 8, 0, 255}, {1, 0x35, 32, 8, 0, 255},
        {1, 0x33, 40, 8, 0, 255}, {1, 0x34, 48, 8, 0, 255}, {1, 0x39, 64, 4, 0, 7}},
       1},
      {"switch-pro.hid", 0x3f,
       {{1, 0x39, 24, 4, 0, 7}, {1, 0x30, 32, 16, 0, 65535}, {1, 0x31, 48, 16, 0, 65535}, {1, 0x33, 64, 16, 0, 65535},
        {1, 0x34, 80, 16, 0, 65535}},
       1},
      {"generic.hid", 0,
       {{1, 0x30, 0, 8, 0, 255}, {1, 0x31, 8, 8, 0, 255}, {1, 0x32, 16, 8, 0, 255}, {1, 0x35, 24, 8, 0, 255},
        {1, 0x39, 32, 4, 0, 7}},
       1},
      {"spacemouse.hid", 1,
       {{1, 0x30, 8, 16, -350, 350}, {1, 0x31, 24, 16, -350, 350}, {1, 0x32, 40, 16, -350, 350},
        {1, 0x33, 56, 16, -350, 350}, {1, 0x34, 72, 16, -350, 350}, {1, 0x35, 88, 16, -350, 350}},
       1},
      {"valve-controller.hid", 0, {}, 0},
  };
  for (const Row& r : rows) {
    HidFile h = load_hid(r.file);
    ASSERT_EQ(h.d.values.size(), r.caps.size()) << r.file;
    for (std::size_t i = 0; i < r.caps.size(); ++i) {
      const auto& got = h.d.values[i];
      const Cap& c = r.caps[i];
      EXPECT_EQ(got, (gamepad_hid::ValueCap{c.min, c.max, c.page, c.usage, c.size, r.report_id, c.offset}))
          << r.file << " cap " << i;
    }
    EXPECT_EQ(h.d.buttons.size(), r.button_runs) << r.file;
  }
  HidFile ds4 = load_hid("dualshock4-usb.hid");
  EXPECT_EQ(ds4.d.buttons[0], (gamepad_hid::ButtonRun{1, 44, 1, 14, 1, 14, false, 0}));
  EXPECT_EQ(ds4.d.applications, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 5}}));
}

// Each profile's recorded reports, parsed one by one, give the script's snapshots.
TEST(GamepadHid, ReportLayoutsPerProfile) {
  const float lx60 = (0.6f - 0.18f) / 0.82f;
  const std::vector<GamepadSnapshot> script = {pad(0), pad(btn_a), pad(0, lx60), pad(0, 0, 1), pad(btn_up), pad(0)};
  struct Row {
    const char* file;
    gamepad_hid::Profile profile;
    std::vector<GamepadSnapshot> want;
  };
  using P = gamepad_hid::Profile;
  const Row rows[] = {
      {"dualshock4-usb.hid", P::dualshock4, script},
      {"dualshock4-bt.hid", P::dualshock4, script},
      {"dualsense-usb.hid", P::dualsense, script},
      {"dualsense-bt.hid", P::dualsense, script},
      {"switch-pro.hid", P::switch_pro, {pad(0), pad(btn_a), pad(0, 0.5f), pad(0, 0, 1), pad(btn_up), pad(0)}},
      {"valve-controller.hid", P::valve_controller, script},
      {"valve-deck.hid", P::valve_deck, script},
      {"generic.hid", P::generic, script},
      {"spacemouse.hid", P::ignored, {}},
  };
  for (const Row& r : rows) {
    HidFile h = load_hid(r.file);
    EXPECT_EQ(profile_of(h), r.profile) << r.file;
    gamepad_hid::ValveState kept;
    std::vector<GamepadSnapshot> got;
    int nothing = 0;
    for (const auto& [t, bytes] : h.f.reports) {
      auto s = gamepad_hid::parse_report(r.profile, h.d, bytes, kept);
      if (s) got.push_back(*s);
      else ++nothing;
    }
    expect_sequence(got, r.want, r.file);
    if (r.profile == P::valve_controller) EXPECT_EQ(nothing, 1) << "the short incremental report gives nothing";
  }
}

TEST(GamepadHid, ProfileOrder) {
  using P = gamepad_hid::Profile;
  struct Row {
    const char* name;
    gamepad_hid::DeviceInfo info;
    P want;
  };
  const Row rows[] = {
      {"unreadable", {.readable = false, .vendor = 0x054C, .product = 0x09CC, .usage_page = 1, .usage = 5}, P::ignored},
      {"vendor page", {.vendor = 0x054C, .product = 0x09CC, .usage_page = 0xFF00}, P::ignored},
      {"vendor page of a Valve pad", {.vendor = 0x28DE, .product = 0x1102, .usage_page = 0xFF00}, P::valve_controller},
      {"3D mouse before all", {.vendor = 0x256F, .product = 0xC635, .usage_page = 1, .usage = 5, .slot_duplicate = true}, P::ignored},
      {"Logitech 3D mouse", {.vendor = 0x046D, .product = 0xC626, .usage_page = 1, .usage = 8}, P::ignored},
      {"duplicate before vendor", {.vendor = 0x054C, .product = 0x09CC, .usage_page = 1, .usage = 5, .slot_duplicate = true}, P::slot_duplicate},
      {"DualSense Edge", {.vendor = 0x054C, .product = 0x0DF2, .usage_page = 1, .usage = 5}, P::dualsense},
      {"other Sony", {.vendor = 0x054C, .product = 0x0268, .usage_page = 1, .usage = 4}, P::playstation},
      {"Switch Pro", {.vendor = 0x057E, .product = 0x2009, .usage_page = 1, .usage = 5}, P::switch_pro},
      {"Xbox over Bluetooth", {.vendor = 0x045E, .product = 0x0B13, .usage_page = 1, .usage = 5}, P::xbox_bluetooth},
      {"Valve deck", {.vendor = 0x28DE, .product = 0x1205, .usage_page = 0xFF00}, P::valve_controller},
      {"Valve 0x1303", {.vendor = 0x28DE, .product = 0x1303, .usage_page = 0xFF00}, P::valve_deck},
      {"anything else", {.vendor = 0x0810, .product = 0x0001, .usage_page = 1, .usage = 4}, P::generic},
  };
  for (const Row& r : rows) EXPECT_EQ(gamepad_hid::choose_profile(r.info), r.want) << r.name;
}

TEST(GamepadHid, GenericParserEdges) {
  HidFile h = load_hid("generic.hid");
  gamepad_hid::ValveState kept;
  auto parse = [&](gamepad_hid::Profile p, std::vector<std::uint8_t> r) { return gamepad_hid::parse_report(p, h.d, r, kept); };
  auto rest = parse(gamepad_hid::Profile::generic, {0x80, 0x80, 0x80, 0x80, 0x0F, 0x00});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->buttons, 0) << "a hat value outside its logical range adds no d-pad";
  // The same buttons 1 to 4 under the PlayStation and Bluetooth Xbox maps.
  auto four = std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0xF8, 0x00};
  EXPECT_EQ(parse(gamepad_hid::Profile::generic, four)->buttons, btn_a | btn_b | btn_x | btn_y);
  EXPECT_EQ(parse(gamepad_hid::Profile::playstation, four)->buttons, btn_a | btn_b | btn_x | btn_y);
  EXPECT_EQ(parse(gamepad_hid::Profile::xbox_bluetooth, four)->buttons, btn_a | btn_b | btn_x);
  auto one = std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0x18, 0x00};
  EXPECT_EQ(parse(gamepad_hid::Profile::playstation, one)->buttons, btn_x) << "button 1 is the left one on PlayStation pads";
  EXPECT_FALSE(parse(gamepad_hid::Profile::generic, {0x80})) << "a short report reads no X, Y or button";
  // Only the last complete report of a batch is parsed.
  std::vector<std::uint8_t> batch(32 + 3 * 6 + 2, 0);
  batch[32 + 2 * 6] = 0xAB;
  auto last = gamepad_hid::last_report_of_batch(batch, 6, 3);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 6u);
  EXPECT_EQ((*last)[0], 0xAB);
  EXPECT_EQ(gamepad_hid::last_report_of_batch(batch, 6, 2)->data(), batch.data() + 32 + 6);
  EXPECT_FALSE(gamepad_hid::last_report_of_batch(std::vector<std::uint8_t>(36, 0), 6, 1));
}

TEST(GamepadHid, DescriptorBounds) {
  auto parse = [](std::vector<std::uint8_t> b) { return gamepad_hid::parse_report_descriptor(b); };
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 17; ++i) deep.insert(deep.end(), {0xA1, 0x00});
  for (int i = 0; i < 17; ++i) deep.push_back(0xC0);
  std::vector<std::uint8_t> many(4000, 0x00);  // 4,000 one-byte items
  std::vector<std::uint8_t> pushes;
  for (int i = 0; i < 9; ++i) pushes.push_back(0xA4);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Row bad[] = {
      {"too long", std::vector<std::uint8_t>(4097, 0)},
      {"too many items", many},
      {"nested too deep", deep},
      {"wide usage range", {0x05, 0x09, 0x19, 0x01, 0x2A, 0xFF, 0x7F, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02}},
      {"push stack", pushes},
      {"pop without push", {0xB4}},
      {"item cut short", {0x26, 0xFF}},
      {"never closed", {0xA1, 0x01}},
      {"closed twice", {0xC0}},
      {"report too long", {0x75, 0xFF, 0x96, 0xFF, 0x7F, 0x09, 0x30, 0x81, 0x02, 0x81, 0x02}},
  };
  for (const Row& r : bad) EXPECT_FALSE(parse(r.bytes)) << r.name;
  EXPECT_TRUE(parse(std::vector<std::uint8_t>(2000, 0x00)));
}

// The hand-over rules: changes go at once, an idle pad is repeated every 2 s, removal clears the
// shared snapshot, a 3D mouse never reaches it.
TEST(GamepadHid, RawDevicesHandOver) {
  RawGamepadShared shared;
  std::uint64_t now = 1000;
  gamepad_hid::RawDevices devices(shared, [&] { return now; });
  HidFile h = load_hid("dualshock4-usb.hid");
  ASSERT_TRUE(devices.add(5, {.vendor = 0x054C, .product = 0x09CC, .usage_page = 1, .usage = 5}, h.f.info.descriptor));
  auto report = [&](int i) { devices.report(5, h.f.reports[i].second); };
  report(1);  // cross
  EXPECT_EQ(shared.device, 5u);
  EXPECT_EQ(shared.snapshot->buttons, btn_a);
  EXPECT_EQ(shared.input_ms, 1000u);
  EXPECT_TRUE(shared.rescan_wanted);
  now += 10;
  report(0);
  EXPECT_EQ(shared.snapshot->buttons, 0);
  EXPECT_EQ(shared.report_ms, 1010u);
  now += 500;
  report(0);
  EXPECT_EQ(shared.report_ms, 1010u) << "an unchanged idle report is not handed over again at once";
  now += 1600;
  report(0);
  EXPECT_EQ(shared.report_ms, 3110u) << "but every 2 s";
  devices.set_paused(true);
  report(1);
  EXPECT_EQ(shared.snapshot->buttons, 0) << "paused";
  devices.set_paused(false);
  report(1);
  devices.remove(5);
  EXPECT_FALSE(shared.snapshot);
  EXPECT_EQ(shared.removals, 1u);

  HidFile mouse = load_hid("spacemouse.hid");
  ASSERT_TRUE(devices.add(6, {.vendor = 0x256F, .product = 0xC635, .usage_page = 1, .usage = 5}, mouse.f.info.descriptor));
  for (const auto& [t, bytes] : mouse.f.reports) devices.report(6, bytes);
  EXPECT_FALSE(shared.snapshot) << "a 3D mouse never gives gamepad input";
  EXPECT_FALSE(devices.add(7, {.vendor = 0x0810, .product = 1, .usage_page = 1, .usage = 5}, std::vector<std::uint8_t>{0xA1}));
}

// The runtime's reader: a hidraw twin of an evdev pad is read once, through evdev; a removed
// slot pad clears its slot.
TEST(GamepadRuntimeReader, DuplicateHidIsSkippedAndRemovalClears) {
  input::SharedState state;
  std::vector<OrderedJson> events;
  GamepadRuntime rt(RuntimeWiring{.state = &state, .emit = [&](const OrderedJson& j) { events.push_back(j); }});
  auto evdev = platform::parse_evdev_fixture(test_support::read(fixtures / "playstation.evdev"));
  ASSERT_TRUE(evdev);
  using K = platform::GamepadHappening::Kind;
  rt.handle({.kind = K::evdev_added, .id = 1, .caps = evdev->caps});
  auto hid = platform::parse_hid_fixture(test_support::read(fixtures / "dualshock4-usb.hid"));
  ASSERT_TRUE(hid);
  hid->info.hid_parent = evdev->caps.hid_parent;
  rt.handle({.kind = K::hid_added, .id = 2, .hid = hid->info});
  rt.handle({.kind = K::hid_report, .id = 2, .report = hid->reports[1].second});
  EXPECT_FALSE(rt.shared().snapshot) << "the twin is not read";
  rt.handle({.kind = K::evdev_events, .id = 1, .events = {{0, EV_KEY, BTN_SOUTH, 1}, {0, EV_SYN, SYN_REPORT, 0}}});
  ASSERT_TRUE(rt.slots().state(0));
  EXPECT_EQ(rt.slots().state(0)->buttons, btn_a);
  rt.handle({.kind = K::evdev_removed, .id = 1});
  EXPECT_FALSE(rt.slots().state(0));
  EXPECT_EQ(rt.shared().removals, 1u);
}
