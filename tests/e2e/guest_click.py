#!/usr/bin/env python3
"""A friend's guest cat in the real program takes the user's click where it stands, also where it
stands beside the cat and not over it: the pet window's input shape holds the guest's own box while
it visits, and the counter the click answers with reaches the loopback friends service
(tests/integration/friends_service.py). Once the guest has gone, the same point lets clicks
through to the window below again.
Screenshots go to <build>/e2e-artifacts/.

Usage: guest_click.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from friends_panel import SETTINGS as FRIENDS_SETTINGS, friends_env, friends_service, post, service_log  # noqa: E402
from pet_page import Shots, click_reaches_the_window_under  # noqa: E402

SETTINGS = dict(FRIENDS_SETTINGS, obsPort=27467)
results = []


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def sends(base):
    return [e["body"]["payload"] for e in service_log(base) if e["path"] == "/rest/v1/rpc/pet_social"
            and e["body"].get("operation") == "send"]


def hit_boxes(probe):
    """The hit boxes the pet page told the program, oldest first."""
    key = "trace invoke set_pet_hit_boxes "
    return [json.loads(l[len(key):])["boxes"] for l in probe.lines("main") if l.startswith(key)]


def in_mask(cat, x, y):
    if not cat:
        return False
    left, top, w, h = cat["rect"]
    if not (left <= x < left + w and top <= y < top + h):
        return False
    rows = cat["rows"]
    c = int((x - left) * cat["cols"] / w)
    r = int((y - top) * len(rows) / h)
    return bool(rows[r] >> c & 1)


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(d.artifacts(build))
    with friends_service() as base:

        environment = friends_env(base)

        with d.Program(build, "guest-click", settings=SETTINGS, extra_env=environment, into=results) as run:
            probe = run.probe
            up = probe.wait_for("loaded ", 30.0)
            connected = p.invoke(probe, "main", 1, "social_connect", {"initialName": "Tester"})
            case("guest_click_signed_in", bool(up) and connected is not None, f"connect {connected!r}")
            if not up or connected is None:
                return d.summary(results)
            probe.emit("main", "e2e-ping", {"do": "trace", "match": "^set_pet_hit_boxes$"})
            probe.wait_for("tracing ", 10.0)
            pet = d.find_window(run.proc.pid)
            # The watcher waits on the service: a friend's visit arrives while the user is here.
            subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
            told = len(hit_boxes(probe))
            post(base, "/control", {"push": {"kind": "offer", "sender": "Mochi", "senderId": "f1", "breed": "calico"}})
            walking = d.run_until(lambda: "display: block" in (json.loads(p.ask(probe, "main", "attr", "#tovuna-guest-canvas", name="style") or "null") or ""), 20)
            time.sleep(1.2)  # walked in, standing
            boxes = hit_boxes(probe)
            latest = boxes[-1] if boxes else None
            bubble = p.rect(probe, "main", "#tovuna-friend-bubble")
            g = d.geometry(pet)
            # The guest's box: a box told during the visit that is not the bubble's, right of the middle.
            guest = None
            for b in (latest or {}).get("controls", []):
                if bubble and abs(b[0] - bubble[0]) <= 1 and abs(b[1] - bubble[1]) <= 1:
                    continue
                if b[0] + b[2] > g["w"] * 0.6 and b[2] <= 96 and b[3] <= 104:
                    guest = b
            point = None
            if guest:
                for fy in (0.5, 0.3, 0.7, 0.2, 0.8):
                    for fx in (0.5, 0.3, 0.7, 0.2, 0.8):
                        x, y = guest[0] + guest[2] * fx, guest[1] + guest[3] * fy
                        if not in_mask(latest.get("cat"), x, y):
                            point = (int(x), int(y))
                            break
                    if point:
                        break
            shot = shots.take("guest-visit")
            case("guest_click_the_guest_box_is_told_beside_the_cat", bool(walking) and len(boxes) > told and guest is not None and point is not None,
                 f"shown {walking}, boxes told {len(boxes) - told}, latest {latest and latest.get('controls')}, window {g}, shot {shot}")
            if point is None:
                return d.summary(results)
            screen = (g["x"] + point[0], g["y"] + point[1])
            subprocess.run(["xdotool", "mousemove", str(screen[0]), str(screen[1])], timeout=10)
            time.sleep(0.3)
            subprocess.run(["xdotool", "click", "1"], timeout=10)
            sent = d.run_until(lambda: [s for s in sends(base) if s.get("kind") == "counter_hug"] or None, 6)
            shot = shots.take("guest-clicked")
            case("guest_click_away_from_the_cat_sends_the_counter", bool(sent) and sent[0].get("petId") == "f1",
                 f"at {screen} (window {point}), sends {sends(base)}, shot {shot}")
            # Once the guest has gone, its box is no longer told.
            gone = d.run_until(lambda: (lambda b: b if b and guest not in b.get("controls", []) else None)((hit_boxes(probe) or [None])[-1]), 10)
            case("guest_click_the_box_goes_with_the_guest", gone is not None, f"latest {(hit_boxes(probe) or [None])[-1]}")
            time.sleep(0.5)
            click_reaches_the_window_under(pet, run.work, screen, case, "guest_click_the_point_lets_clicks_through_after_the_visit")
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
