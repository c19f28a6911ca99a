#!/usr/bin/env python3
"""The full-screen yield end to end: the real program on the suite's X server, and plain windows of
another program. A window the window manager puts full screen over the cat takes the always-on-top
pet below it (no keep-above state, lower in the stacking order) and gives it back when it leaves
full screen; a borderless window over the whole monitor does so only with `yieldOnFullscreen` on.
With the screen split into two RandR monitors, a window full screen on the other monitor leaves the
pet on top with the setting on and off, while the same window full screen on the pet's monitor
takes it below. Only the active window changing (xdotool windowactivate between a full-screen
window and an ordinary one) moves the pet below and back each time.
Usage: fullscreen_yield.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import re
import subprocess
import sys
import time

import driver
from driver import case, out, run_until

HERE = os.path.dirname(os.path.abspath(__file__))


def stacking():
    return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", out("xprop", "-root", "_NET_CLIENT_LIST_STACKING"))]


def keeps_above(wid):
    return "_NET_WM_STATE_ABOVE" in out("xprop", "-id", str(wid), "_NET_WM_STATE")


def lower_than(a, b):
    s = stacking()
    return a in s and b in s and s.index(a) < s.index(b)


def yielded(pet, other):
    return not keeps_above(pet) and lower_than(pet, other)


def on_top(pet, other):
    return keeps_above(pet) and lower_than(other, pet)


def invoke(probe, name, cmd, args):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
    line = probe.wait_for(f"reply e2e-{name} ", 15.0)
    return json.loads(line.split(" ", 2)[2]) if line else None


class Window:
    """A window of another program (tests/e2e/plain_window.py)."""

    def __init__(self, title, klass, rect, undecorated=False):
        args = ["/usr/bin/python3", os.path.join(HERE, "plain_window.py"), title, klass] + [str(v) for v in rect]
        if undecorated:
            args.append("undecorated")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self.proc.stdout.readline().startswith("ready ")
        self.wid = None
        if ready:
            found = run_until(lambda: out("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).split(), 10.0)
            self.wid = int(found[0]) if found else None

    def wm(self, *action):
        subprocess.run(["wmctrl", "-i", "-r", hex(self.wid), *action], capture_output=True, timeout=10)

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def monitors():
    """The RandR monitors as (x, y, w, h)."""
    rows = re.findall(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", out("xrandr", "--listmonitors"))
    return [(int(x), int(y), int(w), int(h)) for w, h, x, y in rows]


def drive(run):
    probe = run.probe
    pet = driver.find_window(run.proc.pid)
    case("pet_window_maps", pet is not None)
    if pet is None:
        return
    pet = int(pet)
    listening = probe.wait_for("reply e2e-listening ", 30.0)
    up = run_until(lambda: keeps_above(pet), 10.0)
    case("pet_starts_on_top", bool(up) and bool(listening))
    g = driver.geometry(str(pet))
    over_cat = (max(g["x"] - 60, 0), max(g["y"] - 60, 0), 360, 320)

    # A video player the window manager puts full screen over the cat: yields even with the
    # setting off (the window asked for full screen).
    video = Window("Film - Player", "mpv", over_cat)
    try:
        case("video_window_shows", video.wid is not None)
        if video.wid is None:
            return
        run_until(lambda: on_top(pet, video.wid), 5.0)
        video.wm("-b", "add,fullscreen")
        went = run_until(lambda: yielded(pet, video.wid), 5.0)
        case("full_screen_window_takes_the_pet_below_it", bool(went),
             f"state {out('xprop', '-id', str(pet), '_NET_WM_STATE').strip()} stacking {stacking()} pet {pet} video {video.wid}")
        time.sleep(1.0)
        case("pet_stays_below_while_it_is_full_screen", yielded(pet, video.wid) and driver.geometry(str(pet))["viewable"])
        video.wm("-b", "remove,fullscreen")
        back = run_until(lambda: on_top(pet, video.wid), 5.0)
        case("leaving_full_screen_gives_the_pet_the_top_back", bool(back),
             f"state {out('xprop', '-id', str(pet), '_NET_WM_STATE').strip()} stacking {stacking()}")
    finally:
        video.close()

    # The program learns what is in front from the server's change notices, not by asking every
    # tick: only the active window changes here (both windows keep their state and place), and the
    # pet follows each switch.
    video = Window("Film - Player", "mpv", over_cat)
    editor = Window("notes.txt - Editor", "xed", (40, 40, 300, 200))
    try:
        case("activation_windows_show", video.wid is not None and editor.wid is not None)
        if video.wid is None or editor.wid is None:
            return
        video.wm("-b", "add,fullscreen")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(video.wid)], capture_output=True, timeout=10)
        went = run_until(lambda: yielded(pet, video.wid), 5.0)
        case("activating_a_full_screen_window_takes_the_pet_below_it", bool(went),
             f"stacking {stacking()} active {out('xprop', '-root', '_NET_ACTIVE_WINDOW').strip()}")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(editor.wid)], capture_output=True, timeout=10)
        back = run_until(lambda: keeps_above(pet), 5.0)
        case("activating_an_ordinary_window_gives_the_pet_the_top_back", bool(back),
             f"state {out('xprop', '-id', str(pet), '_NET_WM_STATE').strip()} "
             f"active {out('xprop', '-root', '_NET_ACTIVE_WINDOW').strip()}")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(video.wid)], capture_output=True, timeout=10)
        again = run_until(lambda: yielded(pet, video.wid), 5.0)
        case("activating_the_full_screen_window_again_yields_again", bool(again), f"stacking {stacking()}")
    finally:
        editor.close()
        video.close()
    run_until(lambda: keeps_above(pet), 5.0)

    # A borderless window over the whole monitor without the full-screen state: a yield only
    # with yieldOnFullscreen on.
    mon = next((m for m in monitors() if m[0] <= g["x"] < m[0] + m[2] and m[1] <= g["y"] < m[1] + m[3]), (0, 0, 1280, 800))
    # One pixel in from every edge: a window exactly the monitor's size the window manager itself
    # takes for full screen.
    cover = Window("Slides", "viewer", (mon[0] + 1, mon[1] + 1, mon[2] - 2, mon[3] - 2), undecorated=True)
    try:
        case("borderless_window_shows", cover.wid is not None)
        if cover.wid is None:
            return
        time.sleep(1.5)
        case("borderless_cover_with_the_setting_off_leaves_the_pet_on_top", on_top(pet, cover.wid),
             f"stacking {stacking()} geometry {driver.geometry(str(cover.wid))} "
             f"{out('xprop', '-id', str(cover.wid), '_NET_WM_STATE').strip()}")
        record = invoke(probe, "get", "get_settings", {})
        saved = invoke(probe, "on", "update_settings", {"patch": dict(record or {}, yieldOnFullscreen=True)})
        went = run_until(lambda: yielded(pet, cover.wid), 5.0)
        case("borderless_cover_with_the_setting_on_takes_the_pet_below", isinstance(saved, dict) and bool(went),
             f"{saved} stacking {stacking()}")
    finally:
        cover.close()
    back = run_until(lambda: keeps_above(pet), 5.0)
    case("closing_the_cover_gives_the_top_back", bool(back))
    pinned_window(run, pet, g)
    two_monitors(run, pet)


def pinned_window(run, pet, g):
    """A small window of another program the user keeps above the others (wmctrl -b add,above),
    lying under the cat: it stays over the pet (which does not take the top back from it), the
    pet stepping behind it again when something raises the pet, and the pet keeps its own
    keep-above state throughout."""
    note = Window("Sticky note", "xpad", (g["x"] + 40, g["y"] + 40, 220, 160))
    try:
        case("pinned_window_shows", note.wid is not None)
        if note.wid is None:
            return
        run_until(lambda: on_top(pet, note.wid), 5.0)
        note.wm("-b", "add,above")
        pinned = run_until(lambda: keeps_above(note.wid) and lower_than(pet, note.wid), 5.0)
        time.sleep(3.0)  # several scans and claim back-offs
        over = keeps_above(note.wid) and lower_than(pet, note.wid) and keeps_above(pet)
        shot = os.path.join(run.work, "pinned.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=20)
        ng = driver.geometry(str(note.wid))
        # The note's middle shows the note (GTK's light window background), not the cat.
        middle = driver.pixel(shot, ng["x"] + ng["w"] // 2, ng["y"] + ng["h"] // 2) if ng["x"] is not None else None
        case("pinned_window_under_the_cat_stays_over_the_pet", bool(pinned) and over and middle is not None
             and min(middle) >= 200, f"stacking {stacking()} pet {pet} note {note.wid} middle {middle}")
        if os.environ.get("PIMBREL_E2E_SHOTS"):
            import shutil
            shutil.copy(shot, os.environ["PIMBREL_E2E_SHOTS"])
        # Something raises the pet over it: the next scan puts it back behind the note.
        subprocess.run(["xdotool", "windowraise", str(pet)], capture_output=True, timeout=10)
        raised = run_until(lambda: lower_than(note.wid, pet), 2.0)
        behind = run_until(lambda: lower_than(pet, note.wid) and keeps_above(pet), 5.0)
        case("a_raised_pet_steps_behind_the_pinned_window_again", bool(behind),
             f"raised first {bool(raised)} stacking {stacking()} pet above {keeps_above(pet)}")
    finally:
        note.close()


def set_monitors(split):
    """Two RandR monitors side by side over the one screen (split), or the screen's own one back."""
    subprocess.run(["xrandr", "--delmonitor", "e2e-right"], capture_output=True, timeout=10)
    subprocess.run(["xrandr", "--delmonitor", "e2e-left"], capture_output=True, timeout=10)
    if split:
        w, h = 1280, 800
        half = w // 2
        # The right one first with no output; the left takes the screen's output, which then has no
        # monitor of its own any more.
        subprocess.run(["xrandr", "--setmonitor", "e2e-right", f"{half}/169x{h}/212+{half}+0", "none"],
                       capture_output=True, timeout=10)
        subprocess.run(["xrandr", "--setmonitor", "e2e-left", f"{half}/169x{h}/212+0+0", "screen"],
                       capture_output=True, timeout=10)
    return monitors()


def two_monitors(run, pet):
    probe = run.probe
    try:
        mons = set_monitors(True)
        case("two_randr_monitors", len(mons) == 2, f"monitors {mons}")
        if len(mons) != 2:
            return
        time.sleep(1.0)  # the program and the window manager hear of the new layout
        g = driver.geometry(str(pet))
        cx, cy = g["x"] + g["w"] // 2, g["y"] + g["h"] // 2
        mine = next((m for m in mons if m[0] <= cx < m[0] + m[2] and m[1] <= cy < m[1] + m[3]), mons[0])
        other = next(m for m in mons if m != mine)
        win = Window("Film - Player", "mpv", (other[0] + 40, other[1] + 40, 300, 200))
        try:
            case("other_monitor_window_shows", win.wid is not None)
            if win.wid is None:
                return
            run_until(lambda: on_top(pet, win.wid), 5.0)
            win.wm("-b", "add,fullscreen")
            wg = run_until(lambda: (lambda q: q if (q["x"], q["w"]) == (other[0], other[2]) else None)(
                driver.geometry(str(win.wid))), 5.0)
            case("window_goes_full_screen_on_the_other_monitor", wg is not None,
                 f"geometry {driver.geometry(str(win.wid))} other {other}")
            for setting in (True, False):  # yieldOnFullscreen is on after the borderless step
                record = invoke(probe, f"yield-{setting}", "get_settings", {})
                invoke(probe, f"set-{setting}", "update_settings", {"patch": dict(record or {}, yieldOnFullscreen=setting)})
                # The window manager stacks the active full-screen window over every other one,
                # the pet on the other monitor too (they do not overlap): what tells a yield is
                # the pet losing its keep-above state, looked at all through the wait.
                end = time.time() + 1.5
                stayed = True
                while time.time() < end and stayed:
                    stayed = keeps_above(pet)
                    time.sleep(0.1)
                case(f"full_screen_on_the_other_monitor_leaves_the_pet_on_top_setting_{'on' if setting else 'off'}",
                     stayed, f"state {out('xprop', '-id', str(pet), '_NET_WM_STATE').strip()} stacking {stacking()}")
            # The control: the same window full screen on the pet's monitor takes it below.
            win.wm("-b", "remove,fullscreen")
            run_until(lambda: not (driver.geometry(str(win.wid))["w"] == other[2]), 5.0)
            win.wm("-e", f"0,{mine[0] + 40},{mine[1] + 40},300,200")
            time.sleep(0.5)
            win.wm("-b", "add,fullscreen")
            went = run_until(lambda: yielded(pet, win.wid), 5.0)
            case("full_screen_on_the_pets_monitor_takes_the_pet_below", bool(went),
                 f"geometry {driver.geometry(str(win.wid))} mine {mine} stacking {stacking()}")
        finally:
            win.close()
    finally:
        set_monitors(False)


def main():
    # autoHideOnMeeting off: with it on, the presentation guard hides the pet during full screen.
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d", "yieldOnFullscreen": False, "autoHideOnMeeting": False}
    with driver.Program(build, "fullscreen", settings=settings) as run:
        drive(run)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
