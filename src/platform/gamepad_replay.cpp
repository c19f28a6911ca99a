#include "platform/gamepad_replay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace pimbrel::platform {

namespace {
constexpr std::size_t max_fixture_events = 200000;

struct Named {
  std::string_view name;
  std::int32_t value;
};
constexpr Named names[] = {
    {"EV_SYN", 0}, {"EV_KEY", 1}, {"EV_ABS", 3}, {"SYN_REPORT", 0}, {"SYN_DROPPED", 3},
    {"BTN_TRIGGER", 0x120}, {"BTN_JOYSTICK", 0x120}, {"BTN_THUMB", 0x121}, {"BTN_THUMB2", 0x122}, {"BTN_TOP", 0x123},
    {"BTN_TOP2", 0x124}, {"BTN_PINKIE", 0x125}, {"BTN_BASE", 0x126}, {"BTN_BASE2", 0x127}, {"BTN_BASE3", 0x128},
    {"BTN_BASE4", 0x129}, {"BTN_BASE5", 0x12a}, {"BTN_BASE6", 0x12b}, {"BTN_SOUTH", 0x130}, {"BTN_A", 0x130},
    {"BTN_GAMEPAD", 0x130}, {"BTN_EAST", 0x131}, {"BTN_B", 0x131}, {"BTN_C", 0x132}, {"BTN_NORTH", 0x133},
    {"BTN_X", 0x133}, {"BTN_WEST", 0x134}, {"BTN_Y", 0x134}, {"BTN_Z", 0x135}, {"BTN_TL", 0x136}, {"BTN_TR", 0x137},
    {"BTN_TL2", 0x138}, {"BTN_TR2", 0x139}, {"BTN_SELECT", 0x13a}, {"BTN_START", 0x13b}, {"BTN_MODE", 0x13c},
    {"BTN_THUMBL", 0x13d}, {"BTN_THUMBR", 0x13e}, {"BTN_DPAD_UP", 0x220}, {"BTN_DPAD_DOWN", 0x221},
    {"BTN_DPAD_LEFT", 0x222}, {"BTN_DPAD_RIGHT", 0x223}, {"ABS_X", 0}, {"ABS_Y", 1}, {"ABS_Z", 2}, {"ABS_RX", 3},
    {"ABS_RY", 4}, {"ABS_RZ", 5}, {"ABS_THROTTLE", 6}, {"ABS_RUDDER", 7}, {"ABS_WHEEL", 8}, {"ABS_GAS", 9},
    {"ABS_BRAKE", 10}, {"ABS_HAT0X", 0x10}, {"ABS_HAT0Y", 0x11}, {"ABS_HAT1X", 0x12}, {"ABS_HAT1Y", 0x13},
    {"ABS_HAT2X", 0x14}, {"ABS_HAT2Y", 0x15}, {"ABS_HAT3X", 0x16}, {"ABS_HAT3Y", 0x17},
};

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::int64_t> number(std::string_view w, int base = 0) {
  bool neg = !w.empty() && w[0] == '-';
  if (neg) w.remove_prefix(1);
  if (base == 0) {
    base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
      w.remove_prefix(2);
      base = 16;
    }
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  if (ec != std::errc() || p != w.data() + w.size() || w.empty()) return std::nullopt;
  return neg ? -v : v;
}

std::optional<std::uint64_t> micros(std::string_view w) {
  double s = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), s);
  if (ec != std::errc() || p != w.data() + w.size() || !(s >= 0) || s > 1e6) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(s * 1e6));
}

template <class F>
Result<void> each_line(std::string_view text, F&& f) {
  if (text.size() > max_fixture_bytes) return fail("fixture: too long");
  std::size_t n = 0;
  while (!text.empty()) {
    ++n;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto w = words(line);
    if (w.empty()) continue;
    if (auto r = f(w, line); !r) return fail(fmt::format("fixture line {}: {}", n, r.error()));
  }
  return {};
}

std::string rest_after(std::string_view line, std::string_view key) {
  auto at = line.find(key);
  std::string_view r = line.substr(at + key.size());
  while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.remove_prefix(1);
  while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\r')) r.remove_suffix(1);
  return std::string(r);
}

Result<void> read_ids(const std::vector<std::string_view>& w, std::uint16_t& bus, std::uint16_t& vendor,
                      std::uint16_t& product) {
  if (w.size() != 4) return fail("id takes bus, vendor and product");
  auto b = number(w[1], 16), v = number(w[2], 16), p = number(w[3], 16);
  if (!b || !v || !p) return fail("id: not hexadecimal");
  bus = static_cast<std::uint16_t>(*b);
  vendor = static_cast<std::uint16_t>(*v);
  product = static_cast<std::uint16_t>(*p);
  return {};
}

std::uint64_t now_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void apply_truth(EvdevState& t, const EvdevEvent& e) {
  if (e.type == 1) {
    auto it = std::find(t.keys_down.begin(), t.keys_down.end(), e.code);
    if (e.value && it == t.keys_down.end()) t.keys_down.push_back(e.code);
    if (!e.value && it != t.keys_down.end()) t.keys_down.erase(it);
  } else if (e.type == 3) {
    t.abs[e.code] = e.value;
  }
}
}  // namespace

std::optional<std::int32_t> evdev_code(std::string_view name) {
  for (const Named& n : names)
    if (n.name == name) return n.value;
  if (auto v = number(name); v && *v >= 0 && *v <= 0xFFFF) return static_cast<std::int32_t>(*v);
  return std::nullopt;
}

Result<EvdevFixture> parse_evdev_fixture(std::string_view text) {
  EvdevFixture f;
  auto done = each_line(text, [&](const std::vector<std::string_view>& w, std::string_view line) -> Result<void> {
    if (w[0] == "name") f.caps.name = rest_after(line, "name");
    else if (w[0] == "driver" && w.size() == 2) f.caps.driver = std::string(w[1]);
    else if (w[0] == "parent" && w.size() == 2) f.caps.hid_parent = std::string(w[1]);
    else if (w[0] == "id") return read_ids(w, f.caps.bus, f.caps.vendor, f.caps.product);
    else if (w[0] == "key") {
      for (std::size_t i = 1; i < w.size(); ++i) {
        auto c = evdev_code(w[i]);
        if (!c) return fail(fmt::format("unknown key {}", w[i]));
        f.caps.keys.push_back(static_cast<std::uint16_t>(*c));
      }
    } else if (w[0] == "abs") {
      if (w.size() != 4 && w.size() != 5) return fail("abs takes a code, a minimum, a maximum and a value");
      auto c = evdev_code(w[1]);
      auto lo = number(w[2]), hi = number(w[3]);
      if (!c || !lo || !hi) return fail("abs: bad number");
      f.caps.abs[static_cast<std::uint16_t>(*c)] = {static_cast<std::int32_t>(*lo), static_cast<std::int32_t>(*hi)};
      if (w.size() == 5) {
        auto v = number(w[4]);
        if (!v) return fail("abs: bad value");
        f.initial.abs[static_cast<std::uint16_t>(*c)] = static_cast<std::int32_t>(*v);
      }
    } else if (w[0][0] >= '0' && w[0][0] <= '9') {
      if (w.size() != 4) return fail("an event is: time type code value");
      auto t = micros(w[0]);
      auto type = evdev_code(w[1]), code = evdev_code(w[2]);
      auto value = number(w[3]);
      if (!t || !type || !code || !value) return fail("event: bad field");
      if (f.events.size() >= max_fixture_events) return fail("too many events");
      f.events.push_back({*t, static_cast<std::uint16_t>(*type), static_cast<std::uint16_t>(*code),
                          static_cast<std::int32_t>(*value)});
    } else {
      return fail(fmt::format("unknown line {}", w[0]));
    }
    return {};
  });
  if (!done) return fail(done.error());
  return f;
}

Result<HidFixture> parse_hid_fixture(std::string_view text) {
  HidFixture f;
  auto hex = [](const std::vector<std::string_view>& w, std::size_t from, std::vector<std::uint8_t>& out,
                std::size_t cap) -> Result<void> {
    for (std::size_t i = from; i < w.size(); ++i) {
      auto b = number(w[i], 16);
      if (!b || *b < 0 || *b > 255 || w[i].size() != 2) return fail(fmt::format("not a hex byte: {}", w[i]));
      if (out.size() >= cap) return fail("too many bytes");
      out.push_back(static_cast<std::uint8_t>(*b));
    }
    return {};
  };
  auto done = each_line(text, [&](const std::vector<std::string_view>& w, std::string_view) -> Result<void> {
    if (w[0] == "id") return read_ids(w, f.info.bus, f.info.vendor, f.info.product);
    if (w[0] == "parent" && w.size() == 2) {
      f.info.hid_parent = std::string(w[1]);
      return {};
    }
    if (w[0] == "descriptor") return hex(w, 1, f.info.descriptor, 4096);
    if (w[0][0] >= '0' && w[0][0] <= '9') {
      auto t = micros(w[0]);
      if (!t) return fail("report: bad time");
      std::vector<std::uint8_t> bytes;
      if (auto r = hex(w, 1, bytes, 32768); !r) return r;
      if (f.reports.size() >= max_fixture_events) return fail("too many reports");
      f.reports.emplace_back(*t, std::move(bytes));
      return {};
    }
    return fail(fmt::format("unknown line {}", w[0]));
  });
  if (!done) return fail(done.error());
  return f;
}

// ---- the replay folder ------------------------------------------------------------------------

ReplayDevices::ReplayDevices(std::filesystem::path folder) : folder_(std::move(folder)) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0)
    ::inotify_add_watch(inotify_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ReplayDevices::~ReplayDevices() {
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ReplayDevices::wake(bool rescan) {
  (void)rescan;  // the folder is looked at again on every wake
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void ReplayDevices::scan(std::vector<GamepadHappening>& out) {
  using K = GamepadHappening::Kind;
  std::set<std::string> present;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    std::string name = entry.path().filename().string();
    std::string ext = entry.path().extension().string();
    if (ext != ".evdev" && ext != ".hid") continue;
    present.insert(name);
    if (playing_.contains(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text(max_fixture_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    Playing p;
    p.id = next_id_++;
    p.start_us = now_us();
    if (ext == ".evdev") {
      auto f = parse_evdev_fixture(text);
      if (!f) {
        std::fprintf(stderr, "[pimbrel] gamepads: replay %s: %s\n", name.c_str(), f.error().c_str());
        continue;
      }
      p.evdev = std::move(*f);
      p.truth = p.evdev.initial;
      out.push_back({.kind = K::evdev_added, .id = p.id, .caps = p.evdev.caps});
      out.push_back({.kind = K::evdev_resync, .id = p.id, .state = p.truth});
    } else {
      auto f = parse_hid_fixture(text);
      if (!f) {
        std::fprintf(stderr, "[pimbrel] gamepads: replay %s: %s\n", name.c_str(), f.error().c_str());
        continue;
      }
      p.hid = true;
      p.raw = std::move(*f);
      out.push_back({.kind = K::hid_added, .id = p.id, .hid = p.raw.info});
    }
    playing_.emplace(name, std::move(p));
  }
  for (auto it = playing_.begin(); it != playing_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    out.push_back({.kind = it->second.hid ? K::hid_removed : K::evdev_removed, .id = it->second.id});
    it = playing_.erase(it);
  }
}

std::optional<std::uint64_t> ReplayDevices::due(std::vector<GamepadHappening>& out, std::uint64_t now) {
  using K = GamepadHappening::Kind;
  std::optional<std::uint64_t> next;
  for (auto& [name, p] : playing_) {
    const std::uint64_t played = now - p.start_us;
    if (p.hid) {
      std::uint64_t base = p.raw.reports.empty() ? 0 : p.raw.reports.front().first;
      while (p.next < p.raw.reports.size() && p.raw.reports[p.next].first - base <= played)
        out.push_back({.kind = K::hid_report, .id = p.id, .report = p.raw.reports[p.next++].second});
      if (p.next < p.raw.reports.size()) {
        std::uint64_t at = p.start_us + p.raw.reports[p.next].first - base;
        next = next ? std::min(*next, at) : at;
      }
      continue;
    }
    const auto& ev = p.evdev.events;
    std::uint64_t base = ev.empty() ? 0 : ev.front().time_us;
    GamepadHappening batch{.kind = K::evdev_events, .id = p.id};
    while (p.next < ev.size() && ev[p.next].time_us - base <= played) {
      const EvdevEvent& e = ev[p.next++];
      apply_truth(p.truth, e);
      if (e.type == 0 && e.code == 3) {  // the kernel's queue overflowed here
        batch.events.push_back(e);
        p.dropping = true;
        continue;
      }
      if (p.dropping) {
        if (e.type == 0 && e.code == 0) {
          p.dropping = false;
          out.push_back(std::move(batch));
          batch = GamepadHappening{.kind = K::evdev_events, .id = p.id};
          out.push_back({.kind = K::evdev_resync, .id = p.id, .state = p.truth});
        }
        continue;
      }
      batch.events.push_back(e);
    }
    if (!batch.events.empty()) out.push_back(std::move(batch));
    if (p.next < ev.size()) {
      std::uint64_t at = p.start_us + ev[p.next].time_us - base;
      next = next ? std::min(*next, at) : at;
    }
  }
  return next;
}

std::vector<GamepadHappening> ReplayDevices::wait(int timeout_ms) {
  std::vector<GamepadHappening> out;
  if (scan_wanted_) {
    scan_wanted_ = false;
    scan(out);
  }
  auto next = due(out, now_us());
  if (!out.empty()) return out;
  int wait_ms = timeout_ms;
  if (next) {
    std::uint64_t now = now_us();
    int until = *next > now ? static_cast<int>((*next - now + 999) / 1000) : 0;
    wait_ms = wait_ms < 0 ? until : std::min(wait_ms, until);
  }
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int n = ::poll(fds, 2, wait_ms);
  if (n > 0) {
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      while (::read(inotify_, buf, sizeof buf) > 0) {}
      scan_wanted_ = true;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(wake_fd_, &v, sizeof v);
      scan_wanted_ = true;
    }
  }
  if (scan_wanted_) {
    scan_wanted_ = false;
    scan(out);
  }
  (void)due(out, now_us());
  return out;
}
}  // namespace pimbrel::platform
