#!/usr/bin/env python3
"""The presentation guard end to end: the real program on the suite's X server and a window of
another program that the window manager puts full screen (a slide show). The pet hides with
"tovuna-presentation-guard", comes back on the second clean look with
"tovuna-presentation-returned", and turning `autoHideOnMeeting` off while hidden shows it at once.
Usage: presentation.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import sys
import time

import driver
from driver import case, out, run_until
from fullscreen_yield import Window, invoke


def page_events(probe, name):
    prefix = f"trace event {name} "
    return [json.loads(l[len(prefix):]) for l in probe.lines() if l.startswith(prefix)]


def shown(pet):
    return driver.geometry(str(pet))["viewable"]


def drive(run):
    probe = run.probe
    pet = driver.find_window(run.proc.pid)
    listening = probe.wait_for("reply e2e-listening ", 30.0)
    case("pet_window_maps", pet is not None and bool(listening))
    if pet is None or not listening:
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^tovuna-presentation"})
    for name in ("tovuna-presentation-guard", "tovuna-presentation-returned"):
        probe.emit("main", "e2e-ping", {"do": "listen", "event": name})
        probe.wait_for(f"listening {name}", 5.0)
    g = driver.geometry(str(pet))
    slides = Window("talk.odp - Slide Show", "slides", (100, 100, 500, 400))
    try:
        case("slide_window_shows", slides.wid is not None)
        if slides.wid is None:
            return
        time.sleep(1.5)
        case("an_ordinary_window_leaves_the_pet_shown", shown(pet) and not page_events(probe, "tovuna-presentation-guard"))
        slides.wm("-b", "add,fullscreen")
        hidden = run_until(lambda: not shown(pet), 5.0)
        hides = page_events(probe, "tovuna-presentation-guard")
        case("slide_show_hides_the_pet_with_the_event", bool(hidden) and hides == [{"hidden": True, "reason": "fullscreen"}],
             f"{hides}")
        status = invoke(probe, "status", "get_presentation_guard_status", {})
        case("status_says_hidden_by_the_guard", status == {"hiddenByGuard": True, "autoHideEnabled": True}, f"{status}")

        slides.wm("-b", "remove,fullscreen")
        left = time.monotonic()
        back = run_until(lambda: shown(pet), 6.0)
        took = time.monotonic() - left
        returns = page_events(probe, "tovuna-presentation-returned")
        # Two clean looks 1.2 s apart: not on the first one.
        case("leaving_full_screen_shows_the_pet_on_the_second_clean_look",
             bool(back) and took >= 1.0 and returns == [{"reason": "fullscreen"}], f"{took:.2f}s {returns}")
        case("pet_comes_back_where_it_was", driver.geometry(str(pet))["x"] == g["x"] and driver.geometry(str(pet))["y"] == g["y"])

        slides.wm("-b", "add,fullscreen")
        hidden = run_until(lambda: not shown(pet), 5.0)
        record = invoke(probe, "get", "get_settings", {})
        saved = invoke(probe, "off", "update_settings", {"patch": dict(record or {}, autoHideOnMeeting=False)})
        back = run_until(lambda: shown(pet), 3.0)
        time.sleep(1.5)
        case("setting_off_while_hidden_shows_the_pet", bool(hidden) and isinstance(saved, dict) and bool(back) and shown(pet)
             and len(page_events(probe, "tovuna-presentation-returned")) == 1, f"{saved}")
    finally:
        slides.close()


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d", "autoHideOnMeeting": True}
    with driver.Program(build, "presentation", settings=settings) as run:
        drive(run)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
