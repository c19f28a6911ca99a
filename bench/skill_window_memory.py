#!/usr/bin/env python3
"""Memory of the real program around a skill window, on a desktop of its own (Xvfb, openbox,
xcompmgr), with a loopback skill registry (tests/e2e/skills.py's): the whole program (its own
process and every web process, Pss from smaps_rollup, and the count of web processes) once it
has settled with no skill window ever opened, then with the report skill's window open and run,
then after that window was closed with its close button (_NET_CLOSE_WINDOW) — its web process
must go, and the program should come back near where it started. --rounds repeats open and
close to show whether anything is left behind each time.

Not part of the test run. Usage: bench/skill_window_memory.py <build-dir> [--rounds 3] [--settle 8]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402
import skills as sk  # noqa: E402
sys.path.insert(0, HERE)
from pet_page_desktop_cpu import comm, memory_kib  # noqa: E402


def figures(run):
    pids = d.processes_of_run(run.probe.folder)
    web = [p for p in pids if comm(p).startswith("WebKitWebProces")]
    return {"pss": sum(memory_kib(p, "Pss") for p in pids), "own": memory_kib(run.proc.pid, "Pss"),
            "web": len(web), "web_pss": sum(memory_kib(p, "Pss") for p in web)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--settle", type=float, default=8.0)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    desk = d.Desktop()
    desk.start()
    registry = sk.Registry(lambda: [sk.REPORT_SKILL])
    rows = []
    try:
        with d.Program(build, "bench-skill-memory", settings=sk.SETTINGS, extra_env=registry.env) as run:
            if not run.probe.wait_for("reply e2e-listening ", 40.0):
                sys.exit("the pet page did not come up")
            if not isinstance(sk.invoke(run.probe, 1, "skills_install", {"code": "ZQT-E2E-REPORT"}), dict):
                sys.exit("the report skill did not install")
            time.sleep(a.settle)
            rows.append(("never opened", figures(run)))
            n = 2
            for round_ in range(1, a.rounds + 1):
                sk.invoke(run.probe, n, "skills_open_window", {"id": "e2e-report"})
                n += 1
                wid = d.run_until(lambda: sk.window_titled(run.proc.pid, "Pimbrel · E2E 报告"), 20.0, 0.2)
                if wid is None:
                    sys.exit("the skill window did not open")
                # The skill has run once its report is stored; a fresh profile each round is not needed.
                d.run_until(lambda: (sk.stored(run.profile, "e2e-report") or {}).get("seen"), 30.0, 0.2)
                time.sleep(a.settle)
                rows.append((f"open, round {round_}", figures(run)))
                d.out("wmctrl", "-i", "-c", wid)
                d.run_until(lambda: sk.window_titled(run.proc.pid, "Pimbrel · E2E 报告") is None, 10.0, 0.2)
                time.sleep(a.settle)
                rows.append((f"closed, round {round_}", figures(run)))
    finally:
        registry.close()
        desk.stop()
    base = rows[0][1]["pss"]
    print(f"whole program, Pss in MiB (settled {a.settle:.0f} s after each step):")
    print(f"  {'state':<18} {'all':>8} {'vs never':>9} {'program':>8} {'web procs':>9} {'web Pss':>8}")
    for name, f in rows:
        print(f"  {name:<18} {f['pss'] / 1024:8.1f} {(f['pss'] - base) / 1024:+9.1f} {f['own'] / 1024:8.1f} "
              f"{f['web']:>9} {f['web_pss'] / 1024:8.1f}")


if __name__ == "__main__":
    main()
