#!/usr/bin/env python3
"""What sits over the 3D cat's head in the real program: fed from "Feed Cat Treat", the pouch
follows the pointer (xdotool) and is drawn over the 3D frame, the cat's mouth is on its drawn
head and holding the button there licks the treat; an agent's hook event puts the bubble stack
just over the drawn head; a typed key rises in a key bubble over the 3D board; a plugged pad
takes the keyboard's place on the 3D desk, and with its left shoulder held while the stick is in
use the tail reaches the shoulder. Screenshots go to <build>/e2e-artifacts/.

Usage: cat3d_head.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from cat3d import cat3d, until  # noqa: E402
from gamepad import ReplayPad  # noqa: E402
from pet_page import PRE_TOOL_USE, Shots, element_rect, settled_geometry  # noqa: E402
from pet_treat import start_feeding, treat_state  # noqa: E402
from privacy import free_port  # noqa: E402

results = d.results
case = d.case
POUCH = (0xcc, 0x85, 0x3b)  # the chicken pouch's colour


def near_colour(px, colour, tol=40):
    return px is not None and all(abs(a - b) <= tol for a, b in zip(px[:3], colour))


def pixels(png, box):
    """Every pixel of a box of a screenshot as (r, g, b), read in one go."""
    x, y, w, h = (int(v) for v in box)
    txt = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=30).stdout
    out = []
    for line in txt.splitlines()[1:]:
        m = re.search(r"\((\d+),(\d+),(\d+)", line)
        if m:
            out.append(tuple(int(v) for v in m.groups()))
    return out


def drive(run, build, env, artifacts):
    probe = run.probe
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    wid = d.find_window(run.proc.pid)
    loaded = probe.wait_for("loaded ", 20.0)
    case("head3d_page_loads", wid is not None and loaded is not None, str(loaded))
    if not wid or not loaded:
        return
    probe.emit("main", "e2e-ping", {"do": "unblock"})
    probe.wait_for("unblocked", 5.0)
    shown = until(probe, lambda r: r.get("active") == "3d" and (r.get("state") or {}).get("frames", 0) > 2, 30.0)
    case("head3d_cat_is_3d", shown.get("active") == "3d", f"{shown}")
    if shown.get("active") != "3d":
        return
    g = settled_geometry(wid)

    # ---- the treat over the 3D head ----
    started = start_feeding(probe, 1)
    case("head3d_feeding_starts", started, f"treat {treat_state(probe)}")
    if not started:
        return
    g = settled_geometry(wid, 4.0)
    report = cat3d(probe) or {}
    head = (report.get("state") or {}).get("head")
    st = treat_state(probe)
    mouth = st["mouth"] if st else None
    # The head's box in screen pixels (shares of the 3D canvas, which fills the stage at the
    # window's bottom).
    stage = element_rect(probe, "#pet-canvas-3d")
    box = None
    if head and stage:
        left, top, width, height = stage
        box = (g["x"] + left + head["left"] * width, g["y"] + top + head["top"] * height,
               g["x"] + left + head["right"] * width, g["y"] + top + head["bottom"] * height)
    mx, my = (g["x"] + mouth["x"], g["y"] + mouth["y"]) if mouth else (None, None)
    on_head = box is not None and mx is not None and box[0] < mx < box[2] and (box[1] + box[3]) / 2 < my < box[3]
    case("the_mouth_is_on_the_drawn_3d_head", on_head, f"mouth {mx},{my}, head box {box}, report {head}, canvas {stage}")
    # The pouch follows the pointer beside the cat and is drawn there.
    px_, py_ = g["x"] + g["w"] // 8, g["y"] + g["h"] // 3
    subprocess.run(["xdotool", "mousemove", str(px_), str(py_)], timeout=10)
    time.sleep(1.2)

    def pouch_drawn():
        s = shots.take("pouch")
        if not s:
            return None
        hits = sum(1 for p in pixels(s, (px_ - 30, py_ - 30, 60, 60)) if near_colour(p, POUCH))
        return (s, hits) if hits >= 40 else None
    pouch = d.run_until(pouch_drawn, 5.0, 0.3)
    if pouch:
        shutil.copy(shots.crop(pouch[0], (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "p.png")),
                    os.path.join(artifacts, "cat3d-treat.png"))
    case("the_pouch_is_drawn_over_the_3d_frame", pouch is not None, f"pointer {px_},{py_}, window {g}")
    # To the mouth, the button held: the cat licks it.
    if mouth:
        subprocess.run(["xdotool", "mousemove", str(mx + 20), str(my + 10)], timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", str(mx), str(my)], timeout=10)
        time.sleep(0.5)
        subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
        licking = d.run_until(lambda: (lambda s: s if s and s["phase"] == "licking" else None)(treat_state(probe)), 5.0, 0.2)
        if licking:
            s = shots.take("licking")
            if s:
                shutil.copy(shots.crop(s, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "l.png")),
                            os.path.join(artifacts, "cat3d-licking.png"))
        subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
        case("holding_the_treat_at_the_3d_mouth_licks_it", licking is not None, f"treat {treat_state(probe)}")
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    ended = d.run_until(lambda: (lambda s: s if s and not s["active"] else None)(treat_state(probe)), 8.0, 0.3)
    case("head3d_feeding_ends", ended, f"treat {treat_state(probe)}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)

    # ---- a key bubble over the 3D board ----
    # Where the row starts (the page's CSS pixels), and the pure white of a bubble's cap there
    # before and after a typed key.
    g = settled_geometry(wid)
    at = ((cat3d(probe) or {}).get("state") or {}).get("bubbleAt")
    canvas = element_rect(probe, "#pet-canvas-3d")
    box = (g["x"] + canvas[0] + at[0] - 30, g["y"] + canvas[1] + at[1] - 40, 60, 44) if at and canvas else None
    until(probe, lambda r: (r.get("state") or {}).get("keyBubbles") == 0, 5.0)
    before = shots.take("before-key")
    white = (lambda s: sum(1 for p in pixels(s, box) if min(p) >= 252) if s and box else 0)
    was = white(before)
    subprocess.run(["xdotool", "key", "k"], timeout=10)
    # The page's state has the bubble a frame or more before the window shows it drawn, so the
    # screen is watched itself, for as long as a bubble stands at full white (under 0.7 s).
    last = {}

    def bubble_on_screen():
        last["shot"] = shots.take("key")
        last["white"] = white(last["shot"])
        return last["white"] - was > 30
    d.run_until(bubble_on_screen, 1.0, 0.0)
    after, now = last["shot"], last["white"]
    shown = ((cat3d(probe) or {}).get("state") or {}).get("keyBubbles")
    if after:
        shutil.copy(shots.crop(after, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "k.png")),
                    os.path.join(artifacts, "cat3d-key-bubble.png"))
    case("a_typed_key_rises_in_a_bubble_over_the_3d_board", now - was > 30,
         f"white before {was}, after {now}, box {box}, bubbles {shown}, window {g}")

    # ---- an agent's bubble just over the drawn head ----
    base = settled_geometry(wid)
    hook = subprocess.run([os.path.join(build, "bin", "pimbrel"), "--hook", "--source", "claude"],
                          input=json.dumps(PRE_TOOL_USE), capture_output=True, text=True, timeout=10, env=env)
    grown = d.run_until(lambda: (lambda v: v if v["h"] > base["h"] else None)(d.geometry(wid)), 6.0)
    g = settled_geometry(wid, 3.0)
    time.sleep(0.4)
    stack = element_rect(probe, "#agent-bubble-stack")
    canvas = element_rect(probe, "#pet-canvas-3d")
    head = ((cat3d(probe) or {}).get("state") or {}).get("head")
    gap = None
    if stack and canvas and head:
        gap = (canvas[1] + head["top"] * canvas[3]) - (stack[1] + stack[3])
    shot = shots.take("bubble")
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "b.png")),
                    os.path.join(artifacts, "cat3d-bubble.png"))
    case("agent_bubble_stands_on_the_3d_head", hook.returncode == 0 and grown and gap is not None and 0 <= gap <= 16,
         f"hook {hook.returncode} {hook.stderr!r}, window {base} -> {g}, stack {stack}, canvas {canvas}, head {head}, gap {gap}")

    case("head3d_program_still_running", run.proc.poll() is None, f"exited with {run.proc.poll()}")


# A pad plugged in with its bottom and right face buttons held until it is pulled out.
A_AND_B_HELD = """name E2E Pad
driver playstation
id 0003 054c 09cc
key BTN_SOUTH BTN_EAST BTN_NORTH BTN_WEST
abs ABS_X 0 255 128
abs ABS_Y 0 255 128
0.000 EV_SYN SYN_REPORT 0
0.300 EV_KEY BTN_SOUTH 1
0.300 EV_KEY BTN_EAST 1
0.300 EV_SYN SYN_REPORT 0
"""

# A pad plugged in with its bottom face button held (the pad is in use, the tail free), then 8 s
# later its left shoulder held too with the left stick tilted, until it is pulled out.
LB_WITH_THE_STICK = """name E2E Pad
driver playstation
id 0003 054c 09cc
key BTN_SOUTH BTN_EAST BTN_NORTH BTN_WEST BTN_TL BTN_TR BTN_SELECT BTN_START
abs ABS_X 0 255 128
abs ABS_Y 0 255 128
0.000 EV_SYN SYN_REPORT 0
0.300 EV_KEY BTN_SOUTH 1
0.300 EV_SYN SYN_REPORT 0
8.000 EV_KEY BTN_TL 1
8.000 EV_ABS ABS_X 230
8.000 EV_SYN SYN_REPORT 0
"""


def tail_reaches_the_left_shoulder(probe, pads, shots, wid, artifacts):
    """The left shoulder held while the left stick is in use: the tail's far end goes to the pad's
    left shoulder, the screen shows it there (where its far part is bent to differs from the free
    tail's picture), and it is free again once the pad is pulled out."""
    pads.plug("pad-tail", LB_WITH_THE_STICK)
    tail = (lambda r: (r.get("state") or {}).get("tail") or {})
    shown = (lambda r: ((r.get("state") or {}).get("pad") or {}).get("shown") is True)
    free = until(probe, lambda r: shown(r) and tail(r).get("target") is None, 10.0)
    g = settled_geometry(wid)
    canvas = element_rect(probe, "#pet-canvas-3d")
    time.sleep(0.5)  # the screen catches up with the page's state
    free_shot = shots.take("tail-free")
    # The shoulder is pressed 8 s after the pad came: the free picture must be from before, with
    # the pad on the desk.
    after = cat3d(probe) or {}
    free_in_time = shown(free) and shown(after) and tail(after).get("target") is None
    reached = until(probe, lambda r: (tail(r).get("gap") or 9) < 0.1 and tail(r).get("amount", 0) > 0.98, 15.0)
    time.sleep(0.3)
    reach_shot = shots.take("tail-reach")
    t = tail(reached)
    far = t.get("farCss")
    box = (g["x"] + canvas[0] + far[0] - 8, g["y"] + canvas[1] + far[1] - 8, 16, 16) if far and canvas else None
    changed = shots.differing(free_shot, reach_shot, box) if box and free_shot and reach_shot else -1
    for shot, name in ((free_shot, "free"), (reach_shot, "reach")):
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"t-{name}.png")),
                        os.path.join(artifacts, f"cat3d-tail-{name}.png"))
    print(f"tail: pixels changed {changed} in {box}", flush=True)
    case("the_tail_reaches_the_left_shoulder_while_lb_is_held_with_the_stick",
         bool(tail(free)) and free_in_time and t.get("target") is not None and (t.get("gap") or 9) < 0.1 and changed > 60,
         f"free {tail(free)} (in time: {free_in_time}), reached {t}, box {box}, pixels changed {changed}")
    pads.pull("pad-tail")
    back = until(probe, lambda r: ((r.get("state") or {}).get("pad") or {}).get("board") and tail(r).get("target") is None
                 and abs(tail(r).get("amount", 1)) < 0.01, 10.0)
    case("the_tail_is_free_again_when_the_pad_is_pulled_out", tail(back).get("target") is None and abs(tail(back).get("amount", 1)) < 0.01,
         f"{tail(back)}")


def gamepad_on_the_3d_desk(build, settings, artifacts):
    """A pad plugged in (the program replays a recorded one from the folder it is told) takes the
    keyboard's place on the 3D desk with A and B pressed down; pulled out, the keyboard is back."""
    def env(work):
        folder = os.path.join(work, "pads")
        os.makedirs(folder)
        return {"PIMBREL_GAMEPAD_REPLAY": folder}
    with d.Program(build, "cat3d-pad", settings=dict(settings, gamepadMode="auto"), extra_env=env, into=results) as run:
        probe = run.probe
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.find_window(run.proc.pid)
        if not wid or not probe.wait_for("loaded ", 20.0):
            case("pad3d_page_loads", False)
            return
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        until(probe, lambda r: r.get("active") == "3d", 30.0)
        pads = ReplayPad(os.path.join(run.work, "pads"))
        pads.plug("pad-3d", A_AND_B_HELD)
        pressed = until(probe, lambda r: (lambda p: p.get("shown") and p["anim"].get("A", 0) > 0.95 and p["anim"].get("B", 0) > 0.95)(
            (r.get("state") or {}).get("pad") or {}), 15.0)
        pad = (pressed.get("state") or {}).get("pad") or {}
        time.sleep(0.5)
        g = settled_geometry(wid)
        shot = shots.take("pad")
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "g.png")),
                        os.path.join(artifacts, "cat3d-gamepad.png"))
        case("a_plugged_pad_takes_the_keyboards_place_on_the_3d_desk",
             pad.get("shown") is True and pad.get("board") is False and pad.get("facePressed") is True
             and pad["anim"].get("A", 0) > 0.95 and pad["anim"].get("B", 0) > 0.95 and pad["anim"].get("X") == 0,
             f"pad {pad}")
        pads.pull("pad-3d")
        back = until(probe, lambda r: (lambda p: p.get("shown") is False and p.get("board") is True)((r.get("state") or {}).get("pad") or {}), 10.0)
        case("pulling_the_pad_brings_the_3d_keyboard_back", ((back.get("state") or {}).get("pad") or {}).get("board") is True,
             f"{(back.get('state') or {}).get('pad')}")
        tail_reaches_the_left_shoulder(probe, pads, shots, wid, artifacts)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    port = free_port()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "mcpEnabled": True, "mcpPort": port, "renderMode": "3d", "catBreed": "tuxedo", "keyboardOrientation": "viewer",
                "scale": 0.8, "language": "en-US"}
    with d.Program(build, "cat3d-head", settings=settings, into=results) as run:
        drive(run, build, dict(os.environ, TOVUNA_PROFILE_DIR=run.profile), artifacts)
    gamepad_on_the_3d_desk(build, settings, artifacts)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
