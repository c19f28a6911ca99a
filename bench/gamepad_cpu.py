#!/usr/bin/env python3
"""CPU and wake-ups of the gamepad poller and its device reader beside the rest of the pimbrel
process, on a desktop of its own (Xvfb, openbox, xcompmgr), over a window of --seconds, in four
situations: the machine's own devices (none here: a machine without /dev/input), and through the
replay folder no pad, an idle pad (plugged in, at rest) and a pad streaming 250 reports a second
(the left stick sweeping). The two gamepad threads are "pimbrel-gamepad" and "pimbrel-padread";
"rest" is every other thread of the process: the program without the poller.

Usage: bench/gamepad_cpu.py <build-dir> [--seconds 30] [--settle 6]"""
import argparse
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402
from thread_samples import desktop_build, grouped, sample  # noqa: E402

PAD_HEAD = """name Bench Pad
driver playstation
id 0003 054c 09cc
key BTN_SOUTH BTN_EAST BTN_NORTH BTN_WEST
abs ABS_X 0 255 128
abs ABS_Y 0 255 128
0.000 EV_SYN SYN_REPORT 0
"""
THREADS = ("pimbrel-gamepad", "pimbrel-padread")


def streaming(seconds, rate=250):
    lines = [PAD_HEAD]
    for i in range(1, int(seconds * rate)):
        t = i / rate
        v = 128 + int(120 * math.sin(t * 2 * math.pi))
        lines.append(f"{t:.4f} 3 0 {v}\n{t:.4f} 0 0 0\n")
    return "".join(lines)


def measure(build, name, seconds, settle, pad_text):
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d"}
    folder = []

    def env(work):
        if pad_text is None and name == "machine devices":
            return {}
        f = os.path.join(work, "pads")
        os.makedirs(f)
        folder.append(f)
        return {"PIMBREL_GAMEPAD_REPLAY": f}

    with d.Program(build, "gamepad-cpu", settings=settings, extra_env=env) as run:
        if not run.probe.wait_for("reply e2e-listening ", 40.0):
            sys.exit("the pet page did not start listening")
        if pad_text is not None:
            tmp = os.path.join(folder[0], "pad.part")
            with open(tmp, "w") as f:
                f.write(pad_text)
            os.rename(tmp, os.path.join(folder[0], "pad.evdev"))
        time.sleep(settle)
        pid = run.proc.pid
        before, t0 = sample(pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = sample(pid), time.monotonic()
    return t1 - t0, grouped(before, after, lambda tid, tname: tname if tname in THREADS else "rest")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--settle", type=float, default=6.0)
    args = ap.parse_args()
    build = desktop_build(args.build, ("Xvfb", "openbox", "xcompmgr"))
    desktop = d.Desktop()
    desktop.start()
    try:
        cases = [("machine devices", None), ("no pad", None), ("idle pad", PAD_HEAD),
                 ("250 reports/s", streaming(args.settle + args.seconds + 10))]
        print(f"{'situation':<18}{'thread':<18}{'wake-ups/s':>12}{'cpu %':>9}")
        for name, pad in cases:
            span, rows = measure(build, name, args.seconds, args.settle, pad)
            for t in (*THREADS, "rest"):
                _, runs, cpu = rows.get(t, [0, 0, 0.0])
                print(f"{name:<18}{t:<18}{runs / span:>12.2f}{100 * cpu / span:>9.3f}")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
