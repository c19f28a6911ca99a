// Fuzz target for the profile report parsers: the first byte picks the profile, the next two a
// descriptor length; then the descriptor, then reports of a length each taken from one byte. Every
// report ends in a snapshot inside its ranges or in none; the Valve pad's kept state carries over
// from report to report, as it does on a device.
#include <cstddef>
#include <cstdint>
#include <span>

#include "input/gamepad_hid.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;
using namespace pimbrel::gamepad_hid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto profile = static_cast<Profile>(data[0] % 10);
  std::size_t desc_len = (data[1] | (data[2] << 8)) % (max_descriptor_bytes + 1);
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  if (desc_len > rest.size()) desc_len = rest.size();
  Descriptor d;
  if (auto parsed = parse_report_descriptor(rest.first(desc_len))) d = *parsed;
  rest = rest.subspan(desc_len);
  ValveState kept;
  while (!rest.empty()) {
    std::size_t n = rest[0];
    rest = rest.subspan(1);
    if (n > rest.size()) n = rest.size();
    auto s = parse_report(profile, d, rest.first(n), kept);
    rest = rest.subspan(n);
    if (!s) continue;
    for (float v : {s->lx, s->ly, s->rx, s->ry}) require(v >= -1.0f && v <= 1.0f);
    for (float v : {s->lt, s->rt}) require(v >= 0.0f && v <= 1.0f);
    require((s->buttons & ~gamepad::button_mask) == 0);
    require(profile != Profile::ignored);
  }
  return 0;
}
