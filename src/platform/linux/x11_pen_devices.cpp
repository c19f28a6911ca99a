#include "platform/linux/x11_pen_devices.h"

#include <X11/extensions/XInput2.h>

#include "platform/pen_devices.h"

namespace pimbrel::platform::linux_desktop {

std::optional<std::set<int>> x11_pen_device_ids(Display* d) {
  int opcode = 0, event = 0, error = 0;
  if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
  if (!devices) return std::nullopt;
  std::set<int> pens;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& info = devices[i];
    PointerDeviceFacts facts;
    facts.name = info.name ? info.name : "";
    facts.slave_pointer = info.use == XISlavePointer || info.use == XIFloatingSlave;
    if (!facts.slave_pointer) continue;
    for (int c = 0; c < info.num_classes; ++c) {
      if (info.classes[c]->type != XIValuatorClass) continue;
      auto* v = reinterpret_cast<const XIValuatorClassInfo*>(info.classes[c]);
      if (v->label == None) continue;
      if (char* label = XGetAtomName(d, v->label)) {
        facts.valuator_labels.emplace_back(label);
        XFree(label);
      }
    }
    if (is_pen_device(facts)) pens.insert(info.deviceid);
  }
  XIFreeDeviceInfo(devices);
  return pens;
}
}  // namespace pimbrel::platform::linux_desktop
