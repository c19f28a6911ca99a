#!/usr/bin/env python3
"""The display watch on the real desktop: the cat is placed on the left of two RandR monitors
through the display menu's command, then that monitor goes away while the program runs; within a
few of the watch's 3 s periods the cat stands on the display that is left (the screen's bottom
right), and the program is still running.

Usage: display_watch.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>"."""
import json
import os
import sys
import time

import driver as d
from pet_window import SplitScreen, screen_size


def invoke(probe, tag, cmd, args, limit=10.0):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": tag, "cmd": cmd, "args": args})
    said = probe.wait_for(f"reply e2e-{tag} ", limit)
    return json.loads(said.split(" ", 2)[2]) if said else None


def main():
    build = os.path.abspath(sys.argv[1])
    sw, sh = screen_size()
    screens = SplitScreen()
    split_closed = False
    try:
        screens.split(sw, sh)
        if not d.run_until(lambda: len(screens.monitors()) == 2, 3.0):
            d.case("display_watch_setup", False, f"monitors {screens.monitors()}")
            return d.summary(d.results)
        with d.Program(build, "display-watch") as run:
            listening = run.probe.wait_for("reply e2e-listening ", 40.0)
            d.case("display_watch_page_listens", bool(listening))
            wid = d.find_window(run.proc.pid)
            state = invoke(run.probe, "displays", "get_display_selector_state", {}) or {}
            displays = state.get("displays") or []
            # A display's id is its monitor's name and place: "NAME@x,y wxh".
            left = next((x for x in displays if "@0," in str(x.get("id"))), None)
            d.case("display_watch_two_displays_listed", len(displays) == 2, json.dumps(state)[:300])
            if not wid or not left:
                return d.summary(d.results)
            invoke(run.probe, "choose", "select_display_from_menu", {"displayId": left.get("id")})
            on_left = d.run_until(lambda: (lambda g: g["x"] is not None and g["x"] + g["w"] <= sw // 2)(d.geometry(wid)), 5.0)
            d.case("display_watch_cat_on_the_left_display", bool(on_left), f"geometry {d.geometry(wid)}")
            # The left monitor goes away while the program runs: the watch's next periods find
            # the new layout and place the cat on what is left (the whole screen).
            screens.close()
            split_closed = True
            gone = time.monotonic()
            moved = d.run_until(lambda: (lambda g: g["x"] is not None and g["x"] >= sw // 2)(d.geometry(wid)), 12.0)
            print(f"  the cat moved {time.monotonic() - gone:.1f} s after the monitor went", flush=True)
            d.case("display_watch_follows_a_removed_display", bool(moved),
                   f"after {time.monotonic() - gone:.1f} s, geometry {d.geometry(wid)}")
            d.case("display_watch_program_still_running", run.proc.poll() is None, f"exited {run.proc.poll()}")
    finally:
        if not split_closed:
            screens.close()
    return d.summary(d.results)


if __name__ == "__main__":
    sys.exit(main())
