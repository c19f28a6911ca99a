#!/usr/bin/env python3
"""A focus run in the real program, as a user starts one: the toolbox's focus timer in the panel
starts a 25-minute run with a click, the 2D cat on the desktop puts on its headphones, and when
the run is over the cat's friend bubble says so with its button, and the headphones come off.
Nobody waits 25 minutes here: once the run is seen on the pet page, the case moves the run's end
a few seconds ahead in the page storage both pages share (the one shortcut it takes).
Screenshots go to <build>/e2e-artifacts/.

Usage: pomodoro.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from pet_page import Shots  # noqa: E402
from toolbox import open_menu, take, text, to_toolbox, wait_text  # noqa: E402

PROGRESSION = "tovuna_v040_progression_v1"
SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
            "scale": 0.9, "obsEnabled": False, "obsPort": 27466, "language": "zh-CN", "catBreed": "ragdoll",
            "renderMode": "2d"}
# The headphones' band and cups: a dark blue-grey no part of the ragdoll or its white keyboard has.
BAND = (0x2b, 0x2d, 0x34)


def storage(probe, key, value=None):
    """The pet page's stored value of key (set first when value is given)."""
    line_key = f"storage {key} "
    before = len([l for l in probe.lines("main") if l.startswith(line_key)])
    probe.emit("main", "e2e-ping", {"do": "storage", "key": key, **({"value": value} if value is not None else {})})
    got = d.run_until(lambda: [l for l in probe.lines("main") if l.startswith(line_key)][before:], 6)
    if not got:
        return None
    raw = json.loads(got[-1][len(line_key):])
    return json.loads(raw) if isinstance(raw, str) and not raw.startswith("!") else None


def band_pixels(shot, box):
    """Pixels of the box within a small distance of the headphones' colour."""
    x, y, w, h = box
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=20).stdout
    n = 0
    for i in range(0, min(len(raw), w * h * 3), 3):
        if all(abs(raw[i + k] - BAND[k]) <= 10 for k in range(3)):
            n += 1
    return n


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts"))
    os.makedirs(shots.folder, exist_ok=True)
    # Page storage of its own: in the suite's shared one earlier cases leave rewards worn (headphones
    # among them), and this case needs a cat without them.
    page_storage = lambda w: {"XDG_DATA_HOME": os.path.join(w, "data-home")}  # noqa: E731
    with d.Program(build, "pomodoro", settings=SETTINGS, extra_env=page_storage) as run:
        probe = run.probe
        wid = open_menu(run, 1)
        d.case("pomodoro_panel_opens", wid is not None)
        if wid is None:
            return d.summary()
        pet = d.find_window(run.proc.pid)
        # The probe's red square for the transparency check would sit on the cat's chest in the shots.
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        g = d.geometry(pet)
        box = (g["x"], g["y"], g["w"], g["h"])
        # The panel stands aside; the cat is seen whole.
        before = shots.take("pomodoro-before")
        dark_before = band_pixels(before, box)

        to_toolbox(run, wid)
        take(run, wid, "focus-timer", '[data-ft="focus"]')
        p.click(probe, wid, '[data-ft="focus"]')
        ran = wait_text(run, '[data-ft="clock"]', lambda t: t.startswith("24:"), 8)
        shared = d.run_until(lambda: (lambda r: r if r and r.get("pomodoro", {}).get("mode") == "focus" else None)(storage(probe, PROGRESSION)), 10)
        left = (shared["pomodoro"]["endsAt"] / 1000 - time.time()) if shared else None
        d.case("pomodoro_the_focus_timer_writes_the_shared_run", ran is not None and shared is not None and 1400 < left <= 1500,
               f"clock {text(run, '[data-ft=clock]')!r}, record {shared and shared.get('pomodoro')}, seconds left {left}")

        seen = []

        def dark_now():
            shot = shots.take("pomodoro-running")
            seen.append(band_pixels(shot, box))
            return shot if seen[-1] > dark_before + 150 else None
        worn = d.run_until(dark_now, 10, 0.5)
        d.case("pomodoro_the_2d_cat_wears_headphones_through_the_run", worn is not None,
               f"headphone-coloured pixels before {dark_before}, then {seen[-3:]}, shot {worn}")

        # The run's end moved close: the pet page says it in the friend bubble, with its button.
        record = storage(probe, PROGRESSION)
        record["pomodoro"]["endsAt"] = int(time.time() * 1000) + 3000
        storage(probe, PROGRESSION, json.dumps(record))
        said = d.run_until(lambda: json.loads(p.ask(probe, "main", "text", "#tovuna-friend-bubble .friend-bubble-text") or "null"), 15)
        button = json.loads(p.ask(probe, "main", "text", "#tovuna-friend-bubble .friend-bubble-buttons") or "null")
        reminder = shots.take("pomodoro-reminder")
        ended = storage(probe, PROGRESSION)
        d.case("pomodoro_the_end_is_said_in_the_friend_bubble", said == "25 分钟番茄专注达成！起身喝口水、顺手去搭子桌面串个门吧～"
               and button == "去喊搭子歇会" and ended and ended["pomodoro"]["mode"] == "idle",
               f"bubble {said!r}, button {button!r}, record {ended and ended.get('pomodoro')}, shot {reminder}")
        off = d.run_until(lambda: band_pixels(shots.take("pomodoro-after"), box) <= dark_before + 60 or None, 10, 0.5)
        d.case("pomodoro_the_headphones_come_off_after_the_run", off is not None,
               f"headphone-coloured pixels before {dark_before}, shots in {shots.folder}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
