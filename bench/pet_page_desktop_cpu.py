#!/usr/bin/env python3
"""CPU of the whole program with the pet page up, on a desktop of its own (Xvfb, openbox,
xcompmgr), the way a user runs it all day: pimbrel itself and each of the web engine's processes,
from /proc (utime + stime), over these phases:

  idle after start-up   the first seconds after boot settles; the cat falls asleep on its own
                        28 s after start-up, so this spans awake idle, falling asleep and sleep
  typing 10 keys/s      xdotool presses letter keys at 10 a second (global input reaches the page)
  awake, no input       from 3 s to 25 s after the last key: the idle and ambient tiers
  asleep, 100 ms tier   the first 30 s after the cat is fully asleep
  asleep, 250 ms tier   from 30 s asleep on
  with --long also      asleep, 500 ms tier (from 300 s asleep) and hibernating (from 600 s asleep)

With the probe (default; --no-probe leaves the page untouched) the page reports the engine's
loop before and after each phase, which gives frames drawn per second and the tier, and lets the
bench wait for the cat to be asleep rather than guess. The probe's own costs are one 200 ms timer.
--env NAME=VALUE (repeatable) passes extra environment to the program, for experiments.
Not part of the test run.

Usage: bench/pet_page_desktop_cpu.py <build-dir> [--seconds 60] [--long] [--no-probe] [--env N=V]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
KEYS = "asdfjklqweruiopzxcvnm"


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def thread_ticks(pid):
    found = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[tid] = (name, int(fields[11]) + int(fields[12]))
        except (OSError, IndexError, ValueError):
            pass
    return found


class Program:
    def __init__(self, exe, work, probe, extra_env):
        self.profile = os.path.join(work, "profile")
        os.makedirs(self.profile)
        env = dict(os.environ, TOVUNA_PROFILE_DIR=self.profile, NO_AT_BRIDGE="1",
                   XDG_DATA_HOME=os.path.join(work, "data-home"), **extra_env)
        self.probe = None
        if probe:
            folder = os.path.join(work, "probe")
            os.makedirs(folder)
            self.probe = d.Probe(folder)
            env["PIMBREL_E2E_PROBE"] = folder
            # The probes live only in the end-to-end suite's build of the desktop library.
            env["PIMBREL_DESKTOP_LIB"] = os.path.join(os.path.dirname(os.path.dirname(exe)), "lib",
                                                      "libpimbrel_desktop_e2e.so")
        self.log_path = os.path.join(work, "pimbrel.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([exe], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.asked = 0

    def processes(self):
        """The program and the web engine's processes, found by the profile folder."""
        return d.processes_with_env("TOVUNA_PROFILE_DIR", self.profile)

    def pacing(self):
        """The engine's loop as the page reports it, or None (no probe, or no answer yet)."""
        if not self.probe:
            return None
        self.asked += 1
        before = len([l for l in self.probe.lines() if l.startswith("pacing ")])
        try:
            self.probe.emit("main", "e2e-ping", {"do": "pacing"})
        except OSError:
            return None
        line = d.run_until(lambda: (lambda ls: ls[before] if len(ls) > before else None)(
            [l for l in self.probe.lines() if l.startswith("pacing ")]), 5.0)
        if not line or line == "pacing none":
            return None
        return json.loads(line.split(" ", 1)[1])

    def stop(self):
        leftover = [p for p in self.processes() if p != self.proc.pid]
        try:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            self.proc.kill()
        for p in leftover:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass
        self.log.close()


def measure(program, name, seconds, during=None):
    pids = program.processes()
    before = {p: cpu_ticks(p) for p in pids}
    threads_before = {p: thread_ticks(p) for p in pids}
    loop_before = program.pacing()
    start = time.monotonic()
    extra = during(seconds) if during else time.sleep(seconds)
    took = time.monotonic() - start
    loop_after = program.pacing()
    row = {"name": name, "seconds": took, "procs": [], "extra": extra}
    for p in pids:
        a, b = before[p], cpu_ticks(p)
        if a is None or b is None:
            continue
        t1 = thread_ticks(p)
        busy = sorted(((ticks - threads_before[p].get(tid, (name_, 0))[1], name_) for tid, (name_, ticks) in t1.items()),
                      reverse=True)
        row["procs"].append({"pid": p, "comm": "pimbrel" if p == program.proc.pid else comm(p),
                             "pct": 100.0 * (b - a) / TICK / took,
                             "threads": [(n, 100.0 * t / TICK / took) for t, n in busy[:3] if t > 0]})
    if loop_before and loop_after:
        row["fps"] = (loop_after["frames"] - loop_before["frames"]) / took
        row["tier"] = loop_after["tier"] + (" (hibernating)" if loop_after["hibernating"] else "")
    return row


def print_table(rows, verbose):
    names = []
    for r in rows:
        for p in r["procs"]:
            label = f"{p['comm']}[{p['pid']}]"
            if label not in names:
                names.append(label)
    width = max(24, max(len(r["name"]) for r in rows))
    head = f"{'phase':<{width}} {'secs':>5} {'frames/s':>8} {'tier':<18}" + "".join(f"{n:>24}" for n in names)
    head += f"{'all':>9}"
    print(head)
    for r in rows:
        cells = {f"{p['comm']}[{p['pid']}]": p["pct"] for p in r["procs"]}
        fps = f"{r['fps']:8.1f}" if "fps" in r else f"{'-':>8}"
        line = f"{r['name']:<{width}} {r['seconds']:5.0f} {fps} {r.get('tier', '-'):<18}"
        line += "".join(f"{(f'{cells[n]:.2f} %' if n in cells else '-'):>24}" for n in names)
        line += f"{sum(cells.values()):7.2f} %"
        if r["extra"]:
            line += f"   {r['extra']}"
        print(line, flush=True)
    if verbose:
        for r in rows:
            for p in r["procs"]:
                if p["threads"]:
                    print(f"  {r['name']}: {p['comm']}[{p['pid']}] busiest threads " +
                          ", ".join(f"{n} {pct:.2f} %" for n, pct in p["threads"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--long", action="store_true", help="also the 500 ms sleep tier and hibernation (~12 min more)")
    ap.add_argument("--no-probe", action="store_true")
    ap.add_argument("--threads", action="store_true", help="also list each process's busiest threads")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    args = ap.parse_args()
    exe = os.path.join(os.path.abspath(args.build), "bin", "pimbrel")
    extra_env = dict(e.split("=", 1) for e in args.env)
    work = tempfile.mkdtemp(prefix="pimbrel-bench-petidle-")
    desktop = d.Desktop()
    program = None
    rows = []
    try:
        desktop.start()
        program = Program(exe, work, not args.no_probe, extra_env)
        wid = d.find_window(program.proc.pid)
        if not wid:
            sys.exit("no pet window")
        if program.probe:
            if not d.run_until(program.pacing, 20.0, 0.5):
                sys.exit("the pet page did not boot")
            program.probe.emit("main", "e2e-ping", {"do": "unblock"})
            program.probe.wait_for("unblocked")
        time.sleep(5)  # start-up work settles
        g = d.geometry(wid)
        print(f"pet window {g['w']}x{g['h']} at {g['x']},{g['y']}; extra env {extra_env or 'none'}", flush=True)
        subprocess.run(["xdotool", "mousemove", "20", "20"])
        rows.append(measure(program, "idle after start-up", args.seconds))

        def typing(seconds):
            # One xdotool run: each key is a press and a release, 100 ms apart from the next.
            count = int(seconds * 10)
            keys = [KEYS[i % len(KEYS)] for i in range(count)]
            started = time.monotonic()
            subprocess.run(["xdotool", "key", "--delay", "100", *keys])
            return f"{count / (time.monotonic() - started):.1f} keys/s"
        rows.append(measure(program, "typing 10 keys/s", args.seconds, typing))
        last_key = time.monotonic()
        time.sleep(3)
        rows.append(measure(program, "awake, no input", 22))

        def asleep():
            p = program.pacing()
            return p and p["tier"] == "sleep"
        if program.probe:
            d.run_until(asleep, 60.0, 0.5)
        else:
            time.sleep(max(0.0, last_key + 40 - time.monotonic()))
        fell = time.monotonic()
        rows.append(measure(program, "asleep, 100 ms tier", 28))
        rows.append(measure(program, "asleep, 250 ms tier", args.seconds))
        if args.long:
            time.sleep(max(0.0, fell + 302 - time.monotonic()))
            rows.append(measure(program, "asleep, 500 ms tier", args.seconds))
            time.sleep(max(0.0, fell + 605 - time.monotonic()))
            rows.append(measure(program, "hibernating", args.seconds))
        print_table(rows, args.threads)
    finally:
        if program:
            program.stop()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
