#!/usr/bin/env python3
"""A signed-in program left alone: the requests its friends watcher makes to the loopback friends
service (tests/integration/friends_service.py), and the CPU and wake-ups of the pimbrel process,
of its friends watcher thread and of the web engine's processes, on a desktop of its own (Xvfb,
openbox, xcompmgr). The cat signs up once through the page's own command, then nobody touches
anything: no interaction comes, so every long poll is held its full time by the service.

CPU is the time on a CPU (/proc/<pid>/task/<tid>/schedstat, first field, ns) and wake-ups are the
times a thread was put on a CPU (third field), summed over the threads of each process. Beside the
figures, what the watcher's timing gives for the same span: one long poll held 7.5 s after
another, and a home refresh once 8 s have passed since the last (so every other poll).

Usage: bench/friends_idle.py <build-dir> [--seconds 300] [--settle 20] [--signed-out]
Prints wake-ups per second, CPU in % of one core and CPU ms per group, pimbrel's busier threads by
name, then the requests the service saw beside what the timing gives. --signed-out measures the
same idle program without an account, for the difference. Not part of the test run.
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from friends_panel import SETTINGS, friends_env, friends_service, service_log  # noqa: E402
from thread_samples import desktop_build, sample_all, summed  # noqa: E402

WAIT_S = 7.5
HOME_S = 8.0


def kinds(entries):
    counts = {}
    for e in entries:
        if e["path"] == "/rest/v1/rpc/pet_social_wait":
            k = "long poll"
        elif e["path"] == "/rest/v1/rpc/pet_social":
            k = (e.get("body") or {}).get("operation") or "?"
        else:
            k = e["path"]
        counts[k] = counts.get(k, 0) + 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=300.0)
    ap.add_argument("--settle", type=float, default=20.0)
    ap.add_argument("--signed-out", action="store_true", help="never sign up: the same figures without an account")
    args = ap.parse_args()
    build = desktop_build(args.build)
    desktop = d.Desktop()
    desktop.start()
    try:
        with friends_service() as base, d.Program(build, "friends-idle", settings=dict(SETTINGS, renderMode="2d"),
                                                  extra_env=friends_env(base)) as run:
            if not run.probe.wait_for("loaded ", 40.0):
                sys.exit("the pet page did not load")
            signed = {"id": None}
            if not args.signed_out:
                signed = p.invoke(run.probe, "main", 1, "social_connect", {"initialName": None})
                if not isinstance(signed, dict):
                    sys.exit(f"signing up failed: {signed!r}")
            subprocess.run(["xdotool", "mousemove", "20", "20"])
            time.sleep(args.settle)
            pid = run.proc.pid
            profile_dir = run.profile

            def web():
                return [q for q in d.processes_with_env("TOVUNA_PROFILE_DIR", profile_dir) if q != pid]

            others = web()
            seen = len(service_log(base))
            before, t0 = sample_all([pid, *others]), time.monotonic()
            time.sleep(args.seconds)
            after, t1 = sample_all([pid, *others]), time.monotonic()
            span = t1 - t0
            made = kinds(service_log(base)[seen:])

            def row(label, keep):
                runs, cpu = summed(before, after, keep)
                print(f"{label:<26}{runs / span:>12.2f}{100 * cpu / span:>10.3f}{cpu * 1000:>12.0f}")

            who = "signed out" if args.signed_out else f"signed in as {signed.get('id')!r}"
            print(f"{who}, idle {span:.0f} s, pointer far, {len(others)} web engine processes")
            print(f"{'':<26}{'wake-ups/s':>12}{'cpu %':>10}{'cpu ms':>12}")
            row("pimbrel", lambda key, name: key[0] == pid)
            row("  friends watcher thread", lambda key, name: key[0] == pid and name.startswith("tovuna-social"))
            row("web engine processes", lambda key, name: key[0] != pid)
            row("all", lambda key, name: True)
            print("pimbrel's threads by name (a wake-up a second or more):")
            for name in sorted({n for (q, _), (n, _, _) in after.items() if q == pid}):
                runs, _ = summed(before, after, lambda key, n, name=name: key[0] == pid and n == name)
                if runs / span >= 1:
                    row(f"  {name}", lambda key, n, name=name: key[0] == pid and n == name)
            print(f"requests in {span:.0f} s: {made}")
            polls = made.get("long poll", 0)
            homes = made.get("home", 0)
            print(f"long polls: {polls} ({span / max(polls, 1):.2f} s apart); timing gives {span / WAIT_S:.0f}")
            cycle = WAIT_S * (int(HOME_S // WAIT_S) + 1)
            print(f"home refreshes: {homes} ({span / max(homes, 1):.2f} s apart); timing gives {span / cycle:.0f} "
                  f"(one per {cycle:.0f} s: the first poll end {HOME_S:.0f} s after the last)")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
