// Fuzz target for the HID report-descriptor parser: any bytes a device hands over end in a
// descriptor whose fields lie inside the bounds, or in a refusal; the generic report parser
// then reads a report (the input again) through it under every profile's button map.
#include <cstddef>
#include <cstdint>
#include <span>

#include "input/gamepad_hid.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;
using namespace pimbrel::gamepad_hid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto d = parse_report_descriptor(bytes);
  if (!d) return 0;
  require(size <= max_descriptor_bytes);
  require(d->values.size() <= max_value_caps);
  for (const ValueCap& c : d->values) require(c.bit_size >= 1 && c.bit_size <= 32 && c.bit_offset < max_report_bytes * 8);
  for (const ButtonRun& b : d->buttons) require(b.bit_size >= 1 && b.bit_size <= 32);
  for (auto p : {Profile::slot_duplicate, Profile::dualsense, Profile::dualshock4, Profile::playstation,
                 Profile::switch_pro, Profile::xbox_bluetooth, Profile::generic}) {
    ValveState kept;
    if (auto s = parse_report(p, *d, bytes, kept)) {
      for (float v : {s->lx, s->ly, s->rx, s->ry}) require(v >= -1.0f && v <= 1.0f);
      for (float v : {s->lt, s->rt}) require(v >= 0.0f && v <= 1.0f);
      require((s->buttons & ~gamepad::button_mask) == 0);
    }
  }
  return 0;
}
