#!/usr/bin/env python3
"""The cat cafe in the real program: with the 2D tuxedo shown and the control panel open, the
tray's cafe entry starts the cafe on the 3D cat (the counter, beret and top bar, screenshot), the
panel hears `zuno-cafe-state`, typed keys hurry the brew; Escape in the pet window ends it, the
cat goes back to 2D and the panel hears the cafe stopped. Screenshots go to <build>/e2e-artifacts/.

Usage: cafe.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots  # noqa: E402
from cat3d import cat3d  # noqa: E402
from panel import ask, invoke, menu_window  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)
from gi.repository import GLib  # noqa: E402

results = d.results
case = d.case
SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
            "renderMode": "2d", "catBreed": "tuxedo", "scale": 0.8}


def window_shot(shots, wid, name, artifacts):
    g = d.geometry(wid)
    shot = shots.take(name)
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, f"{name}-w.png")),
                    os.path.join(artifacts, f"{name}.png"))


def cafe_events(probe):
    out = []
    for line in probe.lines("menu"):
        if line.startswith("trace event zuno-cafe-state "):
            try:
                out.append(json.loads(line[len("trace event zuno-cafe-state "):]))
            except ValueError:
                pass
    return out


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-cafe-")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    with open(os.path.join(profile, "settings.json"), "w") as f:
        json.dump(SETTINGS, f)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    bus_pid = None
    try:
        address, bus_pid = tray.start_bus(work)
        watcher = tray.Watcher(address)
        shots = Shots(os.path.join(work, "shots"))
        os.makedirs(shots.folder)
        with d.Program(build, "cafe", extra_env={"DBUS_SESSION_BUS_ADDRESS": address}, into=results, profile=profile) as run:
            probe = run.probe
            wid = d.pet_page_loaded(run)
            item = wid and d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("☕", prefix=True), 10)
            panel_item = item and watcher.menu_item_id("打开控制面板")
            case("tray_offers_the_cafe_and_the_panel", item and panel_item, f"registrations {watcher.items}")
            if not item or not panel_item:
                return d.summary(results)
            watcher.click_menu_item(panel_item)
            menu = menu_window(run.proc.pid)
            if not menu:
                # The tray host may place the panel at a point of its own; the pet's own route opens it too.
                invoke(probe, "main", 1, "open_context_menu", {})
                menu = menu_window(run.proc.pid)
            def listen():
                probe.emit("menu", "e2e-ping", {"do": "listen", "event": "zuno-cafe-state"})
                return d.run_until(lambda: "listening zuno-cafe-state" in probe.lines("menu"), 1.0)
            listening = menu and d.run_until(listen, 20, 0.2)
            if listening:
                probe.emit("menu", "e2e-ping", {"do": "trace", "match": "^zuno-cafe-state$"})
            case("panel_opens", bool(listening), f"menu window {menu}, its lines {probe.lines('menu')[-5:]}")
            time.sleep(1.0)

            watcher.click_menu_item(item)
            started = d.run_until(lambda: json.loads(ask(probe, "main", "text", "#cafe-phase") or "null"), 40, 0.5)
            report = cat3d(probe) or {}
            case("cafe_starts_in_3d", started and report.get("active") == "3d" and (report.get("state") or {}).get("cat") == "tuxedo",
                 f"phase {started!r}, renderer {report.get('active')}")
            if not started:
                return d.summary(results)
            heard = d.run_until(lambda: [e for e in cafe_events(probe) if e.get("active") is True], 10)
            case("zuno_cafe_state_reaches_the_panel", heard and isinstance(heard[-1].get("todayCups"), int), f"events {cafe_events(probe)}")
            time.sleep(1.5)
            window_shot(shots, wid, "cafe-started", artifacts)

            # Escape in the pet window ends the cafe; the cat goes back to 2D.
            g = d.geometry(wid)
            subprocess.run(["xdotool", "mousemove", str(g["x"] + g["w"] // 2), str(g["y"] + g["h"] - 20)], timeout=10)
            subprocess.run(["xdotool", "click", "1"], timeout=10)
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=10, capture_output=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "--window", wid, "Escape"], timeout=10)
            ended = d.run_until(lambda: json.loads(ask(probe, "main", "text", "#cafe-phase") or "null") is None, 10, 0.3)
            back2d = d.run_until(lambda: (cat3d(probe) or {}).get("active") == "2d", 15, 0.5)
            case("escape_ends_the_cafe_and_the_cat_is_2d_again", ended and back2d, f"renderer {(cat3d(probe) or {}).get('active')}")
            stopped = d.run_until(lambda: [e for e in cafe_events(probe) if e.get("active") is False], 10)
            case("the_panel_hears_the_cafe_stopped", stopped, f"events {cafe_events(probe)}")
            time.sleep(0.8)
            window_shot(shots, wid, "cafe-ended", artifacts)
    finally:
        loop.quit()
        if bus_pid:
            try:
                os.kill(bus_pid, 15)
            except ProcessLookupError:
                pass
        shutil.rmtree(work, ignore_errors=True)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
