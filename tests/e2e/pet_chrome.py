#!/usr/bin/env python3
"""The pet page's characters in the real program, as a user meets them: pelunar, the whale-tailed
character, is drawn from its sprites and warms up while the user types. Screenshots go to
<build>/e2e-artifacts/.

Usage: pet_chrome.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, ask_page  # noqa: E402

results = d.results
case = d.case


def keep_shot(shots, wid, name, artifacts):
    g = d.geometry(wid)
    shot = shots.take(name)
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"{name}-w.png")),
                    os.path.join(artifacts, f"{name}.png"))


def pelunar_state(probe):
    said = ask_page(probe, "pelunar", "-")
    return json.loads(said) if said and said.strip().startswith("{") else None


def drive_pelunar(run, artifacts):
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    probe = run.probe
    wid = d.pet_page_loaded(run)
    case("pelunar_pet_page_loads", wid is not None)
    if not wid:
        return
    st = d.run_until(lambda: (lambda s: s if s and s["shown"] else None)(pelunar_state(probe)), 10.0, 0.3)
    case("pelunar_is_drawn_from_its_sprites", st, f"state {pelunar_state(probe)}")
    # Typing in another place: the keys reach the pet through the global input.
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    for _ in range(6):
        subprocess.run(["xdotool", "key", "--delay", "110", "a", "s", "d", "f", "j", "k", "l", "e"], timeout=20)
    warm = pelunar_state(probe)
    case("pelunar_warms_up_while_the_user_types", warm and warm["keys"] >= 10 and warm["heat"] > 0.2,
         f"state {warm}")
    keep_shot(shots, wid, "pelunar-typing", artifacts)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "renderMode": "2d", "catBreed": "pelunar", "language": "en-US", "scale": 1}
    with d.Program(build, "pelunar", settings=settings, into=results) as run:
        drive_pelunar(run, artifacts)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
