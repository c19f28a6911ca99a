#!/usr/bin/env python3
"""Gamepads end to end: the real program under the suite's X server with a pad plugged in while
it runs. Pressing the bottom face button with the left stick tilted reaches the pet page as
"zuno-gamepad" (bit 0, lx), the overlay's event stream carries "gamepad", get_gamepad_active
answers true, typing with xdotool makes it false within 2.2 s of the last press, and pulling the
pad out says inactive at once. Where /dev/uinput is writable a virtual pad made with
python3-evdev is the device; elsewhere (CI) the program replays a recorded pad from a folder
named by PIMBREL_GAMEPAD_REPLAY, so everything above the kernel read is the real path.
Usage: gamepad.py <build-dir>; prints PASS/FAIL/SKIP lines and "SUITE-RESULT"."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time

import driver
from driver import case, run_until
from privacy import Stream, free_port, invoke, page_events

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "gamepads")

# A pad pressed and tilted at once, then released: the press the page must see.
PRESS_AND_RELEASE = """# The bottom face button with the left stick tilted right, held 0.4 s, then released.
name E2E Pad
driver playstation
id 0003 054c 09cc
key BTN_SOUTH BTN_EAST BTN_NORTH BTN_WEST BTN_TL BTN_TR BTN_SELECT BTN_START
abs ABS_X 0 255 128
abs ABS_Y 0 255 128
abs ABS_RX 0 255 128
abs ABS_RY 0 255 128
0.000 EV_SYN SYN_REPORT 0
0.300 EV_KEY BTN_SOUTH 1
0.300 EV_ABS ABS_X 230
0.300 EV_SYN SYN_REPORT 0
0.700 EV_KEY BTN_SOUTH 0
0.700 EV_ABS ABS_X 128
0.700 EV_SYN SYN_REPORT 0
"""
# Held until the pad is pulled out.
HELD = """name E2E Pad
driver playstation
id 0003 054c 09cc
key BTN_SOUTH BTN_EAST BTN_NORTH BTN_WEST
abs ABS_X 0 255 128
abs ABS_Y 0 255 128
0.000 EV_SYN SYN_REPORT 0
0.200 EV_ABS ABS_Y 0
0.200 EV_SYN SYN_REPORT 0
"""


def skip(name, reason):
    print(f"SKIP {name}: {reason}", flush=True)


def uinput_writable():
    return os.path.exists("/dev/uinput") and os.access("/dev/uinput", os.W_OK)


class ReplayPad:
    """A recorded pad: plugged in by putting its file into the folder, pulled out by removing it."""

    def __init__(self, folder):
        self.folder = folder

    def plug(self, name, text):
        tmp = os.path.join(self.folder, name + ".part")
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, os.path.join(self.folder, name + ".evdev"))

    def pull(self, name):
        os.remove(os.path.join(self.folder, name + ".evdev"))


class UinputPad:
    """A virtual pad through /dev/uinput (python3-evdev), made from the same fixture text and
    played with its timing; pulled out by destroying it."""

    def __init__(self):
        import evdev  # python3-evdev
        self.evdev = evdev
        self.pads = {}

    def plug(self, name, text):
        e = self.evdev
        keys, axes, events = [], [], []
        for raw in text.splitlines():
            w = raw.split("#")[0].split()
            if not w:
                continue
            if w[0] == "key":
                keys += [e.ecodes.ecodes[k] for k in w[1:]]
            elif w[0] == "abs":
                value = int(w[4]) if len(w) > 4 else int(w[2])
                axes.append((e.ecodes.ecodes[w[1]], e.AbsInfo(value, int(w[2]), int(w[3]), 0, 0, 0)))
            elif w[0][0].isdigit():
                events.append((float(w[0]), e.ecodes.ecodes[w[1]], e.ecodes.ecodes.get(w[2], 0), int(w[3])))
        ui = e.UInput({e.ecodes.EV_KEY: keys, e.ecodes.EV_ABS: axes}, name="E2E Virtual Pad")
        self.pads[name] = ui

        def play():
            time.sleep(0.5)  # the node appears, udev settles its permissions
            start = time.monotonic()
            for t, kind, code, value in events:
                time.sleep(max(0.0, start + t - time.monotonic()))
                if kind == e.ecodes.EV_SYN:
                    ui.syn()
                else:
                    ui.write(kind, code, value)

        threading.Thread(target=play, daemon=True).start()

    def pull(self, name):
        self.pads.pop(name).close()


def gamepad_events(probe):
    return page_events(probe, "zuno-gamepad")


def check_press(run, stream, pads, name):
    probe = run.probe
    mark = len(gamepad_events(probe))
    pads.plug(name, PRESS_AND_RELEASE)
    pressed = run_until(lambda: [e for e in gamepad_events(probe)[mark:] if e["buttons"] & 1 and e["lx"] > 0.5], 10.0)
    case("press_and_tilt_reach_the_page", bool(pressed) and pressed[0]["active"] is True, f"{gamepad_events(probe)[mark:]}")
    on_stream = run_until(lambda: [json.loads(d) for n, d in stream.events if n == "gamepad" and json.loads(d)["buttons"] & 1],
                          5.0)
    case("overlay_stream_carries_gamepad", bool(on_stream) and on_stream[0]["lx"] > 0.5, f"{stream.events[-5:]}")
    case("get_gamepad_active_is_true", invoke(probe, "pad1", "get_gamepad_active", {}) is True)
    released = run_until(lambda: (lambda ev: ev and ev[-1]["buttons"] == 0 and ev[-1]["active"])(gamepad_events(probe)), 5.0)
    case("released_pad_stays_in_use", bool(released), f"{gamepad_events(probe)[-3:]}")
    last_press = time.monotonic()
    # The user goes back to the keyboard: 2.2 s after the last press the pad no longer counts.
    typing = subprocess.Popen(["xdotool", "type", "--delay", "150", "hello world"])
    off = run_until(lambda: gamepad_events(probe)[-1]["active"] is False, 8.0)
    took = time.monotonic() - last_press
    typing.wait(timeout=20)
    case("typing_ends_it_after_2_2_s", bool(off) and 1.5 <= took <= 4.0, f"{took:.2f}s")
    case("get_gamepad_active_is_false", invoke(probe, "pad2", "get_gamepad_active", {}) is False)
    pads.pull(name)


def check_removal(run, pads, name):
    probe = run.probe
    mark = len(gamepad_events(probe))
    pads.plug(name, HELD)
    held = run_until(lambda: [e for e in gamepad_events(probe)[mark:] if e["ly"] > 0.5 and e["active"]], 10.0)
    case("held_stick_reaches_the_page", bool(held))
    pads.pull(name)
    pulled = time.monotonic()
    gone = run_until(lambda: (lambda e: e["active"] is False and e["ly"] == 0 and e["buttons"] == 0)(gamepad_events(probe)[-1]),
                     5.0)
    case("pulling_the_pad_says_inactive_at_once", bool(gone) and time.monotonic() - pulled < 2.0,
         f"{gamepad_events(probe)[-3:]}")
    case("get_gamepad_active_after_removal", invoke(probe, "pad3", "get_gamepad_active", {}) is False)


def drive(run, obs_port, pads):
    probe = run.probe
    if not probe.wait_for("reply e2e-listening ", 30.0):
        case("gamepad_probe_listens", False)
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-gamepad$"})
    time.sleep(0.5)
    stream = run_until(lambda: _connect(obs_port), 10.0)
    case("overlay_stream_connects", stream is not None)
    if stream is None:
        return
    try:
        check_press(run, stream, pads, "pad-a")
        check_removal(run, pads, "pad-b")
        shot = os.path.join(run.work, "pad.png")
        pads.plug("pad-c", HELD)
        run_until(lambda: gamepad_events(probe)[-1]["active"], 5.0)
        time.sleep(0.8)
        subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=20)
        keep = os.environ.get("PIMBREL_E2E_SHOTS")
        if keep and os.path.exists(shot):
            shutil.copy(shot, os.path.join(keep, "gamepad.png"))
        pads.pull("pad-c")
    finally:
        stream.close()


def _connect(port):
    try:
        return Stream(port)
    except (OSError, AttributeError):
        return None


def main():
    build = os.path.abspath(sys.argv[1])
    obs_port = free_port()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "obsEnabled": True, "obsPort": obs_port,
                "renderMode": "2d", "gamepadMode": "auto"}
    if uinput_writable():
        # The machine's own devices: the program reads /dev/input, the pad is a virtual one.
        with driver.Program(build, "gamepad-uinput", settings=settings) as run:
            drive(run, obs_port, UinputPad())
    else:
        skip("uinput_virtual_pad", "/dev/uinput is not writable on this machine")
    if os.path.exists("/dev/uhid") and os.access("/dev/uhid", os.W_OK):
        skip("uhid_raw_pad", "the uhid path is not written yet")
    else:
        skip("uhid_raw_pad", "/dev/uhid is not writable on this machine")

    def env(work):
        folder = os.path.join(work, "pads")
        os.makedirs(folder)
        return {"PIMBREL_GAMEPAD_REPLAY": folder}

    obs_port = free_port()
    settings["obsPort"] = obs_port
    with driver.Program(build, "gamepad", settings=settings, extra_env=env) as run:
        drive(run, obs_port, ReplayPad(os.path.join(run.work, "pads")))
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
