#!/usr/bin/env python3
"""Where a typing frame's time goes in the pet page's web process, beside the canvas floor's at the
same frame rate: the program (with the probe, a returning user's resting cat) and a canvas floor
page of the pet window's size redrawn --floor-fps times a second (default 60, about the pet's own
rate while it types) run on one desktop of their own (Xvfb, openbox, xcompmgr) with the GTK window
in front, while xdotool types 10 keys a second into it. Over --seconds of typing both web processes
are sampled at once by perf (user space only: --freq samples a second of each thread's time on a
CPU) and their threads read from schedstat and /proc stat, so each gets:

  - its CPU (% of a core), its frames a second (the pet's from its loop, the floor's as asked) and
    its CPU per frame in ms, split into user and kernel time (utime and stime ticks);
  - its threads' CPU per frame;
  - for the pet page, the time its script spent in animation frames (and of them in the engine's
    update and render), timers and the native side's messages a frame (the e2e probe's clock round
    each callback);
  - the shared objects its user time was spent in (the script engine's compiled code as "[JIT]"),
    with each one's ms a frame, and the busiest symbols.

Kernel time (system calls, the X connection, page faults) is only in the utime/stime split: perf
at this machine's perf_event_paranoid sees no kernel samples. Prints one table per process and a
side-by-side of the shared objects, and with the probe's "timeengine" the engine's draw methods
(each with what it calls) a frame.

With --canvas-calls the pet page's 2D canvas calls and style assignments are also counted and
timed by name (which drawing work a frame pays for in this engine; the timing adds to the frame).

Usage: bench/web_frame_profile.py <build-dir> [--seconds 20] [--floor-fps 60] [--freq 997] [--top 20]
                                  [--canvas-calls]"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import driver as d  # noqa: E402
from pet_page_desktop_cpu import TICK, Floor, Program, comm, thread_sample, typing_for  # noqa: E402


def web_process(pids):
    found = [p for p in pids if comm(p).startswith("WebKitWebProces")]
    return found[0] if found else None


def ticks(pid):
    """(utime, stime) ticks of the whole process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])


def perf_shares(data, sort, top):
    """[(share %, key)] from `perf report --sort <sort>`, the busiest first."""
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", sort, "--percent-limit", "0.3"],
                         capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "%" not in line:
            continue
        share, _, key = line.partition("%")
        key = " ".join(key.split())
        # The script engine's compiled code is named after the thread that runs it: one name for both.
        key = re.sub(r"^\[JIT\] tid \d+", "[JIT]", key)
        try:
            rows.append((float(share), key))
        except ValueError:
            continue
    return rows[:top]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--floor-fps", type=float, default=60.0)
    ap.add_argument("--freq", type=int, default=997)
    ap.add_argument("--top", type=int, default=20)
    ap.add_argument("--canvas-calls", action="store_true",
                    help="also time every 2D canvas call of the pet page by name (the timing itself adds to the frame)")
    args = ap.parse_args()
    if not shutil.which("perf"):
        sys.exit("needs perf")
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-bench-webprofile-")
    desktop = d.Desktop()
    program = floor = front = None
    try:
        desktop.start()
        subprocess.run(["xset", "s", "off", "-dpms"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = Program(exe, work, True, {})
        wid = d.find_window(program.proc.pid)
        if not wid or not d.run_until(program.pacing, 20.0, 0.5):
            sys.exit("the pet page did not boot")
        program.probe.emit("main", "e2e-ping", {"do": "unblock"})
        program.probe.wait_for("unblocked")
        time.sleep(5)
        g = d.geometry(wid)
        floor = Floor(build, f"canvas-{os.getpid()}", "canvas", (g["w"], g["h"]), (440, 0), args.floor_fps)
        if floor.wait_loaded() is None:
            sys.exit("the canvas floor did not load")
        front = d.FrontWindow("gtk")
        front.activate()
        time.sleep(3)
        subprocess.run(["xdotool", "mousemove", "20", "20"])
        pet_web, floor_web = web_process(program.processes()), web_process(floor.processes())
        if not pet_web or not floor_web:
            sys.exit("no web process")
        program.probe.emit("main", "e2e-ping", {"do": "timeengine"})
        if not program.probe.wait_for("timeengine "):
            sys.exit("the probe did not answer")
        if args.canvas_calls:
            program.probe.emit("main", "e2e-ping", {"do": "timecanvas"})
            program.probe.wait_for("timecanvas ")
        typing = threading.Thread(target=typing_for(None), args=(args.seconds + 6,), daemon=True)
        typing.start()
        typing_started = time.monotonic()
        time.sleep(3)  # the cat is awake and typing
        procs = {"pet page": pet_web, "canvas floor": floor_web}
        data = {k: os.path.join(work, f"{k.replace(' ', '-')}.data") for k in procs}
        before = {k: (thread_sample(p), ticks(p)) for k, p in procs.items()}
        loop_before = program.pacing()
        start = time.monotonic()
        perfs = [subprocess.Popen(["perf", "record", "-q", "-o", data[k], "-e", "cpu-clock:u", "-F", str(args.freq),
                                   "-p", str(p), "--", "sleep", str(args.seconds)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for k, p in procs.items()]
        for p in perfs:
            p.wait()
        took = time.monotonic() - start
        after = {k: (thread_sample(p), ticks(p)) for k, p in procs.items()}
        loop_after = program.pacing()
        typing.join()
        fps = {"pet page": (loop_after["frames"] - loop_before["frames"]) / took if loop_before and loop_after else None,
               "canvas floor": args.floor_fps}
        print(f"typing 10 keys/s for {took:.1f} s, GTK window in front; load {os.getloadavg()[0]:.1f}", flush=True)
        if fps["pet page"]:
            program.probe.emit("main", "e2e-ping", {"do": "engineparts"})
            line = program.probe.wait_for("engineparts ")
            span = fps["pet page"] * (time.monotonic() - typing_started)
            parts = json.loads(line.split(" ", 1)[1]) if line else {}
            print(f"pet engine's draw methods a frame (calls, ms, each with what it calls), over {span:.0f} frames:")
            for name, (n, ms) in sorted(parts.items(), key=lambda e: -e[1][1])[:args.top]:
                print(f"    {name:<24} {n / span:7.2f} {ms / span:7.3f}")
        if args.canvas_calls and fps["pet page"]:
            program.probe.emit("main", "e2e-ping", {"do": "canvasreport"})
            line = program.probe.wait_for("canvas ")
            # Counted from the typing's start to the report: the frames of that span.
            span = fps["pet page"] * (time.monotonic() - typing_started)
            calls = json.loads(line.split(" ", 1)[1]) if line else {}
            print(f"pet page canvas calls a frame (calls, ms), over {span:.0f} frames; in all "
                  f"{sum(v[0] for v in calls.values()) / span:.0f} calls, {sum(v[1] for v in calls.values()) / span:.3f} ms:")
            for name, (n, ms) in sorted(calls.items(), key=lambda e: -e[1][1])[:args.top]:
                print(f"    {name:<24} {n / span:7.1f} {ms / span:7.3f}")
        mb = (loop_before or {}).get("wakes", {}).get("ms")
        ma = (loop_after or {}).get("wakes", {}).get("ms")
        if mb and ma and fps["pet page"]:
            frames = fps["pet page"] * took
            print("pet page script (the probe's clock round its callbacks), ms a frame: "
                  + ", ".join(f"{k} {(ma[k] - mb.get(k, 0)) / frames:.3f}" for k in ("frames", "update", "render", "timers", "events") if k in ma)
                  + f"; in all {sum(ma[k] - mb[k] for k in ('frames', 'timers', 'events')) / frames:.3f}", flush=True)
        objects = {}
        for k, p in procs.items():
            (t0, (u0, s0)), (t1, (u1, s1)) = before[k], after[k]
            per_thread = {}
            for tid, (name, ns, _, runs) in t1.items():
                f = t0.get(tid, (name, 0, 0, 0))
                a = per_thread.setdefault(name, [0, 0])
                a[0] += ns - f[1]
                a[1] += runs - f[3]
            total_ns = sum(v[0] for v in per_thread.values())
            frames = (fps[k] or 0) * took
            per_frame = (lambda ns: ns / 1e6 / frames) if frames else (lambda ns: float("nan"))
            user_s, sys_s = (u1 - u0) / TICK, (s1 - s0) / TICK
            print(f"\n{k} (pid {p}): {100 * total_ns / 1e9 / took:.2f} % of a core, {fps[k] or 0:.1f} frames/s, "
                  f"{per_frame(total_ns):.2f} ms a frame; user {user_s * 1e3 / frames if frames else 0:.2f} ms, "
                  f"kernel {sys_s * 1e3 / frames if frames else 0:.2f} ms a frame")
            print("  threads (ms a frame, wake-ups a frame):")
            for name, (ns, runs) in sorted(per_thread.items(), key=lambda e: -e[1][0])[:10]:
                if ns > 0:
                    print(f"    {name:<22} {per_frame(ns):6.3f}  {runs / frames if frames else 0:5.2f}")
            user_ms = user_s * 1e3 / frames if frames else 0
            print("  user time by shared object (ms a frame):")
            rows = perf_shares(data[k], "dso", args.top)
            objects[k] = {key: share * user_ms / 100 for share, key in rows}
            for share, key in rows:
                print(f"    {share:6.2f} %  {share * user_ms / 100:6.3f}  {key}")
            print("  busiest symbols:")
            for share, key in perf_shares(data[k], "dso,sym", args.top):
                print(f"    {share:6.2f} %  {share * user_ms / 100:6.3f}  {key}")
        print("\nuser ms a frame by shared object, side by side:")
        keys = sorted(set(objects["pet page"]) | set(objects["canvas floor"]),
                      key=lambda o: -(objects["pet page"].get(o, 0)))
        print(f"  {'object':<40} {'pet page':>9} {'floor':>9}")
        for o in keys:
            print(f"  {o:<40} {objects['pet page'].get(o, 0):9.3f} {objects['canvas floor'].get(o, 0):9.3f}")
    finally:
        for x in (front, floor, program):
            if x:
                x.stop()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
