#!/usr/bin/env python3
"""Fishing in the real program and its progress on disk.

1. Earlier web storage: a first run's page keeps a fishing record in its web storage (the probe
   sets the key), the program quits; with no fishing.json a second start imports it into
   fishing.json. The engine's storage file is copied to the artifacts (the unit tests' fixture
   comes from there).
2. (With the page's game) the tray starts fishing, a summoned catch is landed with xdotool, the
   bag grows in fishing.json and stays after a restart.

Usage: fishing.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, ask_page, settled_geometry  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)

results = []
# The focus rule, no casts left and 5 keys to the next one (a fishing record in the page's storage).
FIVE_KEYS_TO_A_CAST = {"ruleMode": "focus", "fishingCasts": 0, "typingProgress": 495, "typingTotalKeys": 495,
                       "treatBag": {"chicken": 2, "salmon": 2, "lobster": 2}}
ENGINE_RECORD = {"caughtCount": 7, "perfectCount": 1, "dexCounts": {"drumstick": 5, "lobster": 2},
                 "treatBag": {"chicken": 1, "salmon": 5, "lobster": 0}, "ruleMode": "focus"}


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def storage(probe, key, value=None):
    msg = {"do": "storage", "key": key}
    if value is not None:
        msg["value"] = value
    prefix = f"storage {key} "
    before = len([l for l in probe.lines() if l.startswith(prefix)])
    probe.emit("main", "e2e-ping", msg)
    got = d.run_until(lambda: [l for l in probe.lines() if l.startswith(prefix)][before:], 5.0)
    return json.loads(got[-1][len(prefix):]) if got else None


def engine_storage_files(data):
    return sorted(glob.glob(os.path.join(data, "localstorage", "*.localstorage")) +
                  glob.glob(os.path.join(data, "storage", "*", "*", "LocalStorage", "localstorage.sqlite3")))


def drive_import(build, artifacts):
    data = tempfile.mkdtemp(prefix="pimbrel-e2e-fishing-data-")
    try:
        env = {"WEBVIEW2_USER_DATA_FOLDER": data}
        with d.Program(build, "fishing-storage", extra_env=env, into=results) as run:
            loaded = run.probe.wait_for("loaded ", 20.0)
            case("first_run_page_loads", loaded)
            if not loaded:
                return
            kept = storage(run.probe, "pimbrel_fishing_v1", json.dumps(ENGINE_RECORD))
            case("page_keeps_a_record_in_web_storage", kept and json.loads(kept)["caughtCount"] == 7, f"kept {kept!r}")
            # The engine writes its storage in batches; give the batch time to reach the file.
            time.sleep(3)
        files = engine_storage_files(data)
        kept_files = []
        for f in files:
            # The engine may leave its write-ahead log beside the file (it holds the newest rows).
            look = tempfile.mkdtemp(prefix="pimbrel-e2e-fishing-look-")
            for part in (f, f + "-wal"):
                if os.path.exists(part):
                    shutil.copy(part, os.path.join(artifacts, "engine-" + os.path.basename(part)))
                    shutil.copy(part, look)
            keys = d.out("sqlite3", "-readonly", os.path.join(look, os.path.basename(f)), "SELECT key FROM ItemTable")
            shutil.rmtree(look, ignore_errors=True)
            if "pimbrel_fishing_v1" in keys.split():
                kept_files.append(f)
        case("engine_wrote_the_key_to_its_storage_file", kept_files, f"files {files}")

        # A second start with only that storage: the record comes back as fishing.json.
        with d.Program(build, "fishing-import", extra_env=env, into=results) as run:
            fishing = os.path.join(run.profile, "fishing.json")
            got = d.run_until(lambda: d.read_json(fishing), 20.0, 0.3)
            case("first_start_with_only_engine_storage_creates_fishing_json",
                 got and got.get("caughtCount") == 7 and got["dexCounts"]["lobster"] == 2 and got["treatBag"]["salmon"] == 5
                 and got.get("ruleMode") == "focus", f"fishing.json {got}")
    finally:
        shutil.rmtree(data, ignore_errors=True)


def fishing_state(probe):
    said = ask_page(probe, "fishing", "-")
    return json.loads(said) if said and said.strip().startswith("{") else None


def wait_state(probe, test, limit=10.0):
    return d.run_until(lambda: (lambda st: st if st and test(st) else None)(fishing_state(probe)), limit, 0.2)


def blue_share(shot, box):
    """The share of the box's pixels that are pond blue (more blue than red by a margin)."""
    x, y, w, h = box
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=20).stdout
    px = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
    return sum(1 for p in px if p[2] > p[0] + 60 and p[2] > 120) / max(1, len(px))


def reel_in(probe, wid):
    """Presses on the pond at the bite and keeps the bar over the catch with the mouse button
    until the reel ends; gives the state once the catch is landed (None otherwise)."""
    g = d.geometry(wid)
    px, py = g["x"] + g["w"] // 4, g["y"] + g["h"] * 7 // 8
    subprocess.run(["xdotool", "mousemove", str(px), str(py)], timeout=10)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    held = True
    st = wait_state(probe, lambda s: s["phase"] != "bite", 5.0)
    end = time.monotonic() + 30
    while st and st["phase"] == "reeling" and time.monotonic() < end:
        want = st["reel"] and st["reel"]["fish"] > st["reel"]["bar"] + st["reel"]["height"] / 2
        if want != held:
            subprocess.run(["xdotool", "mousedown" if want else "mouseup", "1"], timeout=10)
            held = want
        st = fishing_state(probe)
    if held:
        subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
    return wait_state(probe, lambda s: s["phase"] == "caught", 5.0)


def drive_game(build, artifacts):
    """The tray starts fishing; typed keys earn a cast; a summoned drumstick is reeled in with the
    mouse; the bag in fishing.json grows; after a restart with the web storage cleared it is there."""
    with tray.Session("fishing-game") as bus:
        watcher, env = bus.watcher, bus.env
        # A profile that outlives the first run: the restart starts on it again.
        profile = os.path.join(bus.work, "profile")
        shots = Shots(os.path.join(bus.work, "shots"))
        os.makedirs(shots.folder)
        with d.Program(build, "fishing-game", extra_env=env, into=results, profile=profile,
                       storage={"pimbrel_fishing_v1": FIVE_KEYS_TO_A_CAST}) as run:
            probe = run.probe
            wid = d.find_window(run.proc.pid)
            if not wid or not probe.wait_for("loaded ", 20.0):
                case("pet_page_loads", False)
                return
            probe.emit("main", "e2e-ping", {"do": "unblock"})
            probe.wait_for("unblocked", 5.0)
            registered = d.run_until(lambda: watcher.items, 15)
            item = registered and d.run_until(lambda: watcher.menu_item_id("🎣", prefix=True), 10)
            case("tray_menu_offers_fishing", item, f"registrations {watcher.items}")
            if not item:
                return
            watcher.click_menu_item(item)
            started = wait_state(probe, lambda st: st["running"], 10.0)
            case("tray_starts_fishing", started, f"state {fishing_state(probe)}")
            if not started:
                return
            g = settled_geometry(wid)
            time.sleep(0.5)
            shot = shots.keep(wid, "fishing-pond", artifacts, g)
            share = blue_share(shot, (g["x"], g["y"] + g["h"] * 3 // 4, g["w"], g["h"] // 5)) if shot else -1
            case("screenshot_shows_the_pond", share > 0.25, f"blue share {share:.2f} of the window's lower part, window {g}")
            case("no_casts_pill", started["pill"] == "🎣 ×0", f"state {started}")

            # Five keys typed anywhere earn a cast, which the cat casts at once.
            subprocess.run(["xdotool", "type", "--delay", "60", "fish!"], timeout=20)
            cast = wait_state(probe, lambda st: st["phase"] in ("casting", "waiting"), 8.0)
            stored = d.run_until(lambda: (lambda v: v if v and v.get("typingTotalKeys", 0) >= 500 else None)(
                d.read_json(os.path.join(profile, "fishing.json"))), 5.0, 0.2)
            case("typing_earns_a_cast_and_the_cat_casts", cast and stored and stored.get("typingTotalKeys", 0) >= 500,
                 f"state {fishing_state(probe)}, fishing.json {stored}")

            # A summoned drumstick bites; the user presses on the pond and keeps the bar on it.
            probe.emit("main", "e2e-ping", {"do": "invoke", "id": "summon", "cmd": "fishing_command_from_menu",
                                           "args": {"cmd": {"action": "summon-test", "catchId": "drumstick"}}})
            bite = wait_state(probe, lambda st: st["phase"] == "bite", 8.0)
            caught = reel_in(probe, wid)
            stored = d.run_until(lambda: (lambda v: v if v and v["dexCounts"].get("drumstick") == 1 else None)(
                d.read_json(os.path.join(profile, "fishing.json"))), 5.0, 0.3)
            case("a_drumstick_reeled_in_with_the_mouse_lands_in_fishing_json",
                 bite and caught and stored and stored["treatBag"]["chicken"] >= 3 and stored["caughtCount"] == 1,
                 f"bite {bite}, state {fishing_state(probe)}, fishing.json {d.read_json(os.path.join(profile, 'fishing.json'))}")
            kept = stored
        # Restarted with its web storage gone: the catch and the bag come back from fishing.json.
        shutil.rmtree(os.path.join(profile, "webview"), ignore_errors=True)
        with d.Program(build, "fishing-again", extra_env=env, into=results, profile=profile) as run:
            loaded = run.probe.wait_for("loaded ", 20.0)
            run.probe.emit("main", "e2e-ping", {"do": "invoke", "id": "native", "cmd": "get_fishing_state", "args": {}})
            native = run.probe.wait_for("reply e2e-native ", 10.0)
            again = loaded and d.run_until(lambda: (lambda v: json.loads(v) if v else None)(storage(run.probe, "pimbrel_fishing_v1")), 10.0, 0.5)
            # The page's boot merge may still be on its way: the record it keeps holds the catch.
            again = d.run_until(lambda: (lambda v: json.loads(v) if v and json.loads(v)["dexCounts"]["drumstick"] == 1 else None)(
                storage(run.probe, "pimbrel_fishing_v1")), 10.0, 0.5) or again
            on_disk = d.read_json(os.path.join(profile, "fishing.json"))
            case("progress_survives_a_restart_with_cleared_web_storage",
                 kept and again and again["dexCounts"]["drumstick"] == 1 and again["treatBag"]["chicken"] == kept["treatBag"]["chicken"]
                 and on_disk and on_disk["caughtCount"] == 1, f"native {native}, page {again}, fishing.json {on_disk}")


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    drive_import(build, artifacts)
    drive_game(build, artifacts)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
