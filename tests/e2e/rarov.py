#!/usr/bin/env python3
"""The rarov character in the real program: WebKitGTK loads its model, eye textures and iris
outlines, draws it in the cat's place at its desk through WebGL 2, a typed key moves its typing
hand and sinks the key, and a click on its head makes it laugh; left idle it knits with the desk put
away, and from the tray it fishes from the pier with the rod in its hands. Screenshots go to
<build>/e2e-artifacts/.

Usage: rarov.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, settled_geometry  # noqa: E402
from cat3d import cat3d, until  # noqa: E402
from fishing import blue_share, wait_state  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)

results = d.results
case = d.case


def character(report):
    return ((report or {}).get("state") or {}).get("character") or {}


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    settings = dict(d.BASE_SETTINGS, renderMode="3d", catBreed="rarov", keyboardOrientation="viewer", scale=0.8)
    with tray.Session("rarov") as bus:
        drive(build, artifacts, settings, bus.watcher, bus.env)
    return d.summary(results)


def drive(build, artifacts, settings, watcher, env):
    with d.Program(build, "rarov", settings=settings, into=results, extra_env=env) as run:
        probe = run.probe
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.pet_page_loaded(run)
        if not wid:
            case("rarov_is_drawn_and_types", False, "the pet page did not load")
            return

        shown = until(probe, lambda r: r.get("active") == "3d" and character(r).get("visible") is True, 60.0)
        time.sleep(1.0)
        g = settled_geometry(wid)
        desktop = d.pixel(shots.take("desktop"), max(0, g["x"] - 8), g["y"] + g["h"] // 2)
        shot = shots.keep(wid, "rarov", artifacts, g)
        c = character(cat3d(probe) or shown)
        head = c.get("headAt") or [0.5, 0.2]
        hx, hy = g["x"] + int(head[0] * g["w"]), g["y"] + int(head[1] * g["h"])
        face = d.pixel(shot, hx, hy + 10) if shot else None
        yellow = face is not None and face[0] > 170 and face[1] > 130 and face[2] < 130 and not d.near(face, desktop)
        subprocess.run(["xdotool", "keydown", "l"], timeout=10)
        typed = until(probe, lambda r: any(k == "l" for k, _ in (r.get("state") or {}).get("keysDown", []))
                      and character(r).get("tapAt", -1) > 0, 5.0)
        subprocess.run(["xdotool", "keyup", "l"], timeout=10)
        case("rarov_is_drawn_and_types", c.get("ready") is True and yellow and character(typed).get("tapAt", -1) > 0,
             f"character {c}, face pixel {face} at {(hx, hy)}, desktop {desktop}, typed {character(typed)}")

        time.sleep(0.5)
        subprocess.run(["xdotool", "mousemove", str(hx), str(hy)], timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], timeout=10)
        laughed = until(probe, lambda r: character(r).get("laughing") is True, 5.0)
        case("rarov_laughs_when_its_head_is_clicked", character(laughed).get("laughing") is True,
             f"after the click {character(laughed)}")

        # Left alone (the mouse off the window), it takes up its knitting: the desk goes away and
        # the palms hold the needles.
        subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
        knitting = until(probe, lambda r: character(r).get("knitting") is True
                         and ((r.get("state") or {}).get("knitting") or {}).get("amount", 0) > 0.9, 40.0)
        time.sleep(0.5)
        shot = shots.keep(wid, "rarov_knitting", artifacts, g)
        c = character(knitting)
        case("rarov_knits_with_the_desk_put_away", c.get("knitting") is True and c.get("deskHidden") is True and shot is not None,
             f"character {c}")

        # The tray's fishing item: it stands on the pier, smaller, holding the rod.
        item = d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("🎣", prefix=True), 10)
        if item:
            watcher.click_menu_item(item)
        started = item and wait_state(probe, lambda st: st["running"] and st["variant"] == "3d" and st["scene3d"], 15.0)
        fishing = until(probe, lambda r: (character(r).get("fishing") or {}).get("scale") == 1.04, 15.0) if started else {}
        time.sleep(0.8)
        g = settled_geometry(wid)
        shot = shots.keep(wid, "rarov_fishing", artifacts, g)
        pond = blue_share(shot, (g["x"], g["y"] + g["h"] * 4 // 5, g["w"], g["h"] // 5)) if shot else -1
        f = character(fishing).get("fishing") or {}
        case("rarov_fishes_from_the_pier", bool(started) and f.get("scale") == 1.04 and pond > 0.25,
             f"tray item {item}, fishing {f}, pond share {pond:.2f} of the window's lower fifth, character {character(fishing)}")


if __name__ == "__main__":
    sys.exit(main())
