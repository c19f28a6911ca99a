#!/usr/bin/env python3
"""The hand-over film in the real program: with the 3D "black" cat shown, the ragdoll chosen in
the tray's cat menu plays the shift-change film. The window widens to the right for the walk-in
(xwininfo) and narrows again after the film; the film's WebP atlases decode in WebKitGTK and are
painted onto the 3D plane (screenshots mid-way); afterwards ragdoll sits at the keyboard and the
atlases are released. Screenshots go to <build>/e2e-artifacts/.

Usage: handover_film.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots  # noqa: E402
from cat3d import cat3d  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)
from gi.repository import Gio, GLib  # noqa: E402

results = d.results
case = d.case
SETTINGS = dict(d.BASE_SETTINGS, renderMode="3d", catBreed="black", scale=0.8, zamBoHandover=True)


def menu_item_ending(watcher, suffix):
    """The id of the tray menu's entry whose label ends with `suffix`."""
    sender, _ = watcher.items[-1]
    reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    stack = [reply.unpack()[1]]
    while stack:
        node_id, props, children = stack.pop()
        if props.get("label", "").endswith(suffix):
            return node_id
        stack.extend(children)
    return None


def film(probe):
    r = cat3d(probe, 3.0) or {}
    return (r.get("state") or {}), r


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    with tray.Session("handover") as bus:
        watcher = bus.watcher
        shots = Shots(os.path.join(bus.work, "shots"))
        os.makedirs(shots.folder)
        with d.Program(build, "handover", settings=SETTINGS, extra_env=bus.env, into=results) as run:
            probe = run.probe
            wid = d.pet_page_loaded(run)
            if not wid:
                case("pet_page_loads", False)
                return d.summary(results)
            drawn = d.run_until(lambda: (lambda s: s.get("cat") == "black" and s.get("frames", 0) > 5)(film(probe)[0]), 40, 0.5)
            item = d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: menu_item_ending(watcher, "布偶猫"), 10)
            case("black_3d_cat_and_the_ragdoll_in_the_tray", drawn and item, f"state {film(probe)[1]}, item {item}")
            if not drawn or not item:
                return d.summary(results)
            # Room on the right for the walk-in: the user drags the cat toward the left first.
            g0 = d.geometry(wid)
            subprocess.run(["xdotool", "windowmove", wid, "80", str(g0["y"])], timeout=10)
            time.sleep(1.5)
            base = d.geometry(wid)
            shots.keep(wid, "handover-before", artifacts)

            watcher.click_menu_item(item)
            widest = {"w": 0}

            def playing_wide():
                s, _ = film(probe)
                g = d.geometry(wid)
                widest["w"] = max(widest["w"], g["w"] or 0)
                return (s.get("handover") or {}).get("state") == "playing" and g["w"] > base["w"] + 100
            wide = d.run_until(playing_wide, 25, 0.2)
            state = film(probe)[0].get("handover") or {}
            case("handover_film_widens_the_window", wide and state.get("startAt") == 0,
                 f"window {base['w']} -> widest {widest['w']}, film {state}")
            if not wide:
                return d.summary(results)
            # Mid-way: the resident arching at the seat, the guest to the right; then the two crossing.
            for at in (1.3, 2.6):
                d.run_until(lambda: ((film(probe)[0].get("handover") or {}).get("time") or 0) >= at, 6, 0.1)
                shots.keep(wid, f"handover-at-{at}", artifacts)
            mid = film(probe)[0].get("handover") or {}
            logs = "\n".join(probe.lines())
            case("the_atlases_decode_in_webkitgtk", mid.get("atlasBytes", 0) > 1_000_000 and mid.get("painted", 0) > 10 and mid.get("refs", 0) > 0
                 and "Failed to load handover image" not in logs and "Decoded handover image has zero dimensions" not in logs
                 and "CastHandover" not in logs, f"film {mid}")

            def back():
                s, _ = film(probe)
                g = d.geometry(wid)
                return (s.get("handover") or {}).get("state") == "ended" and abs(g["w"] - base["w"]) <= 4 and s
            done = d.run_until(back, 15, 0.3)
            g = d.geometry(wid)
            case("window_narrows_again_after_the_film", done, f"window {g}, base {base}, film {film(probe)[0].get('handover')}")
            time.sleep(1.0)
            shots.keep(wid, "handover-after", artifacts)
            s = film(probe)[0]
            h = s.get("handover") or {}
            stored = json.load(open(os.path.join(run.profile, "settings.json")))
            case("ragdoll_takes_the_seat_and_the_atlases_go", s.get("cat") == "ragdoll" and h.get("refs") == 0 and not h.get("plane")
                 and h.get("films") == 1 and stored.get("catBreed") == "ragdoll",
                 f"cat {s.get('cat')}, film {h}, stored {stored.get('catBreed')}")
            print(f"  llvmpipe: {h.get('painted')} film frames painted, {h.get('paintMs', 0) / max(1, h.get('painted') or 1):.2f} ms each,"
                  f" longest warm-up slice {h.get('longestSliceMs', 0):.2f} ms, atlases {mid.get('atlasBytes', 0) / 1048576:.2f} MiB,"
                  f" sheets decoded {h.get('decoded')}", flush=True)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
