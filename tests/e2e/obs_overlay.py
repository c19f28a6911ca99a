#!/usr/bin/env python3
"""The overlay for streaming software, end to end: the real program on the suite's X server
(DISPLAY set by run.sh) with the overlay and the agent server switched on in its settings; a real
chromium loads the overlay page from the program's overlay server as a browser source would,
follows the event stream, and redraws when the settings change through the agent server.
Usage: obs_overlay.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import http.client
import json
import os
import socket
import subprocess
import sys
import time

import driver
from driver import case, out, run_until

HERE = os.path.dirname(os.path.abspath(__file__))
CAT_BEFORE, CAT_AFTER = "black", "orange-tabby"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_of(port, path):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        c.request("GET", path)
        r = c.getresponse()
        r.read()
        c.close()
        return r.status
    except OSError:
        return None


def drive(proc, probe, obs_port, mcp_port, log_path):
    up = run_until(lambda: status_of(obs_port, "/obs") == 200 and status_of(mcp_port, "/health") == 200, 30.0, 0.1)
    case("overlay_and_agent_servers_listen", up and proc.poll() is None,
         f"overlay /obs={status_of(obs_port, '/obs')} agent /health={status_of(mcp_port, '/health')}")
    listening = probe.wait_for("reply e2e-listening ", 20.0)
    if not up or not listening:
        case("overlay_setup", False, f"servers up={up} pet page listening={bool(listening)}")
        return
    # Without an accessibility bus the privacy guard cannot see password fields, and the program
    # then sends key events to streams without saying which key: the typed-keys check expects that.
    with open(log_path, errors="replace") as f:
        blind = "privacy guard: no accessibility bus" in f.read()
    r = subprocess.run(["node", os.path.join(HERE, "obs_overlay.mjs"), f"http://127.0.0.1:{obs_port}/obs",
                        str(mcp_port), CAT_BEFORE, CAT_AFTER, os.path.join(probe.folder, "emit"),
                        "blind" if blind else "seeing"], capture_output=True, text=True, timeout=180)
    line = next((l for l in reversed(r.stdout.splitlines()) if l.startswith("{")), None)
    if line is None:
        case("overlay_browser_run", False, f"rc={r.returncode} {r.stdout[-1500:]} {r.stderr[-1500:]}")
        return
    for c in json.loads(line)["cases"]:
        case(c["name"], c["ok"], c["detail"])
    case("program_still_running_after_overlay", proc.poll() is None, f"exited with {proc.poll()}")


def pet_windows(pid):
    """The pet windows ("托芙娜 Tovuna") of the program, mapped or not."""
    ids = out("xdotool", "search", "--pid", str(pid), "--name", "Tovuna").split()
    return [w for w in ids if "托芙娜 Tovuna" in out("xprop", "-id", w, "_NET_WM_NAME")]


def hidden_from_the_start(build, name, streaming):
    """A start with a capture that hides the pet: the pet window exists but is never mapped, not
    even once the page's first frame (or the reveal's time limit) has passed."""
    port = free_port()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "obsPort": port, "catBreed": CAT_BEFORE, "renderMode": "2d", **streaming}
    with driver.Program(build, f"obs-{name}", settings=settings) as run:
        def started():
            with open(run.log_path, errors="replace") as f:
                return "the pet is up" in f.read()
        up = run_until(started, 30.0, 0.1)
        windows = run_until(lambda: pet_windows(run.proc.pid), 10.0, 0.1) or []
        # Past the page's first frame and the reveal's limit, and several watcher and guard ticks.
        listening = run.probe.wait_for("reply e2e-listening ", 20.0)
        time.sleep(6.0)
        mapped = [w for w in windows if driver.geometry(w)["viewable"]]
        case(f"{name}_pet_window_stays_unmapped_from_the_start", up and windows and listening and not mapped,
             f"up={bool(up)} windows={windows} page listening={bool(listening)} mapped={mapped}")


def main():
    build = os.path.abspath(sys.argv[1])
    hidden_from_the_start(build, "overlay_hides", {"obsEnabled": True, "obsHidePet": True})
    hidden_from_the_start(build, "live_hides", {"liveCaptureEnabled": True, "liveHidePet": True})
    obs_port, mcp_port = free_port(), free_port()
    # The four keys every record must carry, then what this run needs.
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "obsEnabled": True, "obsPort": obs_port, "mcpEnabled": True, "mcpPort": mcp_port,
                "catBreed": CAT_BEFORE, "renderMode": "2d"}
    with driver.Program(build, "obs", settings=settings) as run:
        drive(run.proc, run.probe, obs_port, mcp_port, run.log_path)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
