#!/usr/bin/env python3
"""CPU of the whole program (pimbrel and its web engine's processes, from every thread's schedstat)
while the cat waits for a bite, against the resting page, on a desktop of its own (Xvfb, openbox,
xcompmgr). Phases of SECONDS each: the page at rest (awake, no input), then fishing in the casual
rule with the line in the water (the bite is put off for the phase by a long wait: at most 8 s are
measured, the wait is 10 s or more). With --3d the cat is drawn by the 3D engine and the game plays
on it (the bench checks the game runs on the 3D cat before it measures), else by the 2D one.

Usage: bench/fishing_page_cpu.py <build-dir> [seconds] [--3d]. Prints one line per phase.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import driver as d  # noqa: E402
from pet_page import ask_page  # noqa: E402


def cpu_ns(pids):
    total = 0
    for pid in pids:
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def phase(run, seconds):
    pids = d.processes_of_run(run.probe.folder)
    before = cpu_ns(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t0
    return 100.0 * (cpu_ns(pids) - before) / (took * 1e9)


def game_state(run):
    said = ask_page(run.probe, "fishing", "-")
    return json.loads(said) if said and said.startswith("{") else None


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    mode = "3d" if "--3d" in sys.argv[1:] else "2d"
    build = os.path.abspath(args[0])
    seconds = float(args[1]) if len(args) > 1 else 20.0
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False, "renderMode": mode}
    desktop = d.Desktop()
    desktop.start()
    try:
        with d.Program(build, "fishing-cpu", settings=settings) as run:
            if not run.probe.wait_for("loaded ", 20.0):
                sys.exit("the page did not load")
            if not d.run_until(lambda: (lambda s: s and s["renderer"] == mode)(game_state(run)), 30.0, 0.3):
                sys.exit(f"the cat is not drawn in {mode}: {game_state(run)}")
            time.sleep(5)
            rest = phase(run, seconds)
            run.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "start", "cmd": "fishing_command_from_menu",
                                               "args": {"cmd": {"action": "start"}}})
            state = d.run_until(lambda: (lambda s: s if s and s["phase"] == "waiting" else None)(game_state(run)), 15.0, 0.3)
            if not state or state["variant"] != mode:
                sys.exit(f"fishing did not start on the {mode} cat: {game_state(run)}")
            time.sleep(0.5)
            waiting = phase(run, min(seconds, 8.0))
            state = game_state(run)
            if not state or state["phase"] != "waiting" or state["variant"] != mode:
                sys.exit(f"the line left the water or the game moved during the phase: {state}")
            print(f"page at rest ({mode.upper()}, awake, no input): {rest:.2f} % of one CPU")
            print(f"fishing, waiting for a bite:        {waiting:.2f} % of one CPU")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
