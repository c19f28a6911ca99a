#!/usr/bin/env python3
"""The 3D cat in the real program: WebKitGTK draws it through WebGL 2 (Mesa's llvmpipe under
Xvfb), with the desktop around it; a typed key sinks its 3D key; switching between the 2D and
3D cats never leaves a frame without a cat and the idle 2D engine goes after 12 s; a lost WebGL
context brings the 2D cat at once and the 3D one back. Screenshots go to <build>/e2e-artifacts/.

Usage: cat3d.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, settled_geometry, element_rect  # noqa: E402

results = []


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def cat3d(probe, limit=5.0):
    """The probe's newest report of the 3D cat, as a dict (None without an answer)."""
    before = len([l for l in probe.lines() if l.startswith("cat3d ")])
    probe.emit("main", "e2e-ping", {"do": "cat3d"})
    got = d.run_until(lambda: [l for l in probe.lines() if l.startswith("cat3d ")][before:], limit)
    return json.loads(got[-1][len("cat3d "):]) if got else None


def until(probe, test, limit):
    """Polls the 3D report until test(report) holds; gives the last report."""
    last = {}

    def check():
        nonlocal last
        last = cat3d(probe) or {}
        return test(last)
    d.run_until(check, limit, 0.3)
    return last


def patch_settings(probe, patch, n):
    """Reads the settings, changes the fields of patch and saves the record, as the panel does."""
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"mode-{n}", "cmd": "get_settings"})
    line = probe.wait_for(f"reply e2e-mode-{n} ", 5.0)
    record = json.loads(line[len(f"reply e2e-mode-{n} "):]) if line else {}
    record.update(patch)
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"set-{n}", "cmd": "update_settings", "args": {"patch": record}})
    return probe.wait_for(f"reply e2e-set-{n} ", 5.0)


def set_render_mode(probe, mode, n):
    return patch_settings(probe, {"renderMode": mode}, n)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    settings = dict(d.BASE_SETTINGS, renderMode="3d", catBreed="tuxedo", keyboardOrientation="viewer", scale=0.8)
    with d.Program(build, "cat3d", settings=settings, into=results) as run:
        probe = run.probe
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.find_window(run.proc.pid)
        loaded = probe.wait_for("loaded ", 20.0)
        case("cat3d_page_loads", wid is not None and loaded is not None, str(loaded))
        if not wid or not loaded:
            return summary()
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        probe.emit("main", "e2e-ping", {"do": "cat3dwatch"})

        # ---- drawn through WebGL 2 ----
        shown = until(probe, lambda r: r.get("active") == "3d" and (r.get("state") or {}).get("frames", 0) > 2, 30.0)
        init = probe.wait_for("console [Pimbrel-3D] initialized:", 2.0)
        print(f"  {init}", flush=True)
        g = settled_geometry(wid)
        desktop = d.pixel(shots.take("desktop"), max(0, g["x"] - 8), g["y"] + g["h"] // 2)
        time.sleep(0.5)
        shot = shots.take("cat3d")
        body = (g["x"] + g["w"] * 2 // 5, g["y"] + g["h"] * 2 // 5, g["w"] // 5, g["h"] // 5)
        corner = (g["x"] + 2, g["y"] + 2, max(4, g["w"] // 10), max(4, g["h"] // 10))
        covered = shots.opaque_share(shot, body, desktop) if shot else -1
        clear = shots.opaque_share(shot, corner, desktop) if shot else -1
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "w.png")),
                        os.path.join(artifacts, "cat3d.png"))
        case("3d_cat_is_drawn", bool(init) and "api=webgl2" in init and covered > 0.8 and 0 <= clear < 0.05,
             f"init {init!r}, state {shown}, body covered {covered:.2f}, corner {clear:.3f}, window {g}")

        # ---- the models' geometry decoder compiles under the page's policy ----
        decoder = until(probe, lambda r: (r.get("state") or {}).get("meshopt") in ("ready", "failed"), 10.0)
        refused = [l for l in probe.lines() if l.startswith("csp-violation script-src") or "wasm" in l.lower() and "violation" in l]
        case("meshopt_decoder_ready", (decoder.get("state") or {}).get("meshopt") == "ready" and not refused,
             f"state {decoder.get('state')}, violations {refused}")

        # ---- typing sinks the key ----
        subprocess.run(["xdotool", "keydown", "a"], timeout=10)
        sunk = until(probe, lambda r: any(k == "a" for k, _ in (r.get("state") or {}).get("keysDown", [])), 5.0)
        subprocess.run(["xdotool", "keyup", "a"], timeout=10)
        lifted = until(probe, lambda r: not (r.get("state") or {}).get("keysDown"), 5.0)
        case("typing_moves_a_3d_key", any(k == "a" for k, _ in (sunk.get("state") or {}).get("keysDown", []))
             and not (lifted.get("state") or {}).get("keysDown"), f"down {sunk.get('state')}, up {lifted.get('state')}")

        # ---- 3D -> 2D -> 3D without an empty frame; 2D dropped 12 s after ----
        set_render_mode(probe, "2d", 1)
        in2d = until(probe, lambda r: r.get("active") == "2d", 10.0)
        time.sleep(1.0)
        set_render_mode(probe, "3d", 2)
        in3d = until(probe, lambda r: r.get("active") == "3d", 20.0)
        time.sleep(2.0)
        kept = cat3d(probe) or {}
        dropped = until(probe, lambda r: r.get("engine2d") is False, 16.0)
        case("switch_2d_3d_without_gap", in2d.get("active") == "2d" and in3d.get("active") == "3d"
             and kept.get("engine2d") is True and dropped.get("engine2d") is False
             and dropped.get("emptyFrames") == 0 and dropped.get("framesWatched", 0) > 20,
             f"2d {in2d}, 3d {in3d}, after 2 s {kept}, later {dropped}")

        # ---- a lost context ----
        probe.emit("main", "e2e-ping", {"do": "losecontext"})
        lost = probe.wait_for("lost-context ", 5.0)
        fell = until(probe, lambda r: r.get("active") == "2d", 3.0)
        back = until(probe, lambda r: r.get("active") == "3d" and (r.get("state") or {}).get("frames", 0) > 0, 20.0)
        case("context_loss_recovers", lost == "lost-context true" and fell.get("active") == "2d" and back.get("active") == "3d"
             , f"{lost}, fell {fell}, back {back}")
    webgl_off_falls_back_and_takes_a_click(build, settings)
    live_window_draws_3d(build, settings)
    return summary()


def live_window_draws_3d(build, settings):
    """The live window for streaming (the overlay page inside the program) draws the 3D cat when the
    render mode says "3d": through WebGL 2, with cat pixels over its chroma-key background."""
    with d.Program(build, "cat3d-live", settings={**settings, "liveCaptureEnabled": True}, into=results) as run:
        probe = run.probe
        probe.wait_for("loaded ", 20.0)  # the probe's reader is up
        live = d.run_until(lambda: d.out("xdotool", "search", "--pid", str(run.proc.pid), "--name", "托芙娜直播").split(), 20.0, 0.2)
        report = {}

        def drawn():
            nonlocal report
            before = len([l for l in probe.lines("live") if l.startswith("cat3d ")])
            probe.emit("live", "e2e-ping", {"do": "cat3d"})
            got = d.run_until(lambda: [l for l in probe.lines("live") if l.startswith("cat3d ")][before:], 2.0)
            report = json.loads(got[-1][len("cat3d "):]) if got else {}
            return report.get("active") == "3d" and (report.get("state") or {}).get("frames", 0) > 2
        ok = bool(live) and d.run_until(drawn, 40.0, 0.5)
        # The mapped one of the window's X windows, the largest.
        shown = [g for g in (d.geometry(w) for w in live or []) if g.get("viewable")]
        g = max(shown, key=lambda g: g["w"] * g["h"]) if shown else None
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        time.sleep(0.5)
        shot = shots.take("live3d") if g else None
        chroma = (0x00, 0x47, 0xff)
        corner = d.pixel(shot, g["x"] + 4, g["y"] + g["h"] - 4) if shot else None
        # The cat: the middle of the window is mostly not the chroma colour.
        middle = (g["x"] + g["w"] * 2 // 5, g["y"] + g["h"] * 2 // 5, max(4, g["w"] // 5), max(4, g["h"] // 5)) if g else None
        covered = shots.opaque_share(shot, middle, chroma) if shot else -1
        if shot:
            shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts"), "live3d.png"))
        case("live_window_draws_the_3d_cat", ok and (report.get("state") or {}).get("api") == "webgl2" and d.near(corner, chroma, 20) and covered > 0.3,
             f"window {live} {g}, report {report}, corner {corner}, middle not chroma {covered:.2f}")


def webgl_off_falls_back_and_takes_a_click(build, settings):
    """Web views without WebGL: the page says why 3D is unavailable, draws the 2D cat in the corner
    of its stage, and a click on that cat reaches the page (the window takes it where the 2D cat is
    drawn, though the settings still say 3D)."""
    with d.Program(build, "cat3d-off", settings=settings, extra_env={"PIMBREL_E2E_WEBGL_OFF": "1"}, into=results) as run:
        probe = run.probe
        wid = d.find_window(run.proc.pid)
        loaded = probe.wait_for("loaded ", 20.0)
        if not wid or not loaded:
            case("webgl_off_falls_back_and_takes_a_click", False, f"window {wid}, page {loaded}")
            return
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        fell = until(probe, lambda r: r.get("failed3D") is True and r.get("active") == "2d", 20.0)
        why = probe.wait_for("console [Pimbrel-3D] unavailable, falling back to 2D mode:", 3.0)
        g = settled_geometry(wid)
        stage = element_rect(probe, "#pet-stage") or (0, 0, g["w"], g["h"])
        s = settings["scale"]
        left, top = stage[0] + stage[2] - 420 * s, stage[1] + stage[3] - 440 * s
        px, py = int(g["x"] + left + 196 * s), int(g["y"] + top + 250 * s)
        before = len([l for l in probe.lines() if l.startswith("mousedown ")])
        subprocess.run(["xdotool", "mousemove", str(px), str(py)], timeout=10)
        time.sleep(0.5)
        subprocess.run(["xdotool", "click", "1"], timeout=10)
        got = d.run_until(lambda: [l for l in probe.lines() if l.startswith("mousedown ")][before:], 3.0)
        subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
        case("webgl_off_falls_back_and_takes_a_click", fell.get("active") == "2d" and bool(why) and "WebGL unavailable (" in why and bool(got),
             f"report {fell}, log {why!r}, click at {(px, py)} in window {g}, stage {stage}: {got}")


def summary():
    passed = results.count(True)
    print(f"SUITE-RESULT {passed} {len(results) - passed}")
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
