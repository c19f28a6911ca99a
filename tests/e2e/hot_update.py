#!/usr/bin/env python3
"""Interface updates end to end: the real pimbrel on run.sh's X display, with its tray on a
private bus (tray.py's watcher), asking a loopback HTTPS update service (hot_update_server.py,
throwaway authority) for a web bundle signed by a throwaway Ed25519 key.

The first check (12 s after the start) stages bundle v2: the tooltip says so and the tray's update
item reads "应用小更新（立即刷新）"; clicking it serves v2, the pet page reloads into it and confirms
it. A restart keeps v2. A v3 whose page never confirms is staged, tried on two starts and rolled
back on the third, back to v2.

Usage: hot_update.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import tray  # noqa: E402
from driver import case, results, run_until  # noqa: E402
from gi.repository import GLib  # noqa: E402  (tray.py made sure the bindings are there)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "integration", "hot_update_server.py")
TITLE = "托芙娜 Tovuna"


def openssl(*args, **kw):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kw).stdout


class Signer:
    def __init__(self, work):
        self.key = os.path.join(work, "signer.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.key)
        self.public_hex = openssl("pkey", "-in", self.key, "-pubout", "-outform", "DER")[-32:].hex()
        self.work = work

    def sign_hex(self, data):
        path = os.path.join(self.work, "to-sign")
        with open(path, "wb") as f:
            f.write(data)
        return openssl("pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", path).hex()

    def envelope(self, payload):
        raw = json.dumps(payload).encode()
        return json.dumps({"schemaVersion": 1, "payloadBase64": base64.b64encode(raw).decode(),
                           "signatureHex": self.sign_hex(raw)})


def make_bundle(folder, out_file):
    subprocess.run(["tar", "--format=gnu", "-czf", out_file, "-C", folder, "."], check=True)
    with open(out_file, "rb") as f:
        return f.read()


def read_state(profile):
    try:
        with open(os.path.join(profile, "hot-update", "state.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    build = os.path.abspath(sys.argv[1])
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-hot-update-")
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "hot-update"))
    os.makedirs(os.path.join(www, "bundles"))
    server = subprocess.Popen([sys.executable, SERVER, "--dir", os.path.join(work, "certs"), "--root", www],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = json.loads(server.stdout.readline())
    origin = f"127.0.0.1:{ports['https']}"
    signer = Signer(work)
    profile = os.path.join(work, "profile")
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    bus_pids, procs = [], []

    def publish(version, folder):
        archive = make_bundle(folder, os.path.join(www, "bundles", version + ".tar.gz"))
        manifest = {"bundleVersion": version, "minNativeVersion": "0.6.0",
                    "tarGzUrl": f"https://{origin}/bundles/{version}.tar.gz", "sha256": __import__("hashlib").sha256(archive).hexdigest(),
                    "sizeBytes": len(archive), "signatureHex": signer.sign_hex(archive), "notes": "v " + version}
        with open(os.path.join(www, "hot-update", "manifest.json"), "w") as f:
            f.write(signer.envelope(manifest))

    def start(name):
        env = dict(os.environ, TOVUNA_PROFILE_DIR=profile, DBUS_SESSION_BUS_ADDRESS=address,
                   XDG_RUNTIME_DIR=os.path.join(work, name + "-run"), TOVUNA_UPDATE_PUBKEY=signer.public_hex,
                   TOVUNA_CA_FILE=ports["ca"], TOVUNA_RELEASE_HOST=origin, TOVUNA_RELEASE_BACKUP_HOST=origin,
                   TOVUNA_RELEASE_MIRROR_HOST=origin)
        for v in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(v, None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        log = open(os.path.join(work, name + ".log"), "w")
        proc = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        procs.append(proc)
        up = run_until(lambda: tray.window_titled(proc.pid, TITLE), 30)
        return proc, up

    try:
        # v2: the program's own pages with a marker in the pet page.
        v2 = os.path.join(work, "v2")
        shutil.copytree(os.path.join(build, "web-dist"), v2)
        with open(os.path.join(v2, "index.html"), encoding="utf-8") as f:
            page = f.read()
        with open(os.path.join(v2, "index.html"), "w", encoding="utf-8") as f:
            f.write(page.replace("<head>", '<head><meta name="tovuna-bundle" content="0.6.3-hot.2">', 1))
        publish("0.6.3-hot.2", v2)

        address, pid = tray.start_bus(work)
        bus_pids.append(pid)
        watcher = tray.Watcher(address)
        proc, up = start("first")
        case("pet_starts_with_the_built_in_interface", up and not read_state(profile).get("activeVersion"))
        staged = run_until(lambda: read_state(profile).get("pendingVersion") == "0.6.3-hot.2", 40)
        case("first_check_stages_v2", staged, json.dumps(read_state(profile)))
        case("tooltip_says_an_update_waits",
             run_until(lambda: watcher.items and "已同步小更新待生效" in watcher.item_property("ToolTip")[3], 10),
             str(watcher.items and watcher.item_property("ToolTip")))
        item = watcher.menu_item_id("应用小更新（立即刷新）") if watcher.items else None
        case("tray_offers_to_apply_it", item is not None)
        if item is not None:
            watcher.click_menu_item(item)
        confirmed = run_until(lambda: read_state(profile).get("activeVersion") == "0.6.3-hot.2"
                              and read_state(profile).get("pendingVersion") is None, 30)
        case("applied_v2_reloads_and_confirms", confirmed, json.dumps(read_state(profile)))
        shot = os.path.join(build, "e2e-artifacts", "hot_update_v2.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-window", "root", shot], check=False)
        case("pet_window_still_up_after_reload", tray.window_titled(proc.pid, TITLE) is not None)
        tray.stop(proc)

        # A restart keeps v2; then v3, whose page never confirms, is staged.
        v3 = os.path.join(work, "v3")
        os.makedirs(v3)
        for name, text in (("index.html", "<html><body>v3 never starts</body></html>"), ("menu.html", "m")):
            with open(os.path.join(v3, name), "w") as f:
                f.write(text)
        publish("0.6.3-hot.3", v3)
        proc, up = start("second")
        case("restart_keeps_v2", up and read_state(profile).get("activeVersion") == "0.6.3-hot.2"
             and read_state(profile).get("pendingVersion") is None, json.dumps(read_state(profile)))
        case("second_check_stages_v3", run_until(lambda: read_state(profile).get("pendingVersion") == "0.6.3-hot.3", 40),
             json.dumps(read_state(profile)))
        tray.stop(proc)

        attempts = []
        for n in range(3):
            proc, up = start(f"trial-{n}")
            run_until(lambda: False, 3)  # long enough for a page that would confirm to do so
            attempts.append(dict(read_state(profile)))
            tray.stop(proc)
        s1, s2, s3 = attempts
        case("v3_served_on_two_starts", s1.get("pendingBootAttempts") == 1 and s2.get("pendingBootAttempts") == 2
             and s1.get("activeVersion") == "0.6.3-hot.3", json.dumps(attempts))
        case("third_start_rolls_v3_back_to_v2", s3.get("activeVersion") == "0.6.3-hot.2" and s3.get("pendingVersion") is None
             and s3.get("blacklistedVersions") == ["0.6.3-hot.3"], json.dumps(s3))
    finally:
        for p in procs:
            tray.stop(p)
        for pid in bus_pids:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        server.stdin.close()
        server.terminate()
        server.wait()
        loop.quit()
        if not all(results):
            for name in sorted(os.listdir(work)):
                if name.endswith(".log"):
                    with open(os.path.join(work, name), errors="replace") as f:
                        sys.stdout.write(f"--- {name} ---\n" + f.read()[-2000:])
        shutil.rmtree(work, ignore_errors=True)
        driver.summary()


if __name__ == "__main__":
    main()
    sys.exit(0 if results and all(results) else 1)
