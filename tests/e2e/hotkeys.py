#!/usr/bin/env python3
"""The pause shortcut end to end: the real program on the suite's X server, keys typed with
xdotool. The default Alt+Shift+P pauses and resumes the pet (the pause guard's event and the pet
window going away and coming back); a shortcut saved through update_settings is the one the
running hook thread binds next: it pauses, and the old one no longer does. Saving "none" leaves
the status "disabled".
Usage: hotkeys.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import subprocess
import sys
import time

import driver
from driver import case, run_until
from fullscreen_yield import invoke


def page_events(probe, name):
    prefix = f"trace event {name} "
    return [json.loads(l[len(prefix):]) for l in probe.lines() if l.startswith(prefix)]


def pause_events(probe):
    return page_events(probe, "zuno-pause-guard")


def press(keys):
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10)
    # The dispatcher takes one press of a shortcut per 240 ms.
    time.sleep(0.4)


def pet_shown(pid):
    """One look (find_window waits): is a visible window of the program titled as the pet?"""
    for wid in driver.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        if "Tovuna" in driver.out("xprop", "-id", wid, "WM_NAME", "_NET_WM_NAME"):
            return True
    return False


def drive(run):
    probe = run.probe
    if not probe.wait_for("reply e2e-listening ", 30.0):
        case("hotkeys_probe_listens", False)
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-pause-guard$"})
    time.sleep(0.5)
    active = run_until(lambda: invoke(probe, f"status-{time.monotonic_ns()}", "get_pause_hotkey_status", {}) == "active",
                       10.0, 0.5)
    case("default_pause_shortcut_is_bound", bool(active))
    case("pet_window_shows", run_until(lambda: pet_shown(run.proc.pid), 10.0))

    press("alt+shift+p")
    paused = run_until(lambda: pause_events(probe)[-1:] == [True], 5.0)
    case("default_shortcut_pauses", bool(paused), f"{pause_events(probe)}")
    case("paused_pet_is_hidden", run_until(lambda: not pet_shown(run.proc.pid), 5.0))
    press("alt+shift+p")
    resumed = run_until(lambda: pause_events(probe)[-1:] == [False], 5.0)
    case("default_shortcut_resumes", bool(resumed), f"{pause_events(probe)}")
    case("resumed_pet_shows_again", run_until(lambda: pet_shown(run.proc.pid), 5.0))

    record = invoke(probe, "get", "get_settings", {})
    saved = invoke(probe, "set-k", "update_settings", {"patch": dict(record or {}, pauseHotkey="Ctrl+Alt+K")})
    case("new_shortcut_saved", isinstance(saved, dict) and saved.get("pauseHotkey") == "Ctrl+Alt+K", f"{saved}")
    with open(os.path.join(run.profile, "settings.json")) as f:
        on_disk = json.load(f)
    case("new_shortcut_on_disk", on_disk.get("pauseHotkey") == "Ctrl+Alt+K", f"{on_disk.get('pauseHotkey')}")
    # The running hook thread hears of the new code and binds it again; give it a moment.
    time.sleep(0.5)
    before = len(pause_events(probe))
    press("alt+shift+p")
    time.sleep(0.6)
    case("old_shortcut_no_longer_pauses", len(pause_events(probe)) == before, f"{pause_events(probe)}")
    press("ctrl+alt+k")
    paused = run_until(lambda: len(pause_events(probe)) > before and pause_events(probe)[-1] is True, 5.0)
    case("new_shortcut_pauses", bool(paused), f"{pause_events(probe)}")
    press("ctrl+alt+k")
    resumed = run_until(lambda: pause_events(probe)[-1:] == [False], 5.0)
    case("new_shortcut_resumes", bool(resumed), f"{pause_events(probe)}")

    record = invoke(probe, "get2", "get_settings", {})
    invoke(probe, "set-none", "update_settings", {"patch": dict(record or {}, pauseHotkey="none")})
    disabled = run_until(lambda: invoke(probe, f"status-{time.monotonic_ns()}", "get_pause_hotkey_status", {}) == "disabled",
                         5.0, 0.5)
    case("cleared_shortcut_reads_disabled", bool(disabled))


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d"}
    with driver.Program(build, "hotkeys", settings=settings) as run:
        drive(run)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
