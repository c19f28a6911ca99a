// Which pointer devices are pens: the stylus and eraser tools of drawing tablets and pen
// displays, told apart from mice, touchpads, touch screens and a tablet's own pad (its express
// keys and ring). Pure; the X11 backends feed it what the input extension reports of each device.
#pragma once
#include <string>
#include <vector>

namespace pimbrel::platform {

struct PointerDeviceFacts {
  std::string name;
  bool slave_pointer = false;  // a physical pointer (attached or floating), not a master or a keyboard
  std::vector<std::string> valuator_labels;  // the axes' atom names ("Abs Pressure", "Abs Tilt X", ...)
};

// A pen: a physical pointer that its driver names a stylus, an eraser or a pen, or that reports
// pressure together with tilt. A tablet's pad and its touch surface never count, whatever axes
// their driver gives them.
bool is_pen_device(const PointerDeviceFacts& device);
}  // namespace pimbrel::platform
