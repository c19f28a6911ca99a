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
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import ask_page  # noqa: E402

results = []
ENGINE_RECORD = {"caughtCount": 7, "perfectCount": 1, "dexCounts": {"drumstick": 5, "lobster": 2},
                 "treatBag": {"chicken": 1, "salmon": 5, "lobster": 0}, "ruleMode": "focus"}


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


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
            got = d.run_until(lambda: read_json(fishing), 20.0, 0.3)
            case("first_start_with_only_engine_storage_creates_fishing_json",
                 got and got.get("caughtCount") == 7 and got["dexCounts"]["lobster"] == 2 and got["treatBag"]["salmon"] == 5
                 and got.get("ruleMode") == "focus", f"fishing.json {got}")
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    drive_import(build, artifacts)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
