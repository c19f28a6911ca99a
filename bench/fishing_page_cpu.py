#!/usr/bin/env python3
"""CPU of the whole program (pimbrel and its web engine's processes, from every thread's schedstat)
while the cat waits for a bite, against the resting 2D page, on a desktop of its own (Xvfb,
openbox, xcompmgr). Phases of SECONDS each: the page at rest (awake, no input), then fishing in the
casual rule with the line in the water (the bite is put off for the phase by a long wait).

Usage: bench/fishing_page_cpu.py <build-dir> [seconds]. Prints one line per phase.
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


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    desktop = d.Desktop()
    desktop.start()
    try:
        with d.Program(build, "fishing-cpu") as run:
            if not run.probe.wait_for("loaded ", 20.0):
                sys.exit("the page did not load")
            time.sleep(5)
            rest = phase(run, seconds)
            run.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "start", "cmd": "fishing_command_from_menu",
                                               "args": {"cmd": {"action": "start"}}})
            state = d.run_until(lambda: (lambda s: json.loads(s) if s and s.startswith("{") and json.loads(s)["phase"] == "waiting" else None)(
                ask_page(run.probe, "fishing", "-")), 10.0, 0.3)
            if not state:
                sys.exit("fishing did not start")
            time.sleep(1)
            waiting = phase(run, min(seconds, 9.0))
            print(f"page at rest (2D, awake, no input): {rest:.2f} % of one CPU")
            print(f"fishing, waiting for a bite:        {waiting:.2f} % of one CPU")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
