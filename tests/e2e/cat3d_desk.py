#!/usr/bin/env python3
"""The 3D cat's desk in the real program: a click anywhere puts the button's badge over the 3D
mouse (left "LMB" orange, right "RMB" amber), and a button held down lights that button of the 3D
mouse in its colour until it is let go; with the pen tablet the badge rises from the stylus instead,
and the pen lies down on the pad once the pointer is still, until the next move picks it up;
a game in front (a window whose process runs a Windows game's .exe) moves the 3D cat to a WebGL
context without antialiasing and a plain window in front brings an antialiased one back, neither
leaving a frame without a cat. Screenshots go to <build>/e2e-artifacts/.

Usage: cat3d_desk.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import math
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from cat3d import cat3d, patch_settings, until  # noqa: E402
from game import close, start  # noqa: E402
from pet_page import Shots, element_rect, settled_geometry  # noqa: E402
from cat3d_head import near_colour, pixels  # noqa: E402

results = d.results
case = d.case


def clicks_put_badges_over_the_3d_mouse(run, shots, artifacts):
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    g = settled_geometry(wid)
    at = ((cat3d(probe) or {}).get("state") or {}).get("badgeAt")
    canvas = element_rect(probe, "#pet-canvas-3d")
    # Above the hand's place on the 3D mouse, where the badges rise (the page's CSS pixels).
    box = (g["x"] + canvas[0] + at[0] - 24, g["y"] + canvas[1] + at[1] - 64, 64, 64) if at and canvas else None
    for button, colour, name in (("1", (0xe4, 0x68, 0x35), "left"), ("3", (0xe8, 0xa8, 0x46), "right")):
        until(probe, lambda r: not (r.get("state") or {}).get("badges"), 3.0)
        count = (lambda s: sum(1 for p in pixels(s, box) if near_colour(p, colour, 36)) if s and box else 0)
        was = count(shots.take(f"before-{name}"))
        # Away from the pet, on the desktop: the program hears it and the cat's paw goes to the mouse.
        subprocess.run(["xdotool", "mousemove", "40", "40", "click", button], timeout=10)
        last = {}

        def badge_on_screen():
            last["shot"] = shots.take(name)
            last["n"] = count(last["shot"])
            return last["n"] - was > 20
        d.run_until(badge_on_screen, 1.0, 0.0)
        if last.get("shot"):
            shutil.copy(shots.crop(last["shot"], (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"{name}.png")),
                        os.path.join(artifacts, f"cat3d-badge-{name}.png"))
        case(f"a_{name}_click_puts_its_badge_over_the_3d_mouse", last.get("n", 0) - was > 20,
             f"badge pixels before {was}, after {last.get('n')}, box {box}, window {g}")


def a_held_button_lights_its_side_of_the_3d_mouse(run, shots, artifacts):
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    g = settled_geometry(wid)
    canvas = element_rect(probe, "#pet-canvas-3d")
    for button, name in (("1", "left"), ("3", "right")):
        until(probe, lambda r: not (r.get("state") or {}).get("badges"), 3.0)
        st = (cat3d(probe) or {}).get("state") or {}
        at = (st.get("mouseButtonsAt") or {}).get(name)
        hexed = (st.get("deskColours") or {}).get("hit" if name == "left" else "right", "#000000")
        colour = tuple(int(hexed[i:i + 2], 16) for i in (1, 3, 5))
        box = (g["x"] + canvas[0] + at[0] - 10, g["y"] + canvas[1] + at[1] - 10, 21, 21) if at and canvas else None
        count = (lambda s: colour_count(s, box, colour))
        was = count(shots.take(f"before-held-{name}"))
        subprocess.run(["xdotool", "mousemove", "40", "40", "mousedown", button], timeout=10)
        try:
            held = until(probe, lambda r: ((r.get("state") or {}).get("mouseButtons") or {}).get(name, 0) > 0.9, 3.0)
            shot = shots.take(f"held-{name}")
            lit = count(shot)
            if shot:
                shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"h{name}.png")),
                            os.path.join(artifacts, f"cat3d-mouse-held-{name}.png"))
        finally:
            subprocess.run(["xdotool", "mouseup", button], timeout=10)
        released = until(probe, lambda r: ((r.get("state") or {}).get("mouseButtons") or {}).get(name, 1) == 0, 3.0)
        after = count(shots.take(f"after-held-{name}"))
        case(f"holding_the_{name}_button_lights_that_button_of_the_3d_mouse",
             lit - was > 15 and after - was < 8,
             f"{colour} pixels before {was}, held {lit}, released {after}; box {box}, press {(held.get('state') or {}).get('mouseButtons')}"
             f" then {(released.get('state') or {}).get('mouseButtons')}")


def colour_count(shot, box, colour, tol=40):
    return sum(1 for p in pixels(shot, box) if near_colour(p, colour, tol)) if shot and box else 0


def the_badge_rises_from_the_stylus_with_the_tablet(run, shots, artifacts):
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    patch_settings(probe, {"tabletMode": "tablet"}, "tablet")
    st = until(probe, lambda r: (r.get("state") or {}).get("tablet") is True and not (r.get("state") or {}).get("badges"), 5.0).get("state") or {}
    g = settled_geometry(wid)
    canvas = element_rect(probe, "#pet-canvas-3d")
    hand = st.get("stylusAt")
    # Over the stylus, where the paw holds it: the badge rises from there.
    box = (g["x"] + canvas[0] + hand[0] - 24, g["y"] + canvas[1] + hand[1] - 64, 64, 64) if hand and canvas else None
    lmb = (0xe4, 0x68, 0x35)
    was = colour_count(shots.take("before-tablet"), box, lmb, 36)
    subprocess.run(["xdotool", "mousemove", "40", "40", "click", "1"], timeout=10)
    last = {}

    def badge_on_screen():
        last["shot"] = shots.take("tablet")
        last["n"] = colour_count(last["shot"], box, lmb, 36)
        return last["n"] - was > 20
    d.run_until(badge_on_screen, 1.0, 0.0)
    after = (cat3d(probe) or {}).get("state") or {}
    if last.get("shot"):
        shutil.copy(shots.crop(last["shot"], (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "t.png")),
                    os.path.join(artifacts, "cat3d-tablet-badge.png"))
    case("with_the_tablet_a_click_puts_its_badge_over_the_stylus",
         last.get("n", 0) - was > 20 and after.get("badgeAt") == after.get("stylusAt") and after.get("tablet") is True,
         f"badge pixels before {was}, after {last.get('n')}, box {box}; badge at {after.get('badgeAt')}, stylus at {after.get('stylusAt')}")


def the_idle_pen_rests_on_the_pad(run, shots, artifacts):
    """With the tablet shown, the pen stands in the paw while the pointer moves; once the pointer
    is still it glides to the pad's middle and lies down there; the next move picks it up again."""
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    g = settled_geometry(wid)
    canvas = element_rect(probe, "#pet-canvas-3d")
    screen = [int(v) for v in d.out("xdotool", "getdisplaygeometry").split()]

    def moving_pen():
        # Toward the screen's lower right corner, with relative steps: a jump of the pointer made
        # by warping it is no motion the input capture hears.
        subprocess.run(["xdotool", "mousemove", str(screen[0] * 9 // 10), str(screen[1] * 9 // 10)], timeout=10)
        for dx in ("-30", "30", "-30", "30"):
            subprocess.run(["xdotool", "mousemove_relative", "--", dx, dx], timeout=10)
        return (cat3d(probe) or {}).get("state") or {}
    # The click before left the pen in the paw for a moment; it lies down first, then moves pick it up.
    first = until(probe, lambda r: (r.get("state") or {}).get("penResting") == 1, 8.0).get("state") or {}
    held = d.run_until(lambda: (lambda st: st if st.get("penResting") == 0 else None)(moving_pen()), 5.0, 0.1) or {}
    # The pen has followed the pointer to the pad's corner (well within the 1.35 s it stays in use).
    time.sleep(0.5)
    held = (cat3d(probe) or {}).get("state") or held
    in_hand = shots.take("pen-in-hand")
    # Still from here on: the pen goes to rest.
    resting = until(probe, lambda r: (r.get("state") or {}).get("penResting") == 1, 8.0).get("state") or {}
    at_rest = shots.take("pen-resting")
    for shot, name in ((in_hand, "cat3d-pen-in-hand"), (at_rest, "cat3d-pen-resting")):
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"{name}.png")),
                        os.path.join(artifacts, f"{name}.png"))
    a, b = held.get("stylusAt"), resting.get("stylusAt")
    # Around the top of the pen as it stood in the paw: the paw and the pen are gone from there.
    box = (g["x"] + canvas[0] + a[0] - 12, g["y"] + canvas[1] + a[1] - 12, 24, 24) if a and canvas else None
    changed = shots.differing(in_hand, at_rest, box) if in_hand and at_rest and box else -1
    case("a_still_pointer_lays_the_pen_down_on_the_pad",
         first.get("penResting") == 1 and held.get("penResting") == 0 and resting.get("penResting") == 1 and a and b
         and math.hypot(b[0] - a[0], b[1] - a[1]) > 2 and changed > 40,
         f"first {first.get('penResting')}, moved {held.get('penResting')} at {a}, then still {resting.get('penResting')} at {b};"
         f" {changed} pixels changed in {box}")
    picked = d.run_until(lambda: (lambda st: st if st.get("penResting") == 0 else None)(moving_pen()), 5.0, 0.1) or {}
    case("the_next_move_picks_the_pen_up", picked.get("penResting") == 0, f"state {picked.get('penResting')}")


def gpu_saving_drops_antialiasing(run, shots, artifacts):
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    g = settled_geometry(wid)
    desktop = d.pixel(shots.take("desktop"), max(0, g["x"] - 8), g["y"] + g["h"] // 2)
    body = (g["x"] + g["w"] * 2 // 5, g["y"] + g["h"] * 2 // 5, g["w"] // 5, g["h"] // 5)
    before = until(probe, lambda r: (r.get("state") or {}).get("antialias") is True, 5.0)
    case("the_3d_cat_starts_antialiased", (before.get("state") or {}).get("antialias") is True, f"{before.get('state')}")
    # A process named as the compatibility layer's loader, whose arguments name the Windows program.
    layer = os.path.join(run.work, "wine64-preloader")
    shutil.copy(os.path.realpath("/usr/bin/python3"), layer)
    game, gwid = start("Counter-Strike 2", "Cs2", "C:\\Games\\CS2\\cs2.exe", interpreter=layer)
    other, owid = start("notes.txt", "Xed")
    try:
        if not gwid or not owid:
            case("game_windows_show", False, f"{gwid} {owid}")
            return
        subprocess.run(["xdotool", "windowactivate", "--sync", gwid], capture_output=True, timeout=10)
        # Screenshots while the context is swapped: the cat covers its body's box in every one.
        shares = []

        def swapped(aa, swaps):
            shot = shots.take("swap")
            shares.append(round(shots.opaque_share(shot, body, desktop), 2) if shot else -1)
            st = (cat3d(probe) or {}).get("state") or {}
            return st if st.get("antialias") is aa and st.get("contextSwaps") == swaps and not st.get("swapping") else None
        saved = d.run_until(lambda: swapped(False, 1), 15.0, 0.0) or {}
        shot = shots.take("saving")
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "s.png")),
                        os.path.join(artifacts, "cat3d-gpu-saving.png"))
        replaced = probe.wait_for("console [Pimbrel-3D] context replaced: aa=false gpuSaving=true", 2.0)
        report = cat3d(probe) or {}
        case("a_game_in_front_moves_the_3d_cat_to_a_context_without_antialiasing",
             saved.get("antialias") is False and bool(replaced) and report.get("emptyFrames") == 0 and min(shares) > 0.8,
             f"state {saved}, log {replaced!r}, empty {report.get('emptyFrames')} of {report.get('framesWatched')}, covered {shares}")
        shares.clear()
        subprocess.run(["xdotool", "windowactivate", "--sync", owid], capture_output=True, timeout=10)
        back = d.run_until(lambda: swapped(True, 2), 20.0, 0.0) or {}
        report = cat3d(probe) or {}
        case("a_plain_window_in_front_brings_antialiasing_back",
             back.get("antialias") is True and report.get("emptyFrames") == 0 and report.get("framesWatched", 0) > 20 and min(shares) > 0.8,
             f"state {back}, empty {report.get('emptyFrames')} of {report.get('framesWatched')}, covered {shares}")
    finally:
        close(game)
        close(other)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    settings = dict(d.BASE_SETTINGS, showKeyBubbles=True, renderMode="3d", catBreed="tuxedo",
                    keyboardOrientation="viewer", scale=0.8)
    with d.Program(build, "cat3d-desk", settings=settings, into=results) as run:
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.find_window(run.proc.pid)
        loaded = run.probe.wait_for("loaded ", 20.0)
        case("desk3d_page_loads", wid is not None and loaded is not None, str(loaded))
        if wid and loaded:
            run.probe.emit("main", "e2e-ping", {"do": "unblock"})
            run.probe.wait_for("unblocked", 5.0)
            run.probe.emit("main", "e2e-ping", {"do": "cat3dwatch"})
            shown = until(run.probe, lambda r: r.get("active") == "3d" and (r.get("state") or {}).get("frames", 0) > 2, 30.0)
            case("desk3d_cat_is_3d", shown.get("active") == "3d", f"{shown}")
            if shown.get("active") == "3d":
                clicks_put_badges_over_the_3d_mouse(run, shots, artifacts)
                a_held_button_lights_its_side_of_the_3d_mouse(run, shots, artifacts)
                the_badge_rises_from_the_stylus_with_the_tablet(run, shots, artifacts)
                the_idle_pen_rests_on_the_pad(run, shots, artifacts)
                gpu_saving_drops_antialiasing(run, shots, artifacts)
            case("desk3d_program_still_running", run.proc.poll() is None, f"exited with {run.proc.poll()}")
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
