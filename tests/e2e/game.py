#!/usr/bin/env python3
"""Game detection end to end: the real program on the suite's X server and a window whose process
runs a Windows game's .exe (as under a compatibility layer). Bringing it to the front sends
"zuno-game-active" with the game's name and the flag commands answer true; pausing the pet
clears it at once with the event; a plain window in front ends it after four re-checks.
Usage: game.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import shutil
import subprocess
import sys
import time

import driver
from driver import case, run_until
from fullscreen_yield import invoke

HERE = os.path.dirname(os.path.abspath(__file__))


def page_events(probe, name):
    prefix = f"trace event {name} "
    return [json.loads(l[len(prefix):]) for l in probe.lines() if l.startswith(prefix)]


def start(title, klass, *extra, interpreter="/usr/bin/python3"):
    env = dict(os.environ, PYTHONHOME="/usr") if interpreter != "/usr/bin/python3" else None
    p = subprocess.Popen([interpreter, os.path.join(HERE, "plain_window.py"), title, klass, "80", "80", "500",
                          "300", *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, env=env)
    ready = p.stdout.readline().startswith("ready ")
    wid = None
    if ready:
        found = run_until(lambda: driver.out("xdotool", "search", "--onlyvisible", "--pid", str(p.pid)).split(), 10.0)
        wid = found[0] if found else None
    return p, wid


def close(p):
    try:
        p.stdin.write("quit\n")
        p.stdin.flush()
        p.wait(timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        p.kill()
        p.wait()


def drive(run):
    probe = run.probe
    if not probe.wait_for("reply e2e-listening ", 30.0):
        case("game_probe_listens", False)
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-(game|tablet)-active$"})
    time.sleep(0.5)
    # A process named as the compatibility layer's loader, whose arguments name the Windows
    # program: a copy of the interpreter under that name.
    layer = os.path.join(run.work, "wine64-preloader")
    shutil.copy(os.path.realpath("/usr/bin/python3"), layer)
    game, gwid = start("Counter-Strike 2", "Cs2", "C:\\Games\\CS2\\cs2.exe", interpreter=layer)
    other, owid = start("notes.txt", "Xed")
    try:
        case("windows_show", gwid is not None and owid is not None)
        if gwid is None or owid is None:
            return
        subprocess.run(["xdotool", "windowactivate", "--sync", gwid], capture_output=True, timeout=10)
        on = run_until(lambda: any(e.get("active") for e in page_events(probe, "zuno-game-active")), 5.0)
        got = page_events(probe, "zuno-game-active")
        case("game_in_front_sends_the_event", bool(on) and got[-1] == {"active": True, "gameName": "Counter-Strike 2",
                                                                       "needsAdmin": False, "gpuEco": True}, f"{got}")
        answers = [invoke(probe, n, n, {}) for n in ("get_game_active", "get_gpu_eco_active")]
        case("flag_commands_answer_from_the_flags", answers == [True, True], f"{answers}")

        invoke(probe, "pause", "toggle_pause_guard_from_menu", {})
        off = run_until(lambda: page_events(probe, "zuno-game-active")[-1].get("active") is False, 3.0)
        case("pause_clears_the_game_at_once", bool(off) and invoke(probe, "g2", "get_game_active", {}) is False,
             f"{page_events(probe, 'zuno-game-active')}")
        invoke(probe, "resume", "toggle_pause_guard_from_menu", {})
        back = run_until(lambda: page_events(probe, "zuno-game-active")[-1].get("active") is True, 5.0)
        case("resume_with_the_game_in_front_finds_it_again", bool(back))

        subprocess.run(["xdotool", "windowactivate", "--sync", owid], capture_output=True, timeout=10)
        left = time.monotonic()
        ended = run_until(lambda: page_events(probe, "zuno-game-active")[-1].get("active") is False, 12.0)
        took = time.monotonic() - left
        case("another_window_ends_the_game_after_four_rechecks", bool(ended) and 5.0 <= took <= 10.0, f"{took:.1f}s")
    finally:
        close(game)
        close(other)


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "renderMode": "2d"}
    with driver.Program(build, "game", settings=settings) as run:
        drive(run)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
