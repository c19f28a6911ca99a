#!/usr/bin/env python3
"""CPU of the whole program with the pet page up, on a desktop of its own (Xvfb, openbox,
xcompmgr), the way a user runs it all day: pimbrel itself and each of the web engine's processes,
from each thread's /proc/<pid>/task/<tid>/schedstat (time on a CPU in ns; a clock tick of utime +
stime is 0.017 % of a 60 s phase, too coarse for a resting cat), over these phases:

  idle after start-up   the first seconds after boot settles; the cat falls asleep on its own
                        28 s after start-up, so this spans awake idle, falling asleep and sleep
  typing 10 keys/s      xdotool presses letter keys at 10 a second (global input reaches the page)
  awake, no input       from 3 s to 25 s after the last key: the idle and ambient tiers
  asleep, 100 ms tier   the first 30 s after the cat is fully asleep
  asleep, 250 ms tier   from 30 s asleep on
  with --long also      asleep, 500 ms tier (from 300 s asleep) and hibernating (from the page's
                        hibernation, 600 s asleep or more, once the web process has been quiet
                        for 10 s, at least 15 s and at most 4 min after it)

With the probe (default; --no-probe leaves the page untouched) the page reports the engine's
loop before and after each phase, which gives frames drawn per second and the tier, and lets the
bench wait for the cat to be asleep rather than guess; it also counts what woke the page (its timer
runs, animation frames and the native side's events), printed per phase as rates beside the frames.
The probe adds no wake-up of its own: it sees the bridge through accessors, not a timer, and its
FIFO reader sleeps in poll until the bench writes.
Every process's CPU, the program's and the floors' alike, is the sum over its threads of their
schedstat time. The threads are sampled every SAMPLE_S seconds through the phase, so one that ends
inside it is counted up to its last sample; threads too short-lived to be sampled at all are seen
only in the process's own utime + stime (which keeps the time of ended threads): when that exceeds
the sampled threads' ticks by more than the ticks' rounding can explain, the excess is added in
ticks. --threads prints the busiest threads of each process from the same samples.
--env NAME=VALUE (repeatable) passes extra environment to the program, for experiments.
A desktop also has a window in front. By default a small GTK window with a text entry (the e2e
suite's login_window.py, on the accessibility bus as any GTK program is) is shown at the bottom left,
clear of the cat and the floors, and made the active window with its entry focused before the first
phase; the typing phase's keys go into that entry, as a user's would. The window is made active
again before each phase, so every phase runs with it in front. --front xterm puts an xterm there
instead (a program that is not on the accessibility bus); --front none keeps the empty desktop of
earlier runs, where no window is active.
With the probe the program starts as for a returning user (the first-run pill closed before), so
the window holds the resting cat only; --first-run keeps the pill and its room above the cat.

A desktop has a sound server. Where pulseaudio is installed the bench runs one of its own with a
single null output (PULSE_SERVER for the program and the floors), so the typing sounds play as on a
desktop; --no-sound-server, or a machine without it, leaves none, and then the engine's audio tries
every output it knows, maps the libraries of each, and plays nowhere.

The floors (bin/pimbrel_floor, bench/floor/) run beside the program on the same display through
every phase: an empty transparent page, and a canvas page redrawn --floor-fps times a second at the
pet window's size, both with the program's engine settings. Each row gives the program's CPU per
frame-per-second beside the canvas floor's, and the program's CPU and PSS as multiples of the
empty page's.

--sound-floor adds a third floor: the empty page with the typing sounds' audio (pimbrel_floor --page
sound). While the bench types it is called 10 times a second from its native side and plays a key-down
and a key-up click each time, as the pet's sound engine does, and it keeps and closes its audio graph
on the pet's timings. A second table gives, per phase, the audio threads' CPU in the program and in
the sound page (the engine's audio source and render task and the sound server client's loop), the
program's CPU per frame-per-second without its audio threads against the canvas floor's, and the
program's PSS as a multiple of the sound page's. Once the sound page's graph has closed its PSS is
what having sounded leaves in a web process; while it plays it also holds the audio nodes its page has
not collected yet. The floors' engine libraries are shared with the program's, so with a third floor
every tree's PSS is lower than in a run without it.

--soak MINUTES: the memory run instead: PSS and RSS of both trees once a minute, with a burst of
typing and one agent bubble every 5 minutes; prints the growth after the first 10 minutes per hour
(after the first third in runs shorter than 15 minutes), from the end samples and fitted through every
sample after that. Not part of the test run. To find what grows in less time: --soak-every SECONDS (the burst period),
--soak-sample SECONDS, --soak-burst keys|bubble|messages|keys+bubble (one cause at a time; messages: 150
native messages the page ignores, the cost of the message path alone) and --soak-detail (RSS/PSS/anonymous
memory and the malloc heap's RSS per process at each sample, and at the end the mappings whose RSS grew,
per process kind, and the native messages the page received per burst).

--start RUNS: the start instead: exec to the first drawn cat frame (the probe's frame count, asked
every 20 ms) against exec to the empty floor page's load, RUNS times each, on the same display.

--map-picture RUNS: the map instead: what the screen shows where the pet window maps, from before the
exec to 1.5 s after the first drawn cat frame, read every 10 ms (bench/map_poll.py), RUNS times. A read
where nearly the whole window (90 % of its pixels or more) differs from the desktop before it is a stale
picture: the cat covers far less of its window. Prints per run the stale reads and the most pixels
covered before the first cat frame.

--render 3d: the 3D cat (render mode "3d" chosen once the 2D cat is up; its time to the first 3D frame
and the web processes' RSS before it, at that frame, after the 2D engine's release 12 s on and, after the
phases, after the 3D engine's release 8 s after a switch back to 2D). Before the hat is unlocked an idle
3D cat knits instead of sleeping, so its phases are: idle after start-up (knitting from 10 s on), typing
10 keys/s, awake with no input (3 to 9 s after the last key), knitting at the 66 ms tier (the first
100 s of a session at most) and at the 100 ms tier (after 120 s), then, with knitting off in the
record, asleep at 100 and 250 ms and with --long the 500 ms tier and frozen. --render both runs the 2D
and the 3D cat one after the other and adds one table of both side by side.

Usage: bench/pet_page_desktop_cpu.py <build-dir> [--seconds 60] [--long] [--no-probe] [--env N=V] [--front gtk|xterm|none]
       [--floor-fps 4] [--threads] [--soak MINUTES [--soak-every S] [--soak-sample S]
       [--soak-burst WHAT] [--soak-detail]] [--patch JSON] [--no-sound-server] [--start RUNS] [--first-run]
       [--render 2d|3d|both]
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# An agent's hook event, as the e2e suite posts it: one bubble over the cat.
PRE_TOOL_USE = {"session_id": "bench-session", "transcript_path": "/tmp/bench.jsonl", "cwd": "/tmp",
                "permission_mode": "default", "hook_event_name": "PreToolUse", "tool_name": "Bash",
                "tool_input": {"command": "npm test", "description": "Run tests"}, "ttlMs": 12000}

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
# From the page's hibernation to the hibernating phase's start: the engine's allocator thread
# stops its 100 ms rounds 10 s after its last work, in the web process and in the program.
HIBERNATION_SETTLE_S = 15.0
# Then at most this long for a quiet stretch of the web process (its CPU under QUIET_PCT over
# QUIET_WINDOW_S, read to the nanosecond from schedstat, since a clock tick is 0.2 % of 5 s).
HIBERNATION_SETTLE_MAX_S = 240.0
QUIET_WINDOW_S = 10.0
QUIET_PCT = 0.02


def task_ns(pid):
    """CPU of every living thread of one process so far, in ns (schedstat), or 0 when it is gone."""
    return sum(ns for _, ns, _, _ in thread_sample(pid).values())


def web_process_pct(program, seconds):
    """The program's web processes' CPU over the next `seconds`, in % of a core."""
    pids = [p for p in program.processes() if comm(p).startswith("WebKitWebProces")]
    before = {p: task_ns(p) for p in pids}
    time.sleep(seconds)
    return sum(max(0, task_ns(p) - before[p]) for p in pids) / 1e9 / seconds * 100.0
KEYS = "asdfjklqweruiopzxcvnm"
AUDIO_THREADS = ("webaudioSrc:src", "webaudioSrcTask", "threaded-ml")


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


def memory_kib(pid, field):
    """Pss or Rss of one process in KiB (smaps_rollup), or 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


class SoundServer:
    """A pulseaudio of the bench's own with one null output, when the machine has pulseaudio."""

    def __init__(self, work):
        self.proc = None
        exe = shutil.which("pulseaudio")
        if not exe:
            return
        home = os.path.join(work, "pulse")
        os.makedirs(home)
        self.socket = os.path.join(home, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=home, HOME=home)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen([exe, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "-L", "module-null-sink sink_name=bench",
                                      "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        if not d.run_until(lambda: os.path.exists(self.socket) or None, 10.0, 0.1):
            self.stop()
            sys.exit("pulseaudio did not start; --no-sound-server runs without one")

    def describe(self):
        return "pulseaudio, one null output" if self.proc else "none (no pulseaudio here)"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Floor:
    """One floor window on the display: an empty page, a canvas page at a given size and rate, or the sound page."""

    def __init__(self, build, tag, page, size, at, fps, keys=0):
        exe = os.path.join(build, "bin", "pimbrel_floor")
        if not os.access(exe, os.X_OK):
            sys.exit(f"no {exe}: build the pimbrel_floor target (bench/floor/)")
        self.tag = tag
        self.page = page
        self.fps = fps
        env = dict(os.environ, PIMBREL_BENCH_FLOOR=tag, NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen([exe, "--page", page, "--fps", str(fps), "--keys", str(keys),
                                      "--size", f"{size[0]}x{size[1]}", "--at", f"{at[0]},{at[1]}"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        self.loaded_ms = None
        self.said = []  # what it printed after its load ("sound running", ...)

    def wait_loaded(self, limit=20.0):
        line = self.proc.stdout.readline()
        if line.startswith("loaded "):
            self.loaded_ms = float(line.split()[1])
            threading.Thread(target=lambda: self.said.extend(ln.strip() for ln in self.proc.stdout), daemon=True).start()
        return self.loaded_ms

    def keys(self, on):
        """The sound floor's clicks: on while the bench types."""
        os.kill(self.proc.pid, signal.SIGUSR1 if on else signal.SIGUSR2)

    def processes(self):
        return d.processes_with_env("PIMBREL_BENCH_FLOOR", self.tag)

    def stop(self):
        left = [p for p in self.processes() if p != self.proc.pid]
        try:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            self.proc.kill()
        for p in left:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass


def tree_pss_mib(pids):
    return sum(memory_kib(p, "Pss") for p in pids) / 1024.0


class Program:
    def __init__(self, exe, work, probe, extra_env, wear=None, first_run=False):
        self.profile = os.path.join(work, "profile")
        os.makedirs(self.profile)
        if wear:
            # What the cat wears from the start: the wardrobe record with only its active set.
            with open(os.path.join(self.profile, "wardrobe.json"), "w") as f:
                json.dump({"activeAccessories": wear}, f)
        env = dict(os.environ, TOVUNA_PROFILE_DIR=self.profile, NO_AT_BRIDGE="1",
                   XDG_DATA_HOME=os.path.join(work, "data-home"), **extra_env)
        self.probe = None
        if probe:
            folder = os.path.join(work, "probe")
            os.makedirs(folder)
            self.probe = d.Probe(folder)
            if not first_run:
                # A returning user's cat: the first-run pill was closed before (its room above the
                # cat would be measured in every phase). The probe runs before the page.
                script = os.path.join(folder, "probe.js")
                with open(script) as f:
                    body = f.read()
                with open(script, "w") as f:
                    f.write("try { localStorage.setItem('tovuna_onboard_v1', 'done'); } catch (e) { /* no storage */ }\n" + body)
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

    def census(self):
        """What the page holds (the probe's census), or None."""
        if not self.probe:
            return None
        before = len([l for l in self.probe.lines() if l.startswith("census ")])
        try:
            self.probe.emit("main", "e2e-ping", {"do": "census"})
        except OSError:
            return None
        line = d.run_until(lambda: (lambda ls: ls[before] if len(ls) > before else None)(
            [l for l in self.probe.lines() if l.startswith("census ")]), 5.0)
        return line.split(" ", 1)[1] if line else None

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


def thread_sample(pid):
    """{tid: (name, schedstat ns, utime + stime ticks, times put on a CPU)} of one process's living threads."""
    found = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns, _, runs = (int(v) for v in f.read().split()[:3])
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[tid] = (name, ns, int(fields[11]) + int(fields[12]), runs)
        except (OSError, IndexError, ValueError):
            pass
    return found


# How often the threads are sampled inside a phase: a thread that ends is counted to its last one.
SAMPLE_S = 1.0


class PhaseCpu:
    """CPU of a set of processes over one phase, thread by thread from schedstat.

    start() takes the first sample, sample() (from a timer thread, every SAMPLE_S) the ones
    between, finish() the last. Per thread: its last sample's ns minus its first (0 for a thread
    born inside the phase). A thread that ended keeps its last sample. The process's own utime +
    stime delta minus the sampled threads' tick deltas is the work of threads that lived and
    ended between two samples; it is added (in ticks) only beyond the rounding of the threads'
    ticks (each thread's utime and stime are each cut to a whole tick: up to 2 per thread)."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.first = {}
        self.last = {}
        self.proc_ticks = {}
        self.lock = __import__("threading").Lock()

    def start(self):
        for p in self.pids:
            self.first[p] = thread_sample(p)
            self.last[p] = dict(self.first[p])
            self.proc_ticks[p] = [cpu_ticks(p), None]

    def sample(self):
        for p in self.pids:
            now = thread_sample(p)
            with self.lock:
                self.last[p].update(now)

    def finish(self):
        self.sample()
        for p in self.pids:
            self.proc_ticks[p][1] = cpu_ticks(p)

    def threads(self, pid):
        """{tid: (name, ns, runs)} of the phase."""
        first, last = self.first.get(pid, {}), self.last.get(pid, {})
        out = {}
        for tid, (name, ns, _, runs) in last.items():
            f = first.get(tid, (name, 0, 0, 0))
            out[tid] = (name, ns - f[1], runs - f[3])
        return out

    def ns(self, pid):
        """The process's CPU over the phase in ns, None when it was gone at the start."""
        a, b = self.proc_ticks.get(pid, (None, None))
        if a is None:
            return None
        total = sum(max(0, v) for _, v, _ in self.threads(pid).values())
        if b is not None:
            first, last = self.first[pid], self.last[pid]
            seen = sum(t - first.get(tid, (n, 0, 0, 0))[2] for tid, (n, _, t, _) in last.items())
            unseen = (b - a) - seen
            if unseen > 2 * len(last) + 2:
                total += unseen * 1e9 / TICK
        return total

    def pct(self, pid, took):
        v = self.ns(pid)
        return None if v is None else 100.0 * v / 1e9 / took

    def busiest(self, pid, took, top=12):
        """The busiest threads of one process over the phase, as (name, % of a core, wake-ups a
        second); threads of one name summed."""
        per = {}
        for name, ns, runs in self.threads(pid).values():
            a = per.setdefault(name, [0, 0])
            a[0] += ns
            a[1] += runs
        busy = sorted(((ns, runs, name) for name, (ns, runs) in per.items()), reverse=True)
        return [(n, 100.0 * ns / 1e9 / took, runs / took) for ns, runs, n in busy[:top] if ns > 0]


def sampled(phase, seconds, during):
    """Runs `during(seconds)` (or sleeps) while a timer thread samples `phase`; returns its result."""
    import threading
    stop = threading.Event()

    def run():
        while not stop.wait(SAMPLE_S):
            phase.sample()
    t = threading.Thread(target=run, daemon=True)
    t.start()
    try:
        return during(seconds) if during else time.sleep(seconds)
    finally:
        stop.set()
        t.join()


def measure(program, name, seconds, during=None, floors=()):
    pids = program.processes()
    floor_pids = {f.page: f.processes() for f in floors}
    phase = PhaseCpu(pids + [p for ps in floor_pids.values() for p in ps])
    loop_before = program.pacing()
    phase.start()
    start = time.monotonic()
    extra = sampled(phase, seconds, during)
    took = time.monotonic() - start
    phase.finish()
    loop_after = program.pacing()
    row = {"name": name, "seconds": took, "procs": [], "extra": extra}
    for p in pids:
        pct = phase.pct(p, took)
        if pct is None:
            continue
        row["procs"].append({"pid": p, "comm": "pimbrel" if p == program.proc.pid else comm(p),
                             "pct": pct, "threads": phase.busiest(p, took)})
    if loop_before and loop_after:
        row["fps"] = (loop_after["frames"] - loop_before["frames"]) / took
        # The 3D loop skips frames that would repeat its picture: those it drew.
        if "paints" in loop_before and "paints" in loop_after:
            row["drawn"] = (loop_after["paints"] - loop_before["paints"]) / took
        row["tier"] = loop_after["tier"] + (" (hibernating)" if loop_after["hibernating"] else "")
        wb, wa = loop_before.get("wakes"), loop_after.get("wakes")
        if wb and wa:
            events = {n: (c - wb["events"].get(n, 0)) / took for n, c in wa["events"].items()}
            row["wakes"] = {"timers": (wa["timers"] - wb["timers"]) / took, "frames": (wa["frames"] - wb["frames"]) / took,
                            "events": {n: r for n, r in sorted(events.items(), key=lambda e: -e[1]) if r > 0}}
    row["pss"] = tree_pss_mib(pids)
    row["floors"] = {f.page: {"pct": sum(phase.pct(p, took) or 0.0 for p in floor_pids[f.page]), "fps": f.fps,
                              "pss": tree_pss_mib(f.processes()),
                              "threads": [(comm(p), phase.busiest(p, took)) for p in floor_pids[f.page]]}
                     for f in floors}
    return row


def fmt(v, w, f="{:.2f}"):
    """A table cell: the figure right-aligned in w, or "-" where there is none."""
    return (f.format(v) if v is not None else "-").rjust(w)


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
        if "drawn" in r:
            fps += f" ({r['drawn']:.1f} drawn)"
        line = f"{r['name']:<{width}} {r['seconds']:5.0f} {fps} {r.get('tier', '-'):<18}"
        line += "".join(f"{(f'{cells[n]:.2f} %' if n in cells else '-'):>24}" for n in names)
        line += f"{sum(cells.values()):7.2f} %"
        if r["extra"]:
            line += f"   {r['extra']}"
        print(line, flush=True)
    if rows and rows[0].get("floors"):
        print()
        print(f"{'phase':<{width}} {'program':>9} {'per fps':>9} {'window':>9} | {'empty page':>10} {'canvas':>9}"
              f" {'per fps':>9} | {'x empty':>8} {'x canvas/fps':>12} | {'PSS MiB':>8} {'floor':>7} {'x':>5}")
        for r in rows:
            total = sum(p["pct"] for p in r["procs"])
            empty = r["floors"].get("empty", {}); canvas = r["floors"].get("canvas", {})
            per = total / r["fps"] if r.get("fps") else None
            cper = canvas["pct"] / canvas["fps"] if canvas.get("fps") else None
            x_empty = total / empty["pct"] if empty.get("pct") else None
            x_canvas = per / cper if per is not None and cper else None
            print(f"{r['name']:<{width}} {fmt(total, 8)}% {fmt(per, 8)}% {r.get('window', '-'):>9} | "
                  f"{fmt(empty.get('pct'), 9)}% {fmt(canvas.get('pct'), 8)}% {fmt(cper, 8)}% | "
                  f"{fmt(x_empty, 7, '{:.1f}')}x {fmt(x_canvas, 11)}x | {fmt(r.get('pss'), 8, '{:.0f}')} "
                  f"{fmt(empty.get('pss'), 7, '{:.0f}')} {fmt(r['pss'] / empty['pss'] if empty.get('pss') else None, 5)}",
                  flush=True)
    if rows and rows[0].get("floors", {}).get("sound"):
        # The audio threads of a web process: the engine's audio source and its render task, and
        # the sound server client's loop.
        def audio(threads):
            return sum(pct for n, pct, _ in threads if n in AUDIO_THREADS)
        print()
        print("with the sound floor (the empty page playing the same clicks while the bench types):")
        print(f"{'phase':<{width}} {'audio threads':>13} {'sound page':>10} | {'per fps, audio aside':>20} {'x canvas/fps':>12} | "
              f"{'PSS sound page':>14} {'x':>5}")
        for r in rows:
            total = sum(p["pct"] for p in r["procs"])
            canvas = r["floors"]["canvas"]; sound = r["floors"]["sound"]
            ours = sum(audio(p["threads"]) for p in r["procs"])
            theirs = sum(audio(t) for _, t in sound["threads"])
            per = (total - ours) / r["fps"] if r.get("fps") else None
            cper = canvas["pct"] / canvas["fps"] if canvas.get("fps") else None
            print(f"{r['name']:<{width}} {fmt(ours, 12)}% {fmt(theirs, 9)}% | {fmt(per, 19)}% "
                  f"{fmt(per / cper if per is not None and cper else None, 11)}x | {fmt(sound.get('pss'), 14, '{:.0f}')} "
                  f"{fmt(r['pss'] / sound['pss'] if sound.get('pss') else None, 5)}", flush=True)
    if verbose:
        # Per phase and process, its busiest threads from the same schedstat samples as the
        # totals above; the floors' beside them (one frame's work, thread by thread).
        for r in rows:
            print()
            print(f"{r['name']}: busiest threads{'':<18}{'cpu %':>9}{'wake-ups/s':>12}")
            groups = [(f"{p['comm']}[{p['pid']}]", p["threads"]) for p in r["procs"]]
            for page in ("empty", "canvas", "sound"):
                groups += [(f"{page} floor {c}", t) for c, t in r["floors"].get(page, {}).get("threads", [])]
            for label, threads in groups:
                for n, pct, wakes in threads:
                    print(f"  {label:<24} {n:<18}{pct:>9.3f}{wakes:>12.2f}")
    if any("wakes" in r for r in rows):
        # A resting page should wake only for its frames: one timer and one animation frame each.
        print()
        print("what woke the page, per second: timer runs, animation frames, native events")
        for r in rows:
            w = r.get("wakes")
            if not w:
                continue
            events = ", ".join(f"{n} {v:.2f}" for n, v in w["events"].items()) or "none"
            print(f"  {r['name']:<{width}} drawn {r['fps']:5.2f}  timers {w['timers']:6.2f}  frames {w['frames']:6.2f}"
                  f"  events: {events}")


def mappings_kib(pid):
    """Rss and Pss of one process per mapping name (smaps): libraries by path, anonymous memory
    as "[anon]", the heap as "[heap]"; {} when the process is gone."""
    found = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if "-" in head[0] and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else "[anon]"
                    if name.startswith("/memfd:"):
                        name = "/memfd:" + name[7:].split(" ")[0]
                    found.setdefault(name, [0, 0])
                elif head[0] == "Rss:" and name:
                    found[name][0] += int(head[1])
                elif head[0] == "Pss:" and name:
                    found[name][1] += int(head[1])
    except (OSError, ValueError, IndexError):
        return {}
    return found


def tree_mappings(program):
    """Mappings summed per process kind (pimbrel, WebKitWebProcess, WebKitNetworkProcess)."""
    by_kind = {}
    for p in program.processes():
        kind = "main" if p == program.proc.pid else comm(p)
        into = by_kind.setdefault(kind, {})
        for name, (rss, pss) in mappings_kib(p).items():
            cell = into.setdefault(name, [0, 0])
            cell[0] += rss
            cell[1] += pss
    return by_kind


def pss_kinds(mappings):
    """One process's PSS (KiB) per kind of mapping: anonymous memory, the malloc heap, the main
    stack, the engine's shared memory files, and each library or other file by its name."""
    kinds = {}
    for name, (_, pss) in mappings.items():
        key = name if name.startswith("[") else "memfd" if name.startswith("/memfd:") else os.path.basename(name)
        kinds[key] = kinds.get(key, 0) + pss
    return kinds


def print_pss_detail(name, program, floor, limit=10):
    """Per process kind, the program's PSS against the empty floor's and the mapping kinds that
    make the difference, largest first."""
    ours, theirs = tree_mappings(program), tree_mappings(floor)
    print(f"PSS by mapping after \"{name}\" (MiB, program/empty floor; after each process's PSS its anonymous "
          "memory, which is its own: a library's pages are shared with every process that maps them, so their "
          "PSS moves with what else runs on the machine):")
    for label, tree in (("program", program), ("floor", floor)):
        print(f"  {label} processes: " + ", ".join(
            f"{comm(p)}[{p}] {memory_kib(p, 'Pss') / 1024:.1f}/{memory_kib(p, 'Anonymous') / 1024:.1f}"
            for p in tree.processes()))
    for kind in sorted(set(ours) | set(theirs)):
        a, b = pss_kinds(ours.get(kind, {})), pss_kinds(theirs.get(kind, {}))
        diff = sorted(((a.get(n, 0) - b.get(n, 0), n) for n in set(a) | set(b)), key=lambda e: -abs(e[0]))
        print(f"  {kind}: {sum(a.values()) / 1024:.1f} vs {sum(b.values()) / 1024:.1f}; " +
              ", ".join(f"{n} {a.get(n, 0) / 1024:.1f}/{b.get(n, 0) / 1024:.1f}" for g, n in diff[:limit] if abs(g) >= 64),
              flush=True)


def print_mapping_growth(first, last, limit=12):
    """The mappings whose Rss grew most between two tree_mappings snapshots."""
    print("growth per mapping (Rss KiB, first -> last sample):")
    for kind in sorted(set(first) | set(last)):
        a, b = first.get(kind, {}), last.get(kind, {})
        grew = sorted(((b.get(n, [0, 0])[0] - a.get(n, [0, 0])[0], n) for n in set(a) | set(b)), reverse=True)
        total = sum(v[0] for v in b.values()) - sum(v[0] for v in a.values())
        print(f"  {kind}: {total:+d} KiB in all; " +
              ", ".join(f"{n} {g:+d}" for g, n in grew[:limit] if g))


# Messages of a "messages" burst: about what 50 typed keys and the page's calls bring the page.
BURST_MESSAGES = 150


def burst(build, env, what, program=None):
    """One burst of the soak: 50 keys typed, one agent bubble, and/or (with the probe) BURST_MESSAGES
    native messages to the page that the page ignores (what each message costs the web process,
    apart from what the page does with it)."""
    if "keys" in what:
        subprocess.run(["xdotool", "key", "--delay", "100", *[KEYS[i % len(KEYS)] for i in range(50)]])
    if "bubble" in what:
        subprocess.run([os.path.join(build, "bin", "pimbrel"), "--hook", "--source", "claude"],
                       input=json.dumps(PRE_TOOL_USE), capture_output=True, text=True, timeout=10, env=env)
    if "messages" in what and program and program.probe:
        for i in range(BURST_MESSAGES):
            # Each a different text, as native messages are (their ids and payloads differ).
            program.probe.emit("main", "e2e-ping", {"do": "none", "n": i, "at": time.monotonic()})
            if i % 25 == 24:
                time.sleep(0.05)


def messages_to_page(program):
    """Native messages the pet page has received since it loaded (the probe's count, without the
    bench's own), or None without the probe."""
    p = program.pacing()
    return sum((p or {}).get("wakes", {}).get("events", {}).values()) if p else None


def soak(program, floors, minutes, build, env, every=300, sample=60, what=("keys", "bubble"), per_process=False):
    """Memory of both trees every `sample` seconds; a burst of typing and one agent bubble every
    `every` seconds (the first after one period). Growth is reported after the first 10 minutes
    (or after the first third of a shorter run)."""
    rows = []
    start = time.monotonic()
    samples = int(minutes * 60 // sample)
    next_burst = every
    first_maps = tree_mappings(program)
    messages_before = None
    if per_process:
        print(f"page census at the start: {program.census()}", flush=True)
        messages_before = messages_to_page(program)
    settle = 10.0 if minutes >= 15 else minutes / 3
    for i in range(samples + 1):
        at = i * sample
        while next_burst <= at:
            burst(build, env, what, program)
            next_burst += every
        pids = program.processes()
        fp = [p for f in floors for p in f.processes()]
        row = (at / 60, sum(memory_kib(p, "Pss") for p in pids) / 1024, sum(memory_kib(p, "Rss") for p in pids) / 1024,
               sum(memory_kib(p, "Pss") for p in fp) / 1024, sum(memory_kib(p, "Anonymous") for p in pids) / 1024)
        rows.append(row)
        line = (f"minute {row[0]:6.2f}: program PSS {row[1]:7.1f} MiB, RSS {row[2]:7.1f} MiB, anonymous {row[4]:6.1f} MiB; "
                f"floor PSS {row[3]:7.1f} MiB")
        if per_process:
            # Anonymous memory is what a leak grows; RSS and PSS also move when a loaded machine
            # evicts the libraries' file pages.
            # The malloc heap apart: text drawn under a new transform per key once grew it alone.
            line += "  | RSS/PSS/anon/[heap]:" + "".join(
                f" {'pimbrel' if p == program.proc.pid else comm(p)} {memory_kib(p, 'Rss') / 1024:.1f}/"
                f"{memory_kib(p, 'Pss') / 1024:.1f}/{memory_kib(p, 'Anonymous') / 1024:.1f}/"
                f"{mappings_kib(p).get('[heap]', [0, 0])[0] / 1024:.1f}"
                for p in sorted(pids))
        print(line, flush=True)
        if i < samples:
            time.sleep(max(0.0, start + sample * (i + 1) - time.monotonic()))
    after = [r for r in rows if r[0] >= settle]
    if len(after) >= 2 and after[-1][0] > after[0][0]:
        hours = (after[-1][0] - after[0][0]) / 60
        print(f"growth after minute {settle:g}: PSS {(after[-1][1] - after[0][1]) / hours:+.1f} MiB/h, "
              f"RSS {(after[-1][2] - after[0][2]) / hours:+.1f} MiB/h, anonymous {(after[-1][4] - after[0][4]) / hours:+.1f} MiB/h "
              f"(floor PSS {(after[-1][3] - after[0][3]) / hours:+.1f} MiB/h)")
    else:
        print("growth: the run is too short to measure any")
    if len(after) >= 3:
        # The two end samples alone swing by a few MiB with the collector's timing; a line
        # through every sample after the settling time says more about a slow leak.
        xs = [r[0] / 60 for r in after]

        def slope(ys):
            mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
            return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        print(f"fitted growth after minute {settle:g} ({len(after)} samples): PSS {slope([r[1] for r in after]):+.1f} MiB/h, "
              f"RSS {slope([r[2] for r in after]):+.1f} MiB/h, anonymous {slope([r[4] for r in after]):+.1f} MiB/h "
              f"(floor PSS {slope([r[3] for r in after]):+.1f} MiB/h); anonymous per burst "
              f"{slope([r[4] for r in after]) * 1024 * every / 3600:+.0f} KiB")
    bursts = int(minutes * 60 // every)
    if bursts and len(after) >= 2:
        per = (after[-1][4] - after[0][4]) * 1024 / max(1, bursts * (after[-1][0] - after[0][0]) / minutes)
        print(f"anonymous memory per burst after the settling time: {per:+.0f} KiB ({bursts} bursts of {'+'.join(what)} in all)")
    if per_process:
        print(f"page census at the end: {program.census()}", flush=True)
        messages_after = messages_to_page(program)
        if messages_before is not None and messages_after is not None:
            # Each native message is a script the web process runs; counted to weigh that path.
            print(f"native messages to the pet page during the soak: {messages_after - messages_before} "
                  f"({(messages_after - messages_before) / max(1, bursts):.0f} per burst; the bench's own left out)", flush=True)
        print_mapping_growth(first_maps, tree_mappings(program))


def start_times(build, exe, runs, extra_env):
    """exec -> first drawn cat frame of the program, and exec -> loaded of the empty floor page (ms)."""
    program_ms, floor_ms = [], []
    for i in range(runs):
        work = tempfile.mkdtemp(prefix="pimbrel-bench-start-")
        t0 = time.monotonic()
        program = Program(exe, work, True, extra_env)
        try:
            def drawn():
                try:
                    program.probe.emit("main", "e2e-ping", {"do": "pacing"})
                except OSError:
                    return None
                lines = [l for l in program.probe.lines() if l.startswith("pacing {")]
                return any(json.loads(l.split(" ", 1)[1]).get("frames", 0) >= 1 for l in lines) or None
            if d.run_until(drawn, 30.0, 0.02):
                program_ms.append(1000 * (time.monotonic() - t0))
        finally:
            program.stop()
            shutil.rmtree(work, ignore_errors=True)
        t0 = time.monotonic()
        floor = Floor(build, f"start-{os.getpid()}-{i}", "empty", (420, 440), (0, 0), 0)
        try:
            if floor.wait_loaded() is not None:
                floor_ms.append(1000 * (time.monotonic() - t0))
        finally:
            floor.stop()
        time.sleep(1.0)
    med = lambda v: sorted(v)[len(v) // 2] if v else None
    p, f = med(program_ms), med(floor_ms)
    print(f"exec -> first drawn cat frame: median {p:.0f} ms of {len(program_ms)} runs" if p else "no cat frame seen")
    print(f"exec -> empty floor page loaded: median {f:.0f} ms of {len(floor_ms)} runs" if f else "the floor never loaded")
    if p and f:
        print(f"ratio {p / f:.2f}x (goal: at most 2x)")


def map_pictures(exe, runs, extra_env, first_run):
    """The stale pictures at map over `runs` starts (see --map-picture)."""
    poller = os.path.join(HERE, "map_poll.py")
    # A first start tells where the pet window maps; it maps there each time.
    work = tempfile.mkdtemp(prefix="pimbrel-bench-map-")
    program = Program(exe, work, False, extra_env)
    try:
        wid = d.find_window(program.proc.pid)
        g = d.geometry(wid) if wid else None
    finally:
        program.stop()
        shutil.rmtree(work, ignore_errors=True)
    if not g:
        sys.exit("no pet window")
    area = g["w"] * g["h"]
    print(f"pet window {g['w']}x{g['h']} at {g['x']},{g['y']}: {area} pixels", flush=True)
    stale_runs = 0
    for i in range(runs):
        time.sleep(1.0)
        poll = subprocess.Popen(["/usr/bin/python3", poller, str(g["x"]), str(g["y"]), str(g["w"]), str(g["h"])],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if poll.stdout.readline().strip() != "ready":
            sys.exit("map_poll.py did not start")
        work = tempfile.mkdtemp(prefix="pimbrel-bench-map-")
        t0 = time.monotonic()
        program = Program(exe, work, True, extra_env, first_run=first_run)
        first_frame = None
        try:
            def drawn():
                try:
                    program.probe.emit("main", "e2e-ping", {"do": "pacing"})
                except OSError:
                    return None
                lines = [l for l in program.probe.lines() if l.startswith("pacing {")]
                return any(json.loads(l.split(" ", 1)[1]).get("frames", 0) >= 1 for l in lines) or None
            if d.run_until(drawn, 30.0, 0.02):
                first_frame = 1000 * (time.monotonic() - t0)
            time.sleep(1.5)
        finally:
            poll.stdin.close()
            reads = [tuple(int(v) for v in line.split()) for line in poll.stdout if line.strip()]
            poll.wait(10)
            program.stop()
            shutil.rmtree(work, ignore_errors=True)
        stale = [(t, n) for t, n in reads if n >= 0.9 * area]
        settled = reads[-1][1] if reads else 0
        before = [n for t, n in reads if first_frame is None or t < first_frame]
        stale_runs += bool(stale)
        print(f"run {i + 1}: {len(reads)} reads, first cat frame {first_frame or 0:.0f} ms, stale reads {len(stale)}"
              f"{' at ' + ', '.join(f'{t} ms ({n} px)' for t, n in stale[:4]) if stale else ''}; "
              f"most pixels covered before the first frame {max(before, default=0)}, at the end {settled}", flush=True)
    print(f"stale picture at map in {stale_runs} of {runs} starts")


def typing_for(sound_floor):
    """The typing phase's work: xdotool presses letter keys at 10 a second for `seconds`."""
    def typing(seconds):
        # One xdotool run: each key is a press and a release, 100 ms apart from the next.
        count = int(seconds * 10)
        keys = [KEYS[i % len(KEYS)] for i in range(count)]
        started = time.monotonic()
        if sound_floor:
            sound_floor.keys(True)
        subprocess.run(["xdotool", "key", "--delay", "100", *keys])
        if sound_floor:
            sound_floor.keys(False)
            if "sound running" not in sound_floor.said:
                print(f"the sound floor's audio did not run: it said {sound_floor.said or 'nothing'}", flush=True)
        return f"{count / (time.monotonic() - started):.1f} keys/s"
    return typing


def asleep(program):
    p = program.pacing()
    return bool(p) and (p["tier"] == "sleep" or p["tier"].startswith("asleep"))


def sleep_phases(program, args, ph, rows, fell):
    """From a cat that just fell asleep: the 100 and 250 ms tiers, with --long the 500 ms tier and
    hibernation."""
    rows.append(ph("asleep, 100 ms tier", 28))
    rows.append(ph("asleep, 250 ms tier", args.seconds))
    if not args.long:
        return
    time.sleep(max(0.0, fell + 302 - time.monotonic()))
    rows.append(ph("asleep, 500 ms tier", args.seconds))
    # Hibernation is measured once the page says it has hibernated and the engine has
    # settled after it: its allocator keeps waking ten times a second for its first 10 s
    # without work, which is the fall into hibernation, not the hibernating cat.
    time.sleep(max(0.0, fell + 600 - time.monotonic()))
    if program.probe:
        d.run_until(lambda: (program.pacing() or {}).get("hibernating"), 120.0, 5.0)
    else:
        time.sleep(max(0.0, fell + 605 - time.monotonic()))
    hibernated = time.monotonic()
    time.sleep(HIBERNATION_SETTLE_S)
    # The engine may go on collecting and sweeping its heap for minutes after the page's
    # caches were dropped: the phase starts once the web process has had a quiet stretch.
    quiet = None
    while time.monotonic() - hibernated < HIBERNATION_SETTLE_MAX_S:
        quiet = web_process_pct(program, QUIET_WINDOW_S)
        if quiet < QUIET_PCT:
            break
    print(f"hibernating {hibernated - fell:.0f} s after falling asleep; measuring from "
          f"{time.monotonic() - fell:.0f} s (web process {quiet:.3f} % over the last {QUIET_WINDOW_S:g} s)",
          flush=True)
    rows.append(ph("hibernating", args.seconds))


def phases_2d(program, args, ph, sound_floor):
    rows = [ph("idle after start-up", args.seconds)]
    rows.append(ph("typing 10 keys/s", args.seconds, typing_for(sound_floor)))
    last_key = time.monotonic()
    time.sleep(3)
    rows.append(ph("awake, no input", 22))
    if program.probe:
        d.run_until(lambda: asleep(program), 60.0, 0.5)
    else:
        time.sleep(max(0.0, last_key + 40 - time.monotonic()))
    sleep_phases(program, args, ph, rows, time.monotonic())
    return rows


def ask(program, action, prefix, limit=10.0, payload=None):
    """One probe action and the first new page.log line starting with `prefix` (None without)."""
    before = len([l for l in program.probe.lines() if l.startswith(prefix)])
    program.probe.emit("main", "e2e-ping", dict(payload or {}, do=action))
    return d.run_until(lambda: (lambda ls: ls[before] if len(ls) > before else None)(
        [l for l in program.probe.lines() if l.startswith(prefix)]), limit)


def set_render_mode(program, mode):
    """The whole settings record with another render mode, through update_settings."""
    tag = f"mode-{mode}-{time.monotonic_ns()}"
    program.probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"{tag}-get", "cmd": "get_settings"})
    current = json.loads(program.probe.wait_for(f"reply e2e-{tag}-get").split(" ", 2)[2])
    program.probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"{tag}-set", "cmd": "update_settings",
                                            "args": {"patch": dict(current, renderMode=mode)}})
    return program.probe.wait_for(f"reply e2e-{tag}-set")


def web_rss_mib(program):
    """RSS of the program's web processes, in MiB."""
    return sum(memory_kib(p, "Rss") for p in program.processes() if comm(p).startswith("WebKitWebProces")) / 1024


def choose_3d(program):
    """Render mode "3d" chosen on a booted 2D cat: the time to the first 3D frame, and the web
    processes' RSS before, at that frame and after the 2D engine's release (12 s)."""
    rss = {"2D only": web_rss_mib(program)}
    ask(program, "time3d", "time3d armed")
    set_render_mode(program, "3d")
    line = d.run_until(lambda: next((l for l in program.probe.lines() if l.startswith("time3d ") and l != "time3d armed"), None), 40.0)
    rss["first 3D frame"] = web_rss_mib(program)
    time.sleep(13.0)
    rss["2D released (12 s)"] = web_rss_mib(program)
    return (float(line.split()[1]) if line else None), rss


def phases_3d(program, args, ph, sound_floor):
    """The 3D cat's day: before the hat is unlocked an idle 3D cat knits instead of sleeping (from
    10 s without input), so the knitting tiers have phases of their own and the sleep phases run
    with knitting off in the record."""
    def tier():
        return (program.pacing() or {}).get("tier", "")
    rows = [ph("idle after start-up", args.seconds)]
    rows.append(ph("typing 10 keys/s", args.seconds, typing_for(sound_floor)))
    time.sleep(3)
    rows.append(ph("awake, no input", 6))
    d.run_until(lambda: tier() == "knit", 30.0, 0.5)
    knit_from = time.monotonic()
    rows.append(ph("knitting, 66 ms tier", min(args.seconds, 100.0)))
    time.sleep(max(0.0, knit_from + 122 - time.monotonic()))
    d.run_until(lambda: tier() == "knit-long", 30.0, 0.5)
    rows.append(ph("knitting, 100 ms tier", args.seconds))
    ask(program, "knitting", "knitting ", payload={"enabled": False})
    d.run_until(lambda: asleep(program), 90.0, 0.5)
    sleep_phases(program, args, ph, rows, time.monotonic())
    return rows


def process_label(rows):
    """Per row, {label: % of a core}: processes by name, "#2" on the second of one name."""
    out = []
    for r in rows:
        seen = {}
        cells = {}
        for p in sorted(r["procs"], key=lambda p: p["pid"]):
            seen[p["comm"]] = seen.get(p["comm"], 0) + 1
            cells[p["comm"] + ("" if seen[p["comm"]] == 1 else f" #{seen[p['comm']]}")] = p["pct"]
        out.append(cells)
    return out


def print_side_by_side(runs):
    """One table: per phase, each run's CPU per process, all, frames per second and tier."""
    names = []
    for rows in sorted(runs.values(), key=len, reverse=True):  # the run with the most phases gives the order
        for r in rows:
            if r["name"] not in names:
                names.append(r["name"])
    labels = []
    for rows in runs.values():
        for cells in process_label(rows):
            labels += [k for k in cells if k not in labels]
    width = max(24, max(len(n) for n in names))
    head = f"{'phase':<{width}}"
    for run in runs:
        head += " | " + "".join(f"{(run + ' ' + k)[:18]:>19}" for k in labels) + f"{run + ' all':>10}{'fps':>7}{'drawn':>7} {'tier':<12}"
    print(head)
    for n in names:
        line = f"{n:<{width}}"
        for rows in runs.values():
            at = [(r, c) for r, c in zip(rows, process_label(rows)) if r["name"] == n]
            if not at:
                line += " | " + "".join(f"{'-':>19}" for _ in labels) + f"{'-':>10}{'-':>7}{'-':>7} {'-':<12}"
                continue
            r, cells = at[0]
            line += " | " + "".join(fmt(cells.get(k), 17) + " %" for k in labels)
            line += fmt(sum(cells.values()), 8) + " %" + fmt(r.get("fps"), 7, "{:.1f}") + fmt(r.get("drawn"), 7, "{:.1f}") + f" {r.get('tier', '-'):<12}"
        print(line, flush=True)


def one_run(render, args, build, exe, work, extra_env, sound):
    """One program's phases in the render mode; its rows (None for a run that did not measure
    phases: the soak)."""
    program = None
    floors = []
    front = None
    try:
        program = Program(exe, work, not args.no_probe, extra_env, json.loads(args.wear) if args.wear else None,
                          args.first_run)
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
        window = f"{g['w']}x{g['h']}"
        print(f"pet window {window} at {g['x']},{g['y']}; extra env {extra_env or 'none'}; wearing {args.wear or 'nothing'}; "
              f"sound server {sound.describe() if sound else 'none (--no-sound-server)'}", flush=True)
        # The floors sit at the top left, clear of the cat in the bottom-right corner.
        floors = [Floor(build, f"empty-{os.getpid()}", "empty", (420, 440), (0, 0), 0),
                  Floor(build, f"canvas-{os.getpid()}", "canvas", (g["w"], g["h"]), (440, 0), args.floor_fps)]
        if args.sound_floor:
            floors.append(Floor(build, f"sound-{os.getpid()}", "sound", (g["w"], g["h"]), (440, 460), 0, keys=10))
        sound_floor = next((f for f in floors if f.page == "sound"), None)
        for f in floors:
            if f.wait_loaded() is None:
                sys.exit(f"the {f.page} floor did not load")
        if args.front != "none":
            front = d.FrontWindow(args.front)
            front.activate()
        print(f"in front: {front.describe() if front else 'nothing (the empty desktop)'}", flush=True)
        time.sleep(3)
        subprocess.run(["xdotool", "mousemove", "20", "20"])
        if args.patch and program.probe:
            # The command takes a whole record: the current one with the patch's keys changed.
            program.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "patch-get", "cmd": "get_settings"})
            current = json.loads(program.probe.wait_for("reply e2e-patch-get").split(" ", 2)[2])
            program.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "patch-set", "cmd": "update_settings",
                                                    "args": {"patch": dict(current, **json.loads(args.patch))}})
            print(f"settings patch: {program.probe.wait_for('reply e2e-patch-set')}", flush=True)
            time.sleep(3)
        if args.soak:
            env = dict(os.environ, TOVUNA_PROFILE_DIR=program.profile)
            soak(program, floors, args.soak, build, env, args.soak_every, args.soak_sample,
                 tuple(args.soak_burst.split("+")), args.soak_detail)
            return None
        def ph(name, secs, during=None):
            if front:
                front.activate()
            row = dict(measure(program, name, secs, during, floors), window=window)
            if args.pss_detail:
                print_pss_detail(name, program, floors[0])
            return row
        if render == "3d":
            first_ms, rss = choose_3d(program)
            rows = phases_3d(program, args, ph, sound_floor)
            set_render_mode(program, "2d")
            time.sleep(9.0)
            rss["3D released (8 s)"] = web_rss_mib(program)
            print(f"\n3D: from choosing \"3d\" to the first 3D frame {fmt(first_ms, 1, '{:.0f}')} ms; web processes' RSS: "
                  + ", ".join(f"{k} {v:.0f} MiB" for k, v in rss.items()), flush=True)
        else:
            rows = phases_2d(program, args, ph, sound_floor)
        print(f"\n{render.upper()}:")
        print_table(rows, args.threads)
        return rows
    finally:
        if front:
            front.stop()
        for f in floors:
            f.stop()
        if program:
            program.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--long", action="store_true", help="also the 500 ms sleep tier and hibernation (~12 min more)")
    ap.add_argument("--no-probe", action="store_true")
    ap.add_argument("--no-sound-server", action="store_true",
                    help="no sound server of the bench's own: the page's audio has no output")
    ap.add_argument("--threads", action="store_true", help="also list each process's busiest threads")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--floor-fps", type=float, default=4.0, help="frames per second of the canvas floor")
    ap.add_argument("--sound-floor", action="store_true",
                    help="also the empty page playing the typing sounds while the bench types")
    ap.add_argument("--soak", type=int, default=0, metavar="MINUTES", help="the memory run instead of the phases")
    ap.add_argument("--soak-every", type=float, default=300.0, metavar="SECONDS",
                    help="with --soak: seconds between bursts (default 300)")
    ap.add_argument("--soak-sample", type=float, default=60.0, metavar="SECONDS",
                    help="with --soak: seconds between memory samples (default 60)")
    ap.add_argument("--soak-burst", default="keys+bubble", metavar="WHAT",
                    help="with --soak: what a burst holds: keys, bubble, messages (150 native messages the page ignores) "
                         "or a mix joined by + (default keys+bubble)")
    ap.add_argument("--soak-detail", action="store_true",
                    help="with --soak: RSS/PSS per process each sample and the mappings that grew")
    ap.add_argument("--patch", "--soak-patch", dest="patch", default="", metavar="JSON",
                    help='with the probe: a settings patch before the phases or the soak, e.g. {"typingSoundEnabled": false}')
    ap.add_argument("--pss-detail", action="store_true",
                    help="after each phase, PSS per process and mapping kind against the empty floor's")
    ap.add_argument("--start", type=int, default=0, metavar="RUNS", help="exec to the first cat frame instead")
    ap.add_argument("--map-picture", type=int, default=0, metavar="RUNS",
                    help="the picture where the pet window maps, RUNS starts, instead")
    ap.add_argument("--first-run", action="store_true",
                    help="a first start: the first-run pill stays up above the cat (with the probe only)")
    ap.add_argument("--front", choices=("gtk", "xterm", "none"), default="gtk",
                    help="the window in front through every phase (none: the empty desktop)")
    ap.add_argument("--render", choices=("2d", "3d", "both"), default="2d",
                    help="the cat in 2D, in 3D (chosen after start-up: knitting phases, the time to the first 3D "
                         "frame, RSS after each release timer), or both runs and one table side by side")
    ap.add_argument("--wear", default="", metavar="JSON",
                    help='the wardrobe\'s active accessories from the start, e.g. {"headTop": "witch-hat"}')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "bin", "pimbrel")
    extra_env = dict(e.split("=", 1) for e in args.env)
    work = tempfile.mkdtemp(prefix="pimbrel-bench-petidle-")
    desktop = d.Desktop()
    sound = None
    if args.render != "2d" and args.no_probe:
        sys.exit("--render 3d needs the probe (it chooses the render mode and reads the knitting tiers)")
    try:
        desktop.start()
        # The display server's screen saver would come on 10 min after the last key, before the
        # page hibernates: the program takes it for a sleeping display and stops its loop, and the
        # hibernating phase would measure that instead.
        subprocess.run(["xset", "s", "off", "-dpms"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not args.no_sound_server:
            sound = SoundServer(work)
            if sound.proc:
                os.environ["PULSE_SERVER"] = f"unix:{sound.socket}"
        if args.start:
            start_times(build, exe, args.start, extra_env)
            return
        if args.map_picture:
            map_pictures(exe, args.map_picture, extra_env, args.first_run)
            return
        runs = {}
        for render in (("2d", "3d") if args.render == "both" else (args.render,)):
            folder = os.path.join(work, render)
            os.makedirs(folder)
            runs[render.upper()] = one_run(render, args, build, exe, folder, extra_env, sound)
            if runs[render.upper()] is None:
                return
        if len(runs) > 1:
            print("\n2D and 3D side by side (% of a core per process):")
            print_side_by_side(runs)
    finally:
        if sound:
            sound.stop()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
