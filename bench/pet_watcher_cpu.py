#!/usr/bin/env python3
"""CPU of the pet window's watcher thread, and of the whole program, on a desktop of its own
(Xvfb, openbox, xcompmgr): with the pointer still far from the pet, still over the cat, and
moving back and forth across the window. Figures come from /proc (utime + stime of the thread
"pimbrel-watcher", of the pimbrel process, and of the web engine's processes it started).
Not part of the test run.

Usage: bench/pet_watcher_cpu.py <build-dir> [seconds per phase, default 30]
"""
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


def cpu_ticks(stat_path):
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return 0


def watcher_tid(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "pimbrel-watcher":
                    return tid
        except OSError:
            pass
    return None


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(name, pid, tid, engine, seconds, during=None):
    others = [p for p in engine() if p != pid]
    t0, p0 = cpu_ticks(f"/proc/{pid}/task/{tid}/stat"), cpu_ticks(f"/proc/{pid}/stat")
    e0 = {p: cpu_ticks(f"/proc/{p}/stat") for p in others}
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if during:
            during()
        else:
            time.sleep(0.5)
    took = time.monotonic() - start
    t1, p1 = cpu_ticks(f"/proc/{pid}/task/{tid}/stat"), cpu_ticks(f"/proc/{pid}/stat")
    e1 = sum(cpu_ticks(f"/proc/{p}/stat") - e0[p] for p in others if os.path.exists(f"/proc/{p}"))
    pct = lambda ticks: 100.0 * ticks / TICK / took  # noqa: E731
    print(f"{name:<28} watcher {pct(t1 - t0):5.2f}%   pimbrel {pct(p1 - p0):6.2f}%   "
          f"web engine {pct(e1):6.2f}%   pimbrel RSS {rss_kib(pid) / 1024:6.1f} MiB   ({took:.0f} s)", flush=True)


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-bench-watch-")
    started = []
    desktop = d.Desktop()
    try:
        desktop.start()

        profile = os.path.join(work, "profile")
        os.makedirs(profile)
        env = dict(os.environ, TOVUNA_PROFILE_DIR=profile, NO_AT_BRIDGE="1")
        log = open(os.path.join(work, "pimbrel.log"), "w")
        proc = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        started.append(proc)
        wid = d.find_window(proc.pid)
        tid = d.run_until(lambda: watcher_tid(proc.pid), 10.0)
        if not wid or not tid:
            sys.exit(f"no pet window ({wid}) or no watcher thread ({tid})")
        time.sleep(5)  # the page's start-up work settles
        g = d.geometry(wid)
        def engine():
            return d.processes_with_env("TOVUNA_PROFILE_DIR", profile)

        print(f"pet window {g['w']}x{g['h']} at {g['x']},{g['y']}; {seconds:.0f} s per phase")
        subprocess.run(["xdotool", "mousemove", "40", "40"])
        measure("pointer still, far away", proc.pid, tid, engine, seconds)
        cat = (g["x"] + g["w"] - 96, g["y"] + g["h"] - 101)
        subprocess.run(["xdotool", "mousemove", *map(str, cat)])
        measure("pointer still, on the cat", proc.pid, tid, engine, seconds)

        step = [0]

        def sweep():
            # Left and right across the window's middle at about 400 px/s, 50 moves a second.
            span = g["w"] + 80
            x = g["x"] - 40 + abs((step[0] * 8) % (2 * span) - span)
            subprocess.run(["xdotool", "mousemove", str(x), str(g["y"] + g["h"] * 2 // 3)])
            step[0] += 1
            time.sleep(0.02)

        measure("pointer moving across", proc.pid, tid, engine, seconds, sweep)
    finally:
        leftover = engine() if "engine" in locals() else []
        for p in started:
            try:
                os.killpg(p.pid, 15)
                p.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired, PermissionError):
                pass
        # The engine's helpers may sit in sandboxes outside the program's process group.
        for p in leftover:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
