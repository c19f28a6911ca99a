// The pen flag of global input comes from the device that made the event: its stylus and eraser
// tools mark pen input, a tablet's pad, touch surfaces, touchpads and mice never do.
#include <gtest/gtest.h>

#include "platform/pen_devices.h"
#include "xi_devices_fixture.h"

TEST(PenDevices, RecordedDevicesAreTold) {
  for (const auto& r : xi_fixture::devices)
    EXPECT_EQ(pimbrel::platform::is_pen_device(r.device), r.pen) << r.device.name;
}
