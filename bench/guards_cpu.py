#!/usr/bin/env python3
"""CPU of the guards in the running program, on a desktop of its own (Xvfb, openbox, xcompmgr, an
accessibility bus) with a GTK form of 1,000 widgets in front: per guard thread (privacy with its
accessibility thread, presentation, games, session, the pointer watcher that runs the full-screen
yield), per tick where the thread ticks on a clock, and the whole process. Then the same program
with the guards switched off by its settings (privacy, auto-hide and always-on-top off), for the
input-only figure beside it. Figures from /proc (utime + stime). Not part of the test run.

Usage: bench/guards_cpu.py <build-dir> [seconds per phase, default 30]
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
THREADS = {"pimbrel-privacy": 140, "zuno-atspi": None, "pimbrel-present": 1200, "pimbrel-games": 400,
           "pimbrel-session": 1000, "pimbrel-watcher": None}


def cpu_ticks(stat_path):
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0


def threads_of(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name in THREADS:
            out[name] = tid
    return out


def phase(label, pid, seconds):
    tids = threads_of(pid)
    before = {n: cpu_ticks(f"/proc/{pid}/task/{t}/stat") for n, t in tids.items()}
    p0 = cpu_ticks(f"/proc/{pid}/stat")
    start = time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - start
    p1 = cpu_ticks(f"/proc/{pid}/stat")
    print(f"{label}: pimbrel {100.0 * (p1 - p0) / TICK / took:.2f}% of one core over {took:.0f} s", flush=True)
    for name, tid in sorted(tids.items()):
        used = (cpu_ticks(f"/proc/{pid}/task/{tid}/stat") - before[name]) / TICK
        line = f"  {name:<16} {100.0 * used / took:6.3f}%"
        if THREADS[name]:
            line += f"   {1000.0 * used / (took * 1000.0 / THREADS[name]):.3f} ms per tick"
        print(line, flush=True)


def run_program(build, work, name, settings):
    profile = os.path.join(work, name)
    os.makedirs(profile)
    with open(os.path.join(profile, "settings.json"), "w") as f:
        import json
        json.dump(settings, f)
    env = dict(os.environ, TOVUNA_PROFILE_DIR=profile, NO_AT_BRIDGE="1")
    proc = subprocess.Popen([os.path.join(build, "bin", "pimbrel")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    d.find_window(proc.pid)
    time.sleep(5.0)  # start-up work settles
    return proc


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    work = tempfile.mkdtemp(prefix="pimbrel-bench-guards-")
    desktop = d.Desktop()
    started = []
    try:
        desktop.start()
        started.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        form = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "wide_form.py"), "1000"], env=env,
                                stdout=subprocess.PIPE, text=True)
        started.append(form)
        form.stdout.readline()
        base = {"clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False, "renderMode": "2d"}
        on = run_program(build, work, "guards-on", dict(base, alwaysOnTop=True, privacyPasswordGuard=True,
                                                         autoHideOnMeeting=True))
        wid = d.out("xdotool", "search", "--onlyvisible", "--pid", str(form.pid)).split()
        if wid:
            subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], capture_output=True, timeout=10)
        try:
            phase("every guard on, a 1,000-widget form in front", on.pid, seconds)
        finally:
            stop(on)
        off = run_program(build, work, "guards-off", dict(base, alwaysOnTop=False, privacyPasswordGuard=False,
                                                           autoHideOnMeeting=False))
        if wid:
            subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], capture_output=True, timeout=10)
        try:
            phase("guards switched off by the settings (input only)", off.pid, seconds)
        finally:
            stop(off)
    finally:
        for p in reversed(started):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
