#include "input/gamepad_hid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

namespace pimbrel::gamepad_hid {

using namespace gamepad;

// ---- the report descriptor ------------------------------------------------------------------------

namespace {
bool kept_value_usage(std::uint16_t page, std::uint16_t usage) {
  if (page == 1) return (usage >= 0x30 && usage <= 0x35) || usage == 0x39;
  if (page == 2) return usage == 0xC4 || usage == 0xC5;
  return false;
}

struct Globals {
  std::uint16_t page = 0;
  std::int32_t logical_min = 0, logical_max = 0;
  std::uint32_t size = 0, count = 0;
  std::uint8_t id = 0;
};
struct LocalUsage {
  std::uint32_t value = 0;
  bool extended = false;  // a 4-byte usage carries its own page in the high half
};
}  // namespace

Result<Descriptor> parse_report_descriptor(std::span<const std::uint8_t> b) {
  if (b.size() > max_descriptor_bytes) return fail(fmt::format("report descriptor of {} bytes is too long", b.size()));
  Descriptor out;
  Globals g;
  std::vector<Globals> stack;
  std::vector<LocalUsage> usages;
  LocalUsage usage_min, usage_max;
  bool has_min = false, has_max = false;
  std::map<std::uint8_t, std::uint32_t> input_bits;  // next input bit per report id
  int depth = 0;
  std::size_t items = 0;
  std::size_t i = 0;
  const std::uint32_t max_bits = static_cast<std::uint32_t>(max_report_bytes) * 8;
  while (i < b.size()) {
    if (++items > max_descriptor_items) return fail("report descriptor has too many items");
    std::uint8_t prefix = b[i++];
    if (prefix == 0xFE) {  // a long item: its size, its tag, its data; nothing here reads them
      if (i + 2 > b.size()) return fail("report descriptor: long item cut short");
      std::size_t size = b[i];
      i += 2;
      if (i + size > b.size()) return fail("report descriptor: long item cut short");
      i += size;
      continue;
    }
    std::size_t size = prefix & 3;
    if (size == 3) size = 4;
    if (i + size > b.size()) return fail("report descriptor: item cut short");
    std::uint32_t u = 0;
    for (std::size_t k = 0; k < size; ++k) u |= static_cast<std::uint32_t>(b[i + k]) << (8 * k);
    std::int32_t s = 0;
    if (size == 1) s = static_cast<std::int8_t>(u);
    else if (size == 2) s = static_cast<std::int16_t>(u);
    else if (size == 4) s = static_cast<std::int32_t>(u);
    i += size;
    int type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == 0) {  // main
      if (tag == 8) {  // input
        if (static_cast<std::uint64_t>(g.size) * g.count > max_bits) return fail("report descriptor: field too large");
        auto [it, fresh] = input_bits.try_emplace(g.id, g.id ? 8u : 0u);
        std::uint32_t offset = it->second;
        std::uint64_t end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(g.size) * g.count;
        if (end > max_bits) return fail("report descriptor: report too long");
        it->second = static_cast<std::uint32_t>(end);
        bool constant = u & 1, variable = u & 2;
        std::vector<LocalUsage> list = usages;
        if (has_min && has_max) {
          std::uint32_t lo = usage_min.value & 0xFFFF, hi = usage_max.value & 0xFFFF;
          if (hi < lo || hi - lo + 1 > max_usage_range) return fail("report descriptor: usage range too wide");
          std::uint32_t page_bits = usage_min.extended ? (usage_min.value & 0xFFFF0000u) : 0;
          for (std::uint32_t x = lo; x <= hi; ++x) list.push_back({page_bits | x, usage_min.extended});
        }
        auto page_of = [&](const LocalUsage& lu) {
          return lu.extended ? static_cast<std::uint16_t>(lu.value >> 16) : g.page;
        };
        if (!constant && g.count > 0 && g.size > 0 && !list.empty()) {
          if (page_of(list.front()) == 9) {
            ButtonRun run{.report_id = g.id, .bit_offset = offset, .bit_size = static_cast<std::uint16_t>(g.size),
                          .count = static_cast<std::uint16_t>(std::min<std::uint32_t>(g.count, 0xFFFF)),
                          .usage_min = static_cast<std::uint16_t>(list.front().value & 0xFFFF),
                          .usage_max = static_cast<std::uint16_t>(list.back().value & 0xFFFF),
                          .array = !variable, .logical_min = g.logical_min};
            if (run.bit_size <= 32) out.buttons.push_back(run);
          } else if (variable) {
            for (std::uint32_t f = 0; f < g.count && f < max_usage_range; ++f) {
              const LocalUsage& lu = list[std::min<std::size_t>(f, list.size() - 1)];
              std::uint16_t page = page_of(lu), usage = static_cast<std::uint16_t>(lu.value & 0xFFFF);
              if (!kept_value_usage(page, usage) || g.size > 32 || out.values.size() >= max_value_caps) continue;
              out.values.push_back({.logical_min = g.logical_min, .logical_max = g.logical_max, .usage_page = page,
                                    .usage = usage, .bit_size = static_cast<std::uint16_t>(g.size),
                                    .report_id = g.id, .bit_offset = offset + f * g.size});
            }
          }
        }
      } else if (tag == 10) {  // collection
        if (++depth > max_collection_depth) return fail("report descriptor: collections nested too deep");
        if (depth == 1 && u == 1 && !usages.empty())
          out.applications.emplace_back(
              usages.front().extended ? static_cast<std::uint16_t>(usages.front().value >> 16) : g.page,
              static_cast<std::uint16_t>(usages.front().value & 0xFFFF));
      } else if (tag == 12) {  // end collection
        if (depth == 0) return fail("report descriptor: end of a collection never opened");
        --depth;
      }
      usages.clear();
      has_min = has_max = false;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0: g.page = static_cast<std::uint16_t>(u); break;
        case 1: g.logical_min = s; break;
        case 2: g.logical_max = s; break;
        case 7: g.size = u; break;
        case 8:
          if (u == 0 || u > 255) return fail("report descriptor: report id out of range");
          g.id = static_cast<std::uint8_t>(u);
          out.report_ids = true;
          break;
        case 9: g.count = u; break;
        case 10:
          if (static_cast<int>(stack.size()) >= max_global_stack) return fail("report descriptor: push stack too deep");
          stack.push_back(g);
          break;
        case 11:
          if (stack.empty()) return fail("report descriptor: pop without push");
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      LocalUsage lu{size == 4 ? u : (u & 0xFFFF), size == 4};
      if (tag == 0) {
        if (usages.size() >= max_usage_range) return fail("report descriptor: too many usages");
        usages.push_back(lu);
      } else if (tag == 1) {
        usage_min = lu;
        has_min = true;
      } else if (tag == 2) {
        usage_max = lu;
        has_max = true;
      }
    }
  }
  if (depth != 0) return fail("report descriptor: a collection is never closed");
  for (auto [id, bits] : input_bits) out.input_bytes[id] = (bits + 7) / 8;
  return out;
}

// ---- profiles -------------------------------------------------------------------------------------

bool is_3d_mouse(std::uint16_t vendor, std::uint16_t product) {
  return vendor == 0x256F || (vendor == 0x046D && product >= 0xC603 && product <= 0xC652);
}

bool is_valve_product(std::uint16_t vendor, std::uint16_t product) {
  if (vendor != 0x28DE) return false;
  switch (product) {
    case 0x1102: case 0x1106: case 0x1142: case 0x1205: case 0x1303: case 0x1304: case 0x1305: return true;
    default: return false;
  }
}

Profile choose_profile(const DeviceInfo& d) {
  if (!d.readable) return Profile::ignored;
  if (d.usage_page >= 0xFF00 && !is_valve_product(d.vendor, d.product)) return Profile::ignored;
  if (is_3d_mouse(d.vendor, d.product)) return Profile::ignored;
  if (d.slot_duplicate) return Profile::slot_duplicate;
  switch (d.vendor) {
    case 0x054C:
      if (d.product == 0x0CE6 || d.product == 0x0DF2) return Profile::dualsense;
      if (d.product == 0x05C4 || d.product == 0x09CC || d.product == 0x0BA0) return Profile::dualshock4;
      return Profile::playstation;
    case 0x057E:
      if (d.product == 0x2009) return Profile::switch_pro;
      break;
    case 0x045E:
      switch (d.product) {
        case 0x0B05: case 0x0B0A: case 0x0B13: case 0x0B20: case 0x0B22: case 0x02E0: case 0x02FD:
          return Profile::xbox_bluetooth;
        default: break;
      }
      break;
    case 0x28DE:
      switch (d.product) {
        case 0x1102: case 0x1106: case 0x1142: case 0x1205: return Profile::valve_controller;
        case 0x1303: case 0x1304: case 0x1305: return Profile::valve_deck;
        default: break;
      }
      break;
    default: break;
  }
  return Profile::generic;
}

bool is_gamepad_device(const DeviceInfo& d) {
  if (is_valve_product(d.vendor, d.product)) return true;
  return d.usage_page == 1 && (d.usage == 4 || d.usage == 5);
}

// ---- report parsers -------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t lt_flag = 1u << 16, rt_flag = 1u << 17;

// HID button number 1..12 -> snapshot bit or trigger flag.
constexpr std::array<std::uint32_t, 12> map_slot_plain = {btn_a, btn_b, btn_x, btn_y, btn_lb, btn_rb, btn_back, btn_start};
constexpr std::array<std::uint32_t, 12> map_xbox_bt = {btn_a, btn_b, 0, btn_x, btn_y, 0, btn_lb, btn_rb, 0, 0, btn_back, btn_start};
constexpr std::array<std::uint32_t, 12> map_playstation = {btn_x, btn_a, btn_b, btn_y, btn_lb, btn_rb, lt_flag, rt_flag, btn_back, btn_start};
constexpr std::array<std::uint32_t, 12> map_default = {btn_a, btn_b, btn_x, btn_y, btn_lb, btn_rb, lt_flag, rt_flag, btn_back, btn_start};

std::optional<std::uint32_t> read_bits(std::span<const std::uint8_t> r, std::uint32_t offset, std::uint32_t size) {
  if (size == 0 || size > 32 || static_cast<std::uint64_t>(offset) + size > r.size() * 8ull) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint32_t k = 0; k < size; ++k) {
    std::uint32_t bit = offset + k;
    if (r[bit / 8] >> (bit % 8) & 1) v |= 1ull << k;
  }
  return static_cast<std::uint32_t>(v);
}

struct Value {
  std::int64_t v = 0, min = 0, max = 0;
};
std::optional<Value> read_value(const ValueCap& c, std::span<const std::uint8_t> r) {
  auto bits = read_bits(r, c.bit_offset, c.bit_size);
  if (!bits) return std::nullopt;
  std::int64_t v = *bits;
  if (c.logical_min < 0 && c.bit_size < 64 && (v >> (c.bit_size - 1)) & 1) v -= std::int64_t{1} << c.bit_size;
  std::int64_t max = c.logical_max > c.logical_min ? c.logical_max : (std::int64_t{1} << c.bit_size) - 1;
  return Value{v, c.logical_min, max};
}
float as_axis_raw(const Value& x) {
  double span = static_cast<double>(x.max - x.min);
  if (span <= 1) return 0;
  return static_cast<float>((x.v - x.min) / span * 2 - 1);
}
float as_axis(const std::optional<Value>& x) { return x ? stick_dead_zone(as_axis_raw(*x)) : 0.0f; }
float as_trigger(const std::optional<Value>& x) {
  if (!x) return 0;
  double span = static_cast<double>(x->max - x->min);
  if (span <= 1) return 0;
  return trigger_dead_zone(std::clamp((x->v - x->min) / span, 0.0, 1.0));
}

void apply_flags(GamepadSnapshot& s, bool lt, bool rt) {
  if (lt && s.lt < 0.01f) s.lt = 1;
  if (rt && s.rt < 0.01f) s.rt = 1;
}

float byte_stick(std::uint8_t b) { return stick_dead_zone((b - 127.5) / 127.5); }
std::int16_t le16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}
float word_trigger(std::int16_t v) {
  return trigger_dead_zone(std::min(std::max<int>(v, 0) / 32767.0, 1.0));
}

// The PlayStation face byte f and shoulder byte g.
void playstation_buttons(GamepadSnapshot& s, std::uint8_t f, std::uint8_t g, bool& lt, bool& rt) {
  std::uint16_t b = hat_to_dpad(f & 0x0F);
  if (f & 0x10) b |= btn_x;
  if (f & 0x20) b |= btn_a;
  if (f & 0x40) b |= btn_b;
  if (f & 0x80) b |= btn_y;
  if (g & 0x01) b |= btn_lb;
  if (g & 0x02) b |= btn_rb;
  if (g & 0x10) b |= btn_back;
  if (g & 0x20) b |= btn_start;
  lt = g & 0x04;
  rt = g & 0x08;
  s.buttons = b;
}

std::uint16_t valve_buttons(std::uint8_t a, std::uint8_t b, std::uint8_t c, bool& lt, bool& rt) {
  std::uint16_t o = 0;
  if (a & 0x80) o |= btn_a;
  if (a & 0x20) o |= btn_b;
  if (a & 0x40) o |= btn_x;
  if (a & 0x10) o |= btn_y;
  if (a & 0x08) o |= btn_lb;
  if (a & 0x04) o |= btn_rb;
  lt = a & 0x02;
  rt = a & 0x01;
  if (b & 0x01) o |= btn_up;
  if (b & 0x02) o |= btn_right;
  if (b & 0x04) o |= btn_left;
  if (b & 0x08) o |= btn_down;
  if (b & 0x10) o |= btn_back;
  if (b & 0x40) o |= btn_start;
  if (b & 0x80) o |= btn_lb;
  if (c & 0x01) o |= btn_rb;
  return o;
}
}  // namespace

std::optional<GamepadSnapshot> parse_generic(Profile p, const Descriptor& d, std::span<const std::uint8_t> r) {
  if (r.empty()) return std::nullopt;
  const std::uint8_t id = d.report_ids ? r[0] : 0;
  // A report shorter than its descriptor says is read as nothing, as a short one is elsewhere.
  if (auto len = d.input_bytes.find(id); len != d.input_bytes.end() && r.size() < len->second) return std::nullopt;
  auto ours = [&](std::uint8_t rid) { return rid == 0 || rid == id; };

  std::vector<std::uint16_t> pressed;
  for (const ButtonRun& run : d.buttons) {
    if (!ours(run.report_id)) continue;
    for (std::uint32_t f = 0; f < run.count && pressed.size() < 32; ++f) {
      auto bits = read_bits(r, run.bit_offset + f * run.bit_size, run.bit_size);
      if (!bits) break;
      if (!run.array) {
        if (*bits & 1) {
          std::uint32_t usage = std::min<std::uint32_t>(run.usage_min + f, run.usage_max);
          pressed.push_back(static_cast<std::uint16_t>(usage));
        }
      } else {
        std::int64_t index = static_cast<std::int64_t>(*bits) - run.logical_min;
        std::int64_t usage = run.usage_min + index;
        if (index >= 0 && usage >= 1 && usage <= run.usage_max && *bits != 0) pressed.push_back(static_cast<std::uint16_t>(usage));
      }
    }
  }

  auto find = [&](std::uint16_t page, std::uint16_t usage) -> const ValueCap* {
    for (const ValueCap& c : d.values)
      if (c.usage_page == page && c.usage == usage && ours(c.report_id)) return &c;
    return nullptr;
  };
  auto value = [&](std::uint16_t page, std::uint16_t usage) -> std::optional<Value> {
    const ValueCap* c = find(page, usage);
    return c ? read_value(*c, r) : std::nullopt;
  };
  auto x = value(1, 0x30), y = value(1, 0x31), z = value(1, 0x32), rx = value(1, 0x33), ry = value(1, 0x34),
       rz = value(1, 0x35), hat = value(1, 0x39), accel = value(2, 0xC4), brake = value(2, 0xC5);
  if (!x && !y && pressed.empty()) return std::nullopt;

  const bool pedals = accel || brake;
  const std::array<std::uint32_t, 12>* map = &map_default;
  if (p == Profile::slot_duplicate) map = pedals ? &map_xbox_bt : &map_slot_plain;
  else if (p == Profile::xbox_bluetooth) map = &map_xbox_bt;
  else if (p == Profile::dualsense || p == Profile::dualshock4 || p == Profile::playstation) map = &map_playstation;

  GamepadSnapshot s;
  bool lt_digital = false, rt_digital = false;
  std::uint32_t bits = 0;
  for (std::uint16_t u : pressed)
    if (u >= 1 && u <= 12) bits |= (*map)[u - 1];
  lt_digital = bits & lt_flag;
  rt_digital = bits & rt_flag;
  s.buttons = static_cast<std::uint16_t>(bits & button_mask);
  if (hat && hat->v >= hat->min && hat->v <= hat->max) s.buttons |= hat_to_dpad(hat->v - hat->min);

  s.lx = as_axis(x);
  s.ly = -as_axis(y);
  const bool playstation = p == Profile::dualsense || p == Profile::dualshock4 || p == Profile::playstation;
  if (pedals) {
    s.rx = as_axis(z);
    s.ry = -as_axis(rz);
    s.lt = as_trigger(brake);
    s.rt = as_trigger(accel);
  } else if (playstation || (z && rz)) {
    s.rx = as_axis(z);
    s.ry = -as_axis(rz);
    s.lt = as_trigger(rx);
    s.rt = as_trigger(ry);
  } else if (p == Profile::slot_duplicate && z && (rx || ry)) {
    s.rx = as_axis(rx);
    s.ry = -as_axis(ry);
    float t = as_axis_raw(*z);
    if (t > 0.1f) s.lt = std::clamp((t - 0.1f) / 0.9f, 0.0f, 1.0f);
    else if (t < -0.1f) s.rt = std::clamp((-t - 0.1f) / 0.9f, 0.0f, 1.0f);
  } else {
    s.rx = as_axis(rx);
    s.ry = -as_axis(ry);
  }
  apply_flags(s, lt_digital, rt_digital);
  return s;
}

std::optional<GamepadSnapshot> parse_dualshock4_data(std::span<const std::uint8_t> d) {
  if (d.size() < 7) return std::nullopt;
  GamepadSnapshot s;
  s.lx = byte_stick(d[0]);
  s.ly = -byte_stick(d[1]);
  s.rx = byte_stick(d[2]);
  s.ry = -byte_stick(d[3]);
  bool lt = false, rt = false;
  playstation_buttons(s, d[4], d[5], lt, rt);
  if (d.size() >= 9) {
    s.lt = normalize_trigger(d[7]);
    s.rt = normalize_trigger(d[8]);
  }
  apply_flags(s, lt, rt);
  return s;
}

std::optional<GamepadSnapshot> parse_dualsense_data(std::span<const std::uint8_t> d) {
  if (d.size() < 9) return std::nullopt;
  GamepadSnapshot s;
  s.lx = byte_stick(d[0]);
  s.ly = -byte_stick(d[1]);
  s.rx = byte_stick(d[2]);
  s.ry = -byte_stick(d[3]);
  s.lt = normalize_trigger(d[4]);
  s.rt = normalize_trigger(d[5]);
  bool lt = false, rt = false;
  playstation_buttons(s, d[7], d[8], lt, rt);
  apply_flags(s, lt, rt);
  return s;
}

std::optional<GamepadSnapshot> parse_switch_pro(std::span<const std::uint8_t> r) {
  if (r.size() < 12 || r[0] != 0x30) return std::nullopt;
  auto stick = [](std::uint32_t v) { return stick_dead_zone((static_cast<double>(v) - 2048.0) / 1450.0, 0.2); };
  GamepadSnapshot s;
  s.lx = stick(r[6] | ((r[7] & 0x0Fu) << 8));
  s.ly = stick((r[7] >> 4) | (static_cast<std::uint32_t>(r[8]) << 4));
  s.rx = stick(r[9] | ((r[10] & 0x0Fu) << 8));
  s.ry = stick((r[10] >> 4) | (static_cast<std::uint32_t>(r[11]) << 4));
  std::uint16_t b = 0;
  if (r[3] & 0x01) b |= btn_x;
  if (r[3] & 0x02) b |= btn_y;
  if (r[3] & 0x04) b |= btn_a;
  if (r[3] & 0x08) b |= btn_b;
  if (r[3] & 0x40) b |= btn_rb;
  if (r[3] & 0x80) s.rt = 1;
  if (r[4] & 0x01) b |= btn_back;
  if (r[4] & 0x02) b |= btn_start;
  if (r[5] & 0x01) b |= btn_down;
  if (r[5] & 0x02) b |= btn_up;
  if (r[5] & 0x04) b |= btn_right;
  if (r[5] & 0x08) b |= btn_left;
  if (r[5] & 0x40) b |= btn_lb;
  if (r[5] & 0x80) s.lt = 1;
  s.buttons = b;
  return s;
}

std::optional<GamepadSnapshot> parse_valve_controller(std::span<const std::uint8_t> r, ValveState& kept) {
  if (r.size() >= 65 && r[0] == 0 && r[1] == 1 && r[2] == 0) r = r.subspan(1);
  GamepadSnapshot s;
  bool lt = false, rt = false;
  if (r.size() >= 24 && r[0] == 1 && r[1] == 0) {
    std::uint8_t type = r[2];
    if (type == 1 || type == 7) {
      s.buttons = valve_buttons(r[8], r[9], r[10], lt, rt);
      s.lt = normalize_trigger(r[11]);
      s.rt = normalize_trigger(r[12]);
      s.lx = normalize_stick_axis(le16(r, 16));
      s.ly = normalize_stick_axis(le16(r, 18));
      if (r[10] & 0x10) {
        s.rx = normalize_stick_axis(le16(r, 20));
        s.ry = normalize_stick_axis(le16(r, 22));
      }
    } else if (type == 9 && r.size() > 55) {
      s.buttons = valve_buttons(r[8], r[9], r[10], lt, rt);
      if (r[13] & 0x02) s.buttons |= btn_lb;
      if (r[13] & 0x04) s.buttons |= btn_rb;
      s.lt = word_trigger(le16(r, 44));
      s.rt = word_trigger(le16(r, 46));
      s.lx = normalize_stick_axis(le16(r, 48));
      s.ly = normalize_stick_axis(le16(r, 50));
      s.rx = normalize_stick_axis(le16(r, 52));
      s.ry = normalize_stick_axis(le16(r, 54));
    } else {
      return std::nullopt;
    }
    apply_flags(s, lt, rt);
    return s;
  }
  // The incremental report: a header h whose low nibble is 4, sub-flags, then the fields h names.
  if (r.size() < 2) return std::nullopt;
  if (r[0] == 0x03) {
    if ((r[1] & 0x0F) != 4) return std::nullopt;
    r = r.subspan(1);
    if (r.size() < 2) return std::nullopt;
  }
  std::uint8_t h = r[0], sub = r[1];
  if ((h & 0x0F) != 4) return std::nullopt;
  ValveState next = kept;  // committed only when the report holds every field it announces
  std::size_t at = 2;
  auto need = [&](std::size_t n) { return at + n <= r.size(); };
  if (h & 0x10) {
    if (!need(3)) return std::nullopt;
    next.a = r[at];
    next.b = r[at + 1];
    next.c = r[at + 2];
    at += 3;
    if (!(next.c & 0x10)) next.rx = next.ry = 0;
  }
  if (h & 0x20) {
    if (!need(2)) return std::nullopt;
    next.lt = r[at];
    next.rt = r[at + 1];
    at += 2;
  }
  if (h & 0x40) {
    if (!need(3)) return std::nullopt;
    at += 3;
  }
  if (h & 0x80) {
    if (!need(4)) return std::nullopt;
    next.lx = le16(r, at);
    next.ly = le16(r, at + 2);
    at += 4;
  }
  if (sub & 0x01) {
    if (!need(4)) return std::nullopt;
    bool at_rest = std::fabs(normalize_stick_axis(next.lx)) < 0.01f && std::fabs(normalize_stick_axis(next.ly)) < 0.01f;
    if ((next.c & 0x08) && at_rest) {
      next.lx = le16(r, at);
      next.ly = le16(r, at + 2);
    }
    at += 4;
  }
  if (sub & 0x02) {
    if (!need(4)) return std::nullopt;
    if (next.c & 0x10) {
      next.rx = le16(r, at);
      next.ry = le16(r, at + 2);
    } else {
      next.rx = next.ry = 0;
    }
    at += 4;
  }
  kept = next;
  s.buttons = valve_buttons(kept.a, kept.b, kept.c, lt, rt);
  s.lt = normalize_trigger(kept.lt);
  s.rt = normalize_trigger(kept.rt);
  s.lx = normalize_stick_axis(kept.lx);
  s.ly = normalize_stick_axis(kept.ly);
  s.rx = normalize_stick_axis(kept.rx);
  s.ry = normalize_stick_axis(kept.ry);
  apply_flags(s, lt, rt);
  return s;
}

std::optional<GamepadSnapshot> parse_valve_deck(std::span<const std::uint8_t> r) {
  if (r.size() <= 17 || (r[0] != 0x42 && r[0] != 0x45 && r[0] != 0x47)) return std::nullopt;
  auto d = r.subspan(1);
  GamepadSnapshot s;
  std::uint16_t b = 0;
  if (d[1] & 0x01) b |= btn_a;
  if (d[1] & 0x02) b |= btn_b;
  if (d[1] & 0x04) b |= btn_x;
  if (d[1] & 0x08) b |= btn_y;
  if (d[1] & 0x40) b |= btn_start;
  if (d[1] & 0x80) b |= btn_rb;
  if (d[2] & 0x03) b |= btn_rb;
  if (d[2] & 0x04) b |= btn_down;
  if (d[2] & 0x08) b |= btn_right;
  if (d[2] & 0x10) b |= btn_left;
  if (d[2] & 0x20) b |= btn_up;
  if (d[2] & 0x40) b |= btn_back;
  if (d[3] & 0x0E) b |= btn_lb;
  bool rt = d[3] & 0x80, lt = d[4] & 0x08;
  s.buttons = b;
  s.lt = word_trigger(le16(d, 5));
  s.rt = word_trigger(le16(d, 7));
  s.lx = normalize_stick_axis(le16(d, 9));
  s.ly = normalize_stick_axis(le16(d, 11));
  s.rx = normalize_stick_axis(le16(d, 13));
  s.ry = normalize_stick_axis(le16(d, 15));
  apply_flags(s, lt, rt);
  return s;
}

std::optional<GamepadSnapshot> parse_report(Profile p, const Descriptor& d, std::span<const std::uint8_t> r,
                                            ValveState& kept) {
  if (r.empty() || r.size() > max_report_bytes) return std::nullopt;
  switch (p) {
    case Profile::ignored: return std::nullopt;
    case Profile::dualshock4: {
      if (r[0] == 0x11 && r.size() >= 12) return parse_dualshock4_data(r.subspan(3));
      if (auto s = parse_generic(p, d, r)) return s;
      if (r[0] == 0x01) return parse_dualshock4_data(r.subspan(1));
      return std::nullopt;
    }
    case Profile::dualsense: {
      if (r[0] == 0x31 && r.size() >= 11) return parse_dualsense_data(r.subspan(2));
      if (auto s = parse_generic(p, d, r)) return s;
      if (r[0] == 0x01) return r.size() == 64 ? parse_dualsense_data(r.subspan(1)) : parse_dualshock4_data(r.subspan(1));
      return std::nullopt;
    }
    case Profile::switch_pro:
      if (r[0] == 0x30) return parse_switch_pro(r);
      return parse_generic(p, d, r);
    case Profile::valve_controller: return parse_valve_controller(r, kept);
    case Profile::valve_deck: return parse_valve_deck(r);
    default: return parse_generic(p, d, r);
  }
}

std::optional<std::span<const std::uint8_t>> last_report_of_batch(std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t size, std::uint32_t count) {
  if (bytes.size() < 24 || bytes.size() > max_report_bytes || size == 0 || count == 0) return std::nullopt;
  if (bytes.size() < 32 + static_cast<std::size_t>(size)) return std::nullopt;
  std::size_t n = std::min<std::size_t>({(bytes.size() - 32) / size, count, 16});
  return bytes.subspan(32 + (n - 1) * size, size);
}

// ---- device entries -------------------------------------------------------------------------------

RawDevices::Entry* RawDevices::find(std::uint64_t id) {
  for (auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

Result<Profile> RawDevices::add(std::uint64_t id, const DeviceInfo& info, std::span<const std::uint8_t> descriptor) {
  remove(id);
  Entry e;
  e.id = id;
  e.profile = choose_profile(info);
  switch (e.profile) {
    case Profile::ignored: case Profile::valve_controller: case Profile::valve_deck: break;
    default: {
      auto parsed = parse_report_descriptor(descriptor);
      if (!parsed) return fail(parsed.error());
      e.descriptor = std::move(*parsed);
    }
  }
  Profile p = e.profile;
  entries_.push_back(std::move(e));
  if (entries_.size() > max_devices) entries_.pop_front();
  if (p != Profile::ignored) {
    {
      std::lock_guard lock(shared_.m);
      shared_.rescan_wanted = true;
    }
    shared_.notify();
  }
  return p;
}

void RawDevices::remove(std::uint64_t id) {
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  bool was_shared = false;
  {
    std::lock_guard lock(shared_.m);
    if (shared_.device == id && id != 0) {
      was_shared = true;
      shared_.snapshot.reset();
      shared_.device = 0;
      shared_.valve = shared_.xinput_duplicate = false;
      shared_.input_ms = shared_.report_ms = 0;
      ++shared_.removals;
    }
  }
  if (was_shared) shared_.notify();
}

void RawDevices::report(std::uint64_t id, std::span<const std::uint8_t> bytes) {
  if (paused_ || bytes.empty() || bytes.size() > max_report_bytes) return;
  Entry* e = find(id);
  if (!e || e->profile == Profile::ignored) return;
  auto snap = parse_report(e->profile, e->descriptor, bytes, e->valve);
  if (!snap) return;
  const std::uint64_t now = now_ms_();
  const bool shows = snapshot_is_active(*snap);
  const bool changed = (shows && !e->showed_input) || (shows && gamepad_snapshot_changed(*snap, e->last)) ||
                       (!shows && e->showed_input);
  const bool duplicate = e->profile == Profile::slot_duplicate;
  const bool stale = e->handed_ms == 0 || now - e->handed_ms >= 2000;
  if (!changed && (duplicate || !stale)) return;
  const bool first = e->handed_ms == 0;
  e->handed_ms = now;
  if (changed) {
    e->last = *snap;
    e->showed_input = shows;
  }
  const bool valve = e->profile == Profile::valve_controller || e->profile == Profile::valve_deck;
  bool tell = false;
  {
    std::lock_guard lock(shared_.m);
    if (!duplicate || changed) shared_.report_ms = now;
    if (shows || shared_.device == id || shared_.device == 0) {
      shared_.snapshot = *snap;
      shared_.device = id;
      shared_.valve = valve;
      shared_.xinput_duplicate = duplicate;
      if (shows) shared_.input_ms = now;
      tell = changed || first;
    }
  }
  if (tell) shared_.notify();
}
}  // namespace pimbrel::gamepad_hid
