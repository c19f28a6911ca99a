#!/usr/bin/env python3
"""Wake-ups and CPU of threads, for the whole-process benches: each thread's run count
(/proc/<pid>/task/<tid>/schedstat, third field: times it was put on a CPU) and time on a CPU (its
first field, in ns: finer than utime + stime's clock ticks), sampled before and after a window and
summed per group of threads. Also the check every desktop bench makes before it starts.

A module of the benches beside it; it measures nothing itself."""
import collections
import os
import shutil
import sys

DESKTOP_TOOLS = ("Xvfb", "openbox", "xcompmgr", "xdotool")


def sample(pid):
    """{tid: (name, run count, cpu seconds)} of the process's threads."""
    rows = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                on_cpu_ns, _, runs = (int(v) for v in f.read().split()[:3])
            cpu = on_cpu_ns / 1e9
        except (OSError, IndexError, ValueError):
            continue
        rows[tid] = (name, runs, cpu)
    return rows


def sample_all(pids):
    """{(pid, tid): (name, run count, cpu seconds)} of the processes' threads (a process gone: none)."""
    rows = {}
    for pid in pids:
        try:
            rows.update({(pid, tid): row for tid, row in sample(pid).items()})
        except OSError:
            pass
    return rows


def grouped(before, after, group):
    """{group: [threads, wake-ups, cpu seconds]} between two samples; group(key, name) names each
    thread's group, None leaves the thread out. A thread born meanwhile counts from nothing."""
    rows = collections.defaultdict(lambda: [0, 0, 0.0])
    for key, (name, runs, cpu) in after.items():
        g = group(key, name)
        if g is None:
            continue
        _, runs0, cpu0 = before.get(key, (name, 0, 0.0))
        row = rows[g]
        row[0] += 1
        row[1] += runs - runs0
        row[2] += cpu - cpu0
    return rows


def summed(before, after, keep):
    """Wake-ups and CPU seconds between two samples, over the threads keep(key, name) takes."""
    _, runs, cpu = grouped(before, after, lambda key, name: True if keep(key, name) else None).get(True, (0, 0, 0.0))
    return runs, cpu


def desktop_build(build, tools=DESKTOP_TOOLS):
    """The build folder as an absolute path, once its program is there and the tools of a desktop
    of the bench's own are installed; exits with the reason otherwise."""
    build = os.path.abspath(build)
    if not os.path.exists(os.path.join(build, "bin", "pimbrel")):
        sys.exit(f"no program in {build}/bin: build first")
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed; this bench needs a desktop of its own")
    return build
