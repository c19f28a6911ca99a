// Pointer devices as the X input extension lists them (XIQueryDevice: name, use, the valuators'
// label atoms), recorded from the drivers tablets and pointers run under: the wacom driver names
// each tool of a tablet after it and gives every tool the same six axes, the libinput driver
// names a tablet's tool devices "<tablet> Pen" and gives them pressure and tilt, touch screens
// have multi-touch axes, mice and touchpads relative or plain absolute ones. The last block is
// this machine's Xvfb.
#pragma once
#include <vector>

#include "platform/pen_devices.h"

namespace xi_fixture {
struct Recorded {
  pimbrel::platform::PointerDeviceFacts device;
  bool pen;
};

inline const std::vector<std::string> wacom_axes = {"Abs X", "Abs Y", "Abs Pressure", "Abs Tilt X", "Abs Tilt Y", "Abs Wheel"};
inline const std::vector<std::string> libinput_tool_axes = {"Abs X", "Abs Y", "Abs Pressure", "Abs Tilt X", "Abs Tilt Y"};

inline const std::vector<Recorded> devices = {
    // xf86-input-wacom, an Intuos and a Cintiq pen display.
    {{"Wacom Intuos PT S Pen stylus", true, wacom_axes}, true},
    {{"Wacom Intuos PT S Pen eraser", true, wacom_axes}, true},
    {{"Wacom Intuos PT S Pad pad", true, wacom_axes}, false},
    {{"Wacom Intuos PT S Finger touch", true, {"Abs X", "Abs Y"}}, false},
    {{"Wacom Cintiq 16 Pen stylus", true, wacom_axes}, true},
    {{"Wacom Cintiq 16 Pen eraser", true, wacom_axes}, true},
    // xf86-input-libinput on tablets of other makers.
    {{"HUION Huion Tablet_H640P Pen", true, libinput_tool_axes}, true},
    {{"HUION Huion Tablet_H640P Pad", true, {"Abs X", "Abs Y"}}, false},
    {{"UGTABLET 10 inch PenTablet Pen (0)", true, libinput_tool_axes}, true},
    {{"HID 256c:006d Pen", true, {"Abs X", "Abs Y", "Abs Pressure"}}, true},
    // A tool the driver names only by its tablet: its axes tell.
    {{"XP-PEN Deco 01 V2", true, libinput_tool_axes}, true},
    // Touch screens, touchpads and mice.
    {{"ELAN9008:00 04F3:2A49", true, {"Abs MT Position X", "Abs MT Position Y", "Abs MT Pressure"}}, false},
    {{"SynPS/2 Synaptics TouchPad", true, {"Rel X", "Rel Y", "Rel Horiz Scroll", "Rel Vert Scroll"}}, false},
    {{"ELAN0676:00 04F3:3195 Touchpad", true, {"Rel X", "Rel Y", "Rel Horiz Scroll", "Rel Vert Scroll"}}, false},
    {{"Logitech USB Optical Mouse", true, {"Rel X", "Rel Y", "Rel Horiz Wheel", "Rel Vert Wheel"}}, false},
    {{"OpenTablet Pendant Controller", true, {"Rel X", "Rel Y"}}, false},
    // A master pointer is never a pen, whatever it has been attached.
    {{"Virtual core pointer", false, {"Rel X", "Rel Y"}}, false},
    // Xvfb.
    {{"Virtual core XTEST pointer", true, {"Rel X", "Rel Y"}}, false},
    {{"Virtual core XTEST keyboard", false, {}}, false},
};
}  // namespace xi_fixture
