#!/usr/bin/env python3
"""The toolbox's two benchmarks, each with the real program on a desktop of its own (Xvfb,
openbox, xcompmgr):

  cpu   CPU of the companion panel's web process (and of the whole program) over --seconds with the
        toolbox tab shown: first with no tool taken, then, in the same run, with all eight built-in
        tools taken (each taken from its card as a user would, then back to the list). From /proc
        (utime + stime); the panel's web process is the one that appears when the panel opens.
  card  one 900 x 1200 note card drawn and encoded as PNG by the card studio's own code, --runs
        times after three warm-up runs, in Debian's chromium (bench/toolbox_card.mjs) and in the
        program's own WebKitGTK web view (the same code, run in the panel through the test probe),
        side by side: median, 90th percentile, fastest, PNG bytes.

Not part of the test run. Usage: bench/toolbox_bench.py <build-dir> cpu|card [--seconds 60] [--runs 20]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
import toolbox as tb  # noqa: E402
sys.path.insert(0, HERE)
from pet_page_desktop_cpu import comm, cpu_ticks as ticks  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def own_page_storage(work):
    # Page storage of the run's own: run as root the engine keeps it under the data home, where an
    # earlier run's taken tools would otherwise still be on the desk.
    return {"XDG_DATA_HOME": os.path.join(work, "data-home")}
SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": True,
            "scale": 0.44, "obsEnabled": False, "privacyPasswordGuard": False}
# The eight tools and what shows once each one's view is drawn.
TOOLS = [("travel-frog", '[data-tf="go"]'), ("workday-money-drawer", '[data-md="mask"]'), ("cat-habit-rpg", '[data-hb="tasks"]'),
         ("lunch-wheel", '[data-lw="spin"]'), ("warm-receipt-maker", '[data-rm="print"]'), ("warm-card-studio", '[data-cs="zip"]'),
         ("room-layout-sim", '[data-rp="summary"]'), ("focus-timer", '[data-ft="focus"]')]


def web_processes(run):
    return {pid for pid in d.processes_of_run(run.probe.folder) if comm(pid).startswith("WebKitWebProces")}


def cpu_pct(pids, seconds):
    """Per cent of one core each of `pids` used over the next `seconds`, and their sum."""
    before = {pid: ticks(pid) for pid in pids}
    time.sleep(seconds)
    used = {pid: (ticks(pid) or 0) - (before[pid] or 0) for pid in pids}
    return sum(used.values()) * 100.0 / TICK / seconds


def bench_cpu(build, seconds):
    with d.Program(build, "bench-toolbox", settings=SETTINGS, extra_env=own_page_storage) as run:
        d.run_until(lambda: "drawn" in run.probe.lines("main"), 20)
        time.sleep(3)
        pet_web = web_processes(run)
        wid = tb.open_menu(run, 1)
        if wid is None or tb.to_toolbox(run, wid) is None:
            sys.exit("the panel did not open")
        menu_web = web_processes(run) - pet_web
        if not menu_web:
            sys.exit("no web process of the panel's own")
        counted = tb.wait_text(run, '#toolbox-filters [data-filter="installed"]', lambda t: t == "已领用(0)", 10)
        if counted is None:
            sys.exit(f"tools already taken: {tb.text(run, '#toolbox-filters')!r}")
        rows = []
        time.sleep(5)
        everything = set(d.processes_of_run(run.probe.folder))
        rows.append(("none taken", cpu_pct(menu_web, seconds)))
        whole_none = cpu_pct(everything, 10)
        only = os.environ.get("PIMBREL_BENCH_TOOLS")
        chosen = [t for t in TOOLS if not only or t[0] in only.split(",")]
        for plugin, ready in chosen:
            if not tb.take(run, wid, plugin, ready):
                shot = os.path.join(tempfile.gettempdir(), "pimbrel-toolbox-bench-failed.png")
                subprocess.run(["import", "-window", "root", shot], timeout=20)
                sys.exit(f"could not take {plugin} (screen: {shot})")
            p.click(run.probe, wid, "#plugin-back")
            d.run_until(lambda: p.rect(run.probe, "menu", "#toolbox-list"), 5)
        counted = tb.wait_text(run, '#toolbox-filters [data-filter="installed"]', lambda t: t == f"已领用({len(chosen)})", 10)
        if counted is None:
            sys.exit(f"not eight taken: {tb.text(run, '#toolbox-filters')!r}")
        time.sleep(5)
        rows.append(("eight taken", cpu_pct(menu_web, seconds)))
        whole_eight = cpu_pct(set(d.processes_of_run(run.probe.folder)), 10)
    print(f"panel web process CPU over {seconds} s, toolbox tab shown (per cent of one core):")
    for name, pct in rows:
        print(f"  {name:<12} {pct:6.2f} %")
    print(f"whole program over 10 s after each: none {whole_none:.2f} %, eight {whole_eight:.2f} %")


def bench_card(build, runs):
    chromium = subprocess.run(["node", os.path.join(HERE, "toolbox_card.mjs"), "--runs", str(runs)], capture_output=True, text=True, timeout=300)
    line = next((l for l in chromium.stdout.splitlines() if l.startswith("card ")), None)
    if not line:
        sys.exit(f"chromium gave no figures: {chromium.stderr[-2000:]}")
    results = [("chromium", json.loads(line[5:]))]
    with tempfile.TemporaryDirectory(prefix="pimbrel-card-bench-") as tmp:
        bundle = os.path.join(tmp, "card.js")
        subprocess.run(["node", os.path.join(HERE, "toolbox_card.mjs"), "--bundle", bundle], check=True, timeout=120)
        probe = os.path.join(tmp, "probe.js")
        with open(probe, "w") as f:
            f.write(open(os.path.join(HERE, "..", "tests", "e2e", "probe.js")).read() + "\n" + open(bundle).read())
        with d.Program(build, "bench-card", settings=SETTINGS, probe_script=probe, extra_env=own_page_storage) as run:
            d.run_until(lambda: "drawn" in run.probe.lines("main"), 20)
            if tb.open_menu(run, 1) is None:
                sys.exit("the panel did not open")
            got = d.run_until(lambda: next((l for l in run.probe.lines("menu") if l.startswith("card ")), None), 300)
            if not got or got.startswith("card error"):
                sys.exit(f"WebKitGTK gave no figures: {got!r}")
            results.append(("WebKitGTK", json.loads(got[5:])))
    print(f"one 900 x 1200 note card, drawn and encoded as PNG, {runs} runs after 3 warm-up runs:")
    print(f"  {'engine':<10} {'median':>9} {'p90':>9} {'fastest':>9} {'PNG bytes':>10}")
    for name, r in results:
        print(f"  {name:<10} {r['medianMs']:7.1f}ms {r['p90Ms']:7.1f}ms {r['minMs']:7.1f}ms {r['bytes']:>10}")
    for name, r in results:
        print(f"  {name}: {r['engine']}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("mode", choices=["cpu", "card"])
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--runs", type=int, default=20)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    tb.BUILD = build
    desk = d.Desktop()
    desk.start()
    try:
        if a.mode == "cpu":
            bench_cpu(build, a.seconds)
        else:
            bench_card(build, a.runs)
    finally:
        desk.stop()


if __name__ == "__main__":
    main()
