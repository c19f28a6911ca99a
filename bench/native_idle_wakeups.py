#!/usr/bin/env python3
"""Wake-ups and CPU of each thread of the pimbrel process while the cat rests, on a desktop of its
own (Xvfb, openbox, xcompmgr): the program starts, the pointer goes far from the window, the page
is told its cat is deep asleep (the same command the page sends when it rests), and each thread's
run count (/proc/<pid>/task/<tid>/schedstat, third field: times it was put on a CPU) and time on a
CPU (its first field, in ns: finer than utime + stime's clock ticks) are sampled over the window. The web engine's processes are not counted: this is
the native side's fixed cost, the part the page's own sleep tiers cannot remove.

A GTK window with a focused text entry is the active window in front throughout, as on a user's
desktop (--front xterm: an xterm; --front none: the empty desktop, nothing active).

Usage: bench/native_idle_wakeups.py <build-dir> [--seconds 30] [--settle 8] [--front gtk|xterm|none]
Prints one row per thread name (threads of one name summed) with wake-ups per second and CPU in %
of one core, then the process total."""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402
from thread_samples import desktop_build, grouped, sample  # noqa: E402

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--settle", type=float, default=8.0)
    ap.add_argument("--front", choices=("gtk", "xterm", "none"), default="gtk")
    args = ap.parse_args()
    build = desktop_build(args.build)
    desktop = d.Desktop()
    desktop.start()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d"}
    front = None
    try:
        with d.Program(build, "native-idle", settings=settings) as run:
            if not run.probe.wait_for("reply e2e-listening ", 40.0):
                sys.exit("the pet page did not start listening")
            if args.front != "none":
                front = d.FrontWindow(args.front)
                front.activate()
            time.sleep(args.settle)
            subprocess.run(["xdotool", "mousemove", "20", "20"])
            time.sleep(1.0)
            # What the page says when its cat is deep asleep: the watcher then slows far from the window.
            run.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "rest", "cmd": "trim_idle_memory", "args": {}})
            if not run.probe.wait_for("reply e2e-rest ", 10.0):
                sys.exit("the rest command was not answered")
            time.sleep(2.0)
            pid = run.proc.pid
            before, t0 = sample(pid), time.monotonic()
            time.sleep(args.seconds)
            after, t1 = sample(pid), time.monotonic()
            span = t1 - t0
            per = grouped(before, after, lambda tid, name: name)
            active = d.out("xprop", "-root", "_NET_ACTIVE_WINDOW").strip()
            print(f"pimbrel {pid}, {span:.1f} s resting, pointer far; {active}")
            print(f"{'thread':<18}{'n':>3}{'wake-ups/s':>12}{'cpu %':>9}")
            total_w = total_c = 0.0
            for name, (n, runs, cpu) in sorted(per.items(), key=lambda kv: -kv[1][1]):
                total_w += runs
                total_c += cpu
                if runs == 0 and cpu == 0:
                    continue
                print(f"{name:<18}{n:>3}{runs / span:>12.2f}{100 * cpu / span:>9.3f}")
            print(f"{'total':<18}{'':>3}{total_w / span:>12.2f}{100 * total_c / span:>9.3f}")
    finally:
        if front:
            front.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
