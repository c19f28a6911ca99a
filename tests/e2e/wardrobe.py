#!/usr/bin/env python3
"""The wardrobe window of the real program on the suite's X server (DISPLAY set by run.sh):
opened by its command it maps as a frameless panel beside the pet, 10 px or more inside the
desktop's work area, closing hides it, and the next open shows the same window again.
Usage: wardrobe.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import json
import os
import re
import subprocess
import sys

import driver
from driver import case, find_window, geometry, out, run_until

TITLE = "托芙娜换装"


def wardrobe_window(pid, visible_only=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
    for wid in out(*args).split():
        if TITLE in out("xprop", "-id", wid, "WM_NAME", "_NET_WM_NAME"):
            return wid
    return None


def work_area():
    """The desktop's usable area (_NET_WORKAREA of the current desktop), else the whole screen."""
    text = out("xprop", "-root", "_NET_WORKAREA")
    nums = [int(n) for n in re.findall(r"-?\d+", text.split("=", 1)[1])] if "=" in text else []
    if len(nums) >= 4:
        return {"x": nums[0], "y": nums[1], "w": nums[2], "h": nums[3]}
    w, h = (int(n) for n in out("xdotool", "getdisplaygeometry").split()[:2])
    return {"x": 0, "y": 0, "w": w, "h": h}


def inside(g, area, margin):
    return (g.get("x") is not None and g["x"] >= area["x"] + margin and g["y"] >= area["y"] + margin and
            g["x"] + g["w"] <= area["x"] + area["w"] - margin and g["y"] + g["h"] <= area["y"] + area["h"] - margin)


def invoke(probe, ident, cmd, args=None):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": ident, "cmd": cmd, "args": args or {}})
    line = probe.wait_for(f"reply e2e-{ident} ", 15.0)
    return json.loads(line.split(" ", 2)[2]) if line else "no reply"


def other_window(title, wm_class):
    """A plain window of another program, with the given window class, mapped and activated."""
    code = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
            f"w = Gtk.Window(title={title!r}); w.set_wmclass({wm_class!r}, {wm_class!r}); "
            "w.set_default_size(220, 120); w.show_all(); w.connect('destroy', Gtk.main_quit); Gtk.main()")
    # Debian's own interpreter has the GTK bindings; the one on PATH may not.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    p = subprocess.Popen([python, "-c", code], stderr=subprocess.DEVNULL)
    wid = run_until(lambda: out("xdotool", "search", "--name", f"^{title}$").split()[:1], 10.0)
    if wid:
        subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], capture_output=True, timeout=10)
    return p


def drive(proc, probe):
    pet = find_window(proc.pid)
    if pet is None or not probe.wait_for("reply e2e-listening ", 20.0):
        case("wardrobe_setup", False, "the pet window or its page did not come up")
        return
    pet_g = geometry(pet)

    opened = invoke(probe, "wardrobe-open", "open_wardrobe_window", {"visualBounds": [100, 300]})
    wid = run_until(lambda: wardrobe_window(proc.pid), 10.0)
    g = geometry(wid) if wid else {}
    state = out("xprop", "-id", wid, "_NET_WM_STATE") if wid else ""
    beside = bool(g) and (g["x"] + g["w"] <= pet_g["x"] + 100 + 1 or g["x"] >= pet_g["x"] + 300 - 1 or
                          g["y"] + g["h"] <= pet_g["y"] + 1)
    case("wardrobe_opens_as_panel_beside_pet",
         opened is None and wid is not None and g["w"] == 344 and 360 <= g["h"] <= 576 and beside
         and "_NET_WM_STATE_ABOVE" in state and "SKIP_TASKBAR" in state,
         f"reply={opened} window={wid} geometry={g} pet={pet_g} state={state.strip()}")

    area = work_area()
    case("wardrobe_inside_work_area", inside(g, area, 10), f"geometry={g} work area={area}")

    closed = invoke(probe, "wardrobe-close", "close_wardrobe_window")
    hidden = run_until(lambda: wardrobe_window(proc.pid) is None, 10.0)
    kept = wid is not None and wardrobe_window(proc.pid, visible_only=False) == wid
    case("wardrobe_close_hides_and_keeps_window", closed is None and hidden and kept,
         f"reply={closed} hidden={hidden} kept={kept}")

    again = invoke(probe, "wardrobe-again", "open_wardrobe_window")
    back = run_until(lambda: wardrobe_window(proc.pid), 10.0)
    case("wardrobe_reopen_shows_same_window", again is None and back is not None and back == wid,
         f"reply={again} first={wid} again={back}")

    # The focus going to an input method's candidate window keeps the panel open; going to
    # another program's window closes it.
    if back:
        subprocess.run(["xdotool", "windowactivate", "--sync", back], capture_output=True, timeout=10)
        run_until(lambda: out("xdotool", "getactivewindow").strip() == str(int(back, 0)), 3.0)
        helpers = []
        try:
            helpers.append(other_window("e2e-candidates", "ImeCandidateWindow"))
            took = out("xdotool", "getactivewindow").strip() not in ("", str(int(back, 0)))
            stays = not run_until(lambda: wardrobe_window(proc.pid) is None, 2.5)
            case("wardrobe_stays_open_when_an_input_method_takes_the_focus", took and stays,
                 f"candidate window active {took}")
            subprocess.run(["xdotool", "windowactivate", "--sync", back], capture_output=True, timeout=10)
            helpers.append(other_window("e2e-other-program", "OtherProgram"))
            gone = run_until(lambda: wardrobe_window(proc.pid) is None, 5.0)
            case("wardrobe_closes_when_another_program_takes_the_focus", gone,
                 f"active {out('xdotool', 'getactivewindow').strip()}, wardrobe {int(back, 0)}")
        finally:
            for h in helpers:
                h.kill()
                h.wait()
    case("program_still_running_after_wardrobe", proc.poll() is None, f"exited with {proc.poll()}")


def main():
    build = os.path.abspath(sys.argv[1])
    with driver.Program(build, "wardrobe") as run:
        drive(run.proc, run.probe)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
