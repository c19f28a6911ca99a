#!/usr/bin/env python3
"""Treat feeding in the real program, as a user does it: "Feed Cat Treat" starts it (the command
the menu window and the tray item run), the pill over the cat says what to do, the user moves the
pointer to the cat's mouth with xdotool, holds the left button until the treat is eaten (the fed
count lands in settings.json) and lets go; fed again, Escape typed while another window has the
keyboard ends it. Screenshots go to <build>/e2e-artifacts/.

Usage: pet_treat.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, ask_page, element_rect, element_text, settled_geometry  # noqa: E402

results = d.results
case = d.case


def treat_state(probe):
    said = ask_page(probe, "treat", "-")
    return json.loads(said) if said and said.strip().startswith("{") else None


def start_feeding(probe, n):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"feed{n}", "cmd": "start_treat_feed_from_menu", "args": {}})
    return d.run_until(lambda: (lambda s: s if s and s["active"] else None)(treat_state(probe)), 10.0, 0.3)


def fed_count(profile):
    try:
        with open(os.path.join(profile, "settings.json")) as f:
            return json.load(f).get("treatFedCount", 0)
    except (OSError, ValueError):
        return None


def drive(run, build):
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    probe = run.probe
    wid = d.pet_page_loaded(run)
    case("pet_page_loads", wid is not None)
    if not wid:
        return
    d.run_until(lambda: treat_state(probe), 10.0, 0.3)
    base = settled_geometry(wid)

    started = start_feeding(probe, 1)
    case("feed_cat_treat_starts_feeding", started, f"treat {treat_state(probe)}")
    if not started:
        return
    # The pill's words, once the window has made room for them.
    hint = d.run_until(lambda: (lambda t: t if t and "left button" in t else None)(
        element_text(probe, "#tovuna-treat-hud .treat-hud-text")), 8.0, 0.3)
    g = settled_geometry(wid, 4.0)
    case("the_pill_says_what_to_do", hint == "Hold the left button with the treat at the cat's mouth · Esc stops",
         f"pill {element_text(probe, '#tovuna-treat-hud .treat-hud-text')!r}, window {g}, before {base}")
    shot = shots.take("treat")
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "w.png")),
                    os.path.join(artifacts, "treat-hint.png"))

    # Pointer to the mouth, button held until it is eaten.
    before = fed_count(run.profile) or 0
    st = treat_state(probe)
    g = d.geometry(wid)
    mx, my = g["x"] + st["mouth"]["x"], g["y"] + st["mouth"]["y"]
    subprocess.run(["xdotool", "mousemove", str(mx + 30), str(my + 20)], timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousemove", str(mx), str(my)], timeout=10)
    time.sleep(0.4)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    licking = d.run_until(lambda: (lambda s: s if s and s["phase"] == "licking" else None)(treat_state(probe)), 5.0, 0.2)
    if licking:
        shot = shots.take("licking")
        if shot:
            g = d.geometry(wid)
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "l.png")),
                        os.path.join(artifacts, "treat-licking.png"))
    eaten = d.run_until(lambda: (fed_count(run.profile) or 0) > before, 15.0, 0.3)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
    case("holding_the_button_at_the_mouth_feeds_the_treat_to_the_end", licking and eaten,
         f"licking {licking}, fed count {before} -> {fed_count(run.profile)}, treat {treat_state(probe)}")
    ended = d.run_until(lambda: (lambda s: s if s and not s["active"] else None)(treat_state(probe)), 8.0, 0.3)
    case("feeding_ends_after_the_afterglow", ended, f"treat {treat_state(probe)}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)

    # Fed again; Escape typed with the keyboard focus elsewhere ends it.
    again = start_feeding(probe, 2)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    stopped = again and d.run_until(lambda: (lambda s: s if s and not s["active"] else None)(treat_state(probe)), 5.0, 0.3)
    case("escape_ends_feeding", stopped, f"started {again}, treat {treat_state(probe)}")
    back = d.run_until(lambda: (lambda v: v if (v["w"], v["h"]) == (base["w"], base["h"]) else None)(d.geometry(wid)), 6.0, 0.3)
    case("the_window_gives_the_pills_room_back", back, f"base {base}, now {d.geometry(wid)}")
    case("program_still_running", run.proc.poll() is None, f"exited with {run.proc.poll()}")


def drive_first_start(run, build):
    """A fresh profile, nothing typed yet, fed from the menu: the welcome pill is up when the treat
    pill comes; both are readable, the treat hint first."""
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    probe = run.probe
    wid = d.pet_page_loaded(run)
    if not wid:
        case("first_start_pet_page_loads", False)
        return
    welcome = d.run_until(lambda: element_rect(probe, "#tovuna-onboard-pill"), 10.0, 0.3)
    started = welcome and start_feeding(probe, 3)
    hint = d.run_until(lambda: (lambda t: t if t and "猫条" in t else None)(element_text(probe, "#tovuna-treat-hud .treat-hud-text")), 8.0, 0.3)
    g = settled_geometry(wid, 4.0)
    hud = element_rect(probe, "#tovuna-treat-hud")
    pill = element_rect(probe, "#tovuna-onboard-pill")
    shot = shots.take("first-start-treat")
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "f.png")),
                    os.path.join(artifacts, "treat-with-welcome-pill.png"))

    def apart(a, b):
        return a[0] + a[2] <= b[0] or b[0] + b[2] <= a[0] or a[1] + a[3] <= b[1] or b[1] + b[3] <= a[1]
    case("first_start_treat_hint_and_welcome_pill_never_cover_each_other",
         started and hint and hud and pill and apart(hud, pill) and hud[1] + hud[3] <= pill[1]
         and hud[1] >= 0 and pill[1] + pill[3] <= g["h"] and hud[0] >= 0 and hud[0] + hud[2] <= g["w"],
         f"started {bool(started)}, hint {hint!r}, treat pill {hud}, welcome pill {pill}, window {g['w']}x{g['h']}")


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "renderMode": "2d", "catBreed": "orange-tabby", "language": "en-US"}
    with d.Program(build, "treat", settings=settings, into=results) as run:
        drive(run, build)
    fresh = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
             "renderMode": "2d", "catBreed": "orange-tabby"}
    with d.Program(build, "treat-first", settings=fresh, first_run=True, into=results) as run:
        drive_first_start(run, build)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
