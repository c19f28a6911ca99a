#!/usr/bin/env python3
"""Whole-program input figures on a private Xvfb (not part of the test run):

  1. latency from an XTest key press to the page receiving its `zuno-input` keyDown, p50/p99
     over N keys (one key in flight at a time; the page stamps arrival with its wall clock);
  2. CPU used over 30 s with the input threads running and no input: the program's own process,
     and together with the engine's page processes.

Usage: bench/input_latency.py <build-dir> [keys=1000] [idle-seconds=30]
"""
import ctypes
import json
import os
import subprocess
import sys
import time

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")
sys.path.insert(0, E2E)
import driver  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def free_display():
    n = 120
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    return f":{n}"


class XTest:
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("cannot open the display")

    def keycode(self, keysym):
        return self.x11.XKeysymToKeycode(self.dpy, keysym)

    def key(self, code, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def thread_ticks(pid):
    """{tid: (name, utime + stime)} for each thread of one process."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            found[tid] = (name, cpu_ticks_of(f"/proc/{pid}/task/{tid}/stat"))
        except OSError:
            pass
    return found


def cpu_ticks_of(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    build = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    os.environ["DISPLAY"] = free_display()
    os.environ.pop("WAYLAND_DISPLAY", None)
    xvfb = subprocess.Popen(["Xvfb", os.environ["DISPLAY"], "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = proc = probe = None
    try:
        if not driver.run_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 10):
            raise SystemExit("Xvfb did not start")
        # The window-host case file's probe: it stamps each zuno-input with the page's wall clock.
        program = driver.Program(build, "bench-input", probe_script=os.path.join(E2E, "host_probe.js"), into=[])
        proc, probe = program.proc, program.probe
        if not probe.wait_for("reply e2e-listening ", 30.0):
            raise SystemExit("the page never listened")
        xt = XTest()
        # Letters a..z (keysyms 0x61..0x7a) in turn, each pressed and released; only the press is timed.
        codes = [xt.keycode(0x61 + i) for i in range(26)]
        offsets = {"pos": 0}
        log_path = probe.log

        def new_lines():
            with open(log_path, encoding="utf-8", errors="replace") as f:
                f.seek(offsets["pos"])
                text = f.read()
            cut = text.rfind("\n") + 1
            offsets["pos"] += len(text[:cut].encode())
            return [l.split("\t", 1)[1] for l in text[:cut].splitlines() if "\t" in l]

        # Warm-up: the first keys also wake whatever sleeps in the path.
        latencies = []
        lost = 0
        new_lines()
        for i in range(keys + 20):
            code = codes[i % 26]
            sent = time.time() * 1000.0
            xt.key(code, True)
            got = None
            end = time.monotonic() + 2.0
            while got is None and time.monotonic() < end:
                for line in new_lines():
                    if line.startswith("input "):
                        _, stamp, payload = line.split(" ", 2)
                        if json.loads(payload).get("kind") == "keyDown":
                            got = float(stamp)
                if got is None:
                    time.sleep(0.0005)
            xt.key(code, False)
            if got is None:
                lost += 1
            elif i >= 20:
                latencies.append(got - sent)
            # Let the release arrive before the next press.
            time.sleep(0.003)
            new_lines()
        if latencies:
            print(f"key press -> page zuno-input: p50 {percentile(latencies, 50):.2f} ms  p99 "
                  f"{percentile(latencies, 99):.2f} ms  max {max(latencies):.2f} ms  ({len(latencies)} keys, {lost} lost)")
        else:
            print(f"key press -> page zuno-input: no key arrived ({lost} lost)")

        # Idle: no input at all for `idle` seconds after a short settle.
        time.sleep(3.0)
        own = [proc.pid]
        everyone = driver.processes_of_run(probe.folder)
        a_threads = thread_ticks(proc.pid)
        a_own, a_all, t0 = cpu_ticks(own), cpu_ticks(everyone), time.monotonic()
        time.sleep(idle)
        b_own, b_all, t1 = cpu_ticks(own), cpu_ticks(everyone), time.monotonic()
        b_threads = thread_ticks(proc.pid)
        span = t1 - t0
        print(f"idle CPU over {span:.1f} s: pimbrel {100 * (b_own - a_own) / TICKS / span:.2f} % of one core; "
              f"with its {len(everyone) - 1} page processes {100 * (b_all - a_all) / TICKS / span:.2f} %")
        busy = sorted(((b_threads[t][1] - a_threads.get(t, (None, 0))[1], b_threads[t][0]) for t in b_threads), reverse=True)
        print("  busiest threads of pimbrel: " + ", ".join(f"{name} {100 * d / TICKS / span:.2f} %" for d, name in busy[:4] if d > 0))
    finally:
        if program:
            program.__exit__(None, None, None)  # stops the program and removes its folder
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
