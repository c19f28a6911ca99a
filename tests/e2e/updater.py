#!/usr/bin/env python3
"""The release updater end to end: a portable copy of the built program (its folder holds the
marker "tovuna-portable") on run.sh's X display, with its tray on a private bus (tray.py's
watcher), asking the tests' loopback release server (update_server.py, throwaway authority) for a
release v0.7.0 whose metadata is signed by a throwaway Ed25519 key.

The tray's "检查更新" sends "checking", then "available"; the open panel's pill turns into
"新版 v0.7.0 →" and its version card's badge into "有新版 v0.7.0"; the pet's toast offers the
version. A click on the toast's "立即安装" with a package whose bytes differ from the signed digest
brings the failure toast, and the program folder stays as it was; once the failure has passed the
toast offers the version again, and a click installs the right package: downloaded, verified and
installed, the program exits, the new copy starts from the same folder and removes the old one.

Usage: updater.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <p> <f>" last.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import panel  # noqa: E402
import tray  # noqa: E402
from hot_update import Signer  # noqa: E402  (the throwaway Ed25519 signer and its envelopes)
from driver import case, results, run_until  # noqa: E402
from gi.repository import GLib  # noqa: E402  (tray.py made sure the bindings are there)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "integration", "update_server.py")
TITLE = "托芙娜 Tovuna"
PACKAGE = "tovuna-0.7.0-linux-x64.tar.gz"


def portable_folder(build, folder, marker=None):
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copy2(os.path.join(build, "bin", "pimbrel"), os.path.join(folder, "bin", "pimbrel"))
    open(os.path.join(folder, "tovuna-portable"), "w").close()
    if marker:
        with open(os.path.join(folder, marker), "w") as f:
            f.write(marker)


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-updater-")
    server_dir = os.path.join(work, "server")
    server = subprocess.Popen([sys.executable, SERVER, "--dir", server_dir], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    ports = json.loads(server.stdout.readline())
    host = lambda name: f"127.0.0.1:{ports[name]}"  # noqa: E731
    signer = Signer(work)
    apps = os.path.join(work, "apps")
    program = os.path.join(apps, "Tovuna")
    portable_folder(build, program)
    exe = os.path.join(program, "bin", "pimbrel")

    # The release: the package (a portable folder that says it is the new one), its signed
    # metadata, and the release document on the official host.
    staging = os.path.join(work, "package")
    portable_folder(build, staging, marker="NEW-0.7.0")
    good = os.path.join(work, PACKAGE)
    subprocess.run(["tar", "-czf", good, "-C", staging, "."], check=True)
    with open(good, "rb") as f:
        good_bytes = f.read()
    tampered_bytes = good_bytes[:-64] + bytes(b ^ 0x5A for b in good_bytes[-64:])
    releases = os.path.join(server_dir, "official", "releases")
    files = os.path.join(releases, "v0.7.0")
    os.makedirs(files)
    now = int(time.time())
    with open(os.path.join(files, "release-metadata.json"), "w") as f:
        f.write(signer.envelope({"schemaVersion": 1, "version": "0.7.0", "issuedAt": now - 60, "expiresAt": now + 3600,
                                 "assets": [{"name": PACKAGE, "sha256": hashlib.sha256(good_bytes).hexdigest(),
                                             "size": len(good_bytes)}]}))
    base = f"https://{host('official')}/releases/v0.7.0/"
    with open(os.path.join(releases, "latest.json"), "w") as f:
        json.dump({"tag_name": "v0.7.0", "html_url": "https://github.com/tovuna/tovuna-pet/releases/tag/v0.7.0",
                   "body": "- 更快的启动\n- 新的托盘检查", "assets": [
                       {"name": PACKAGE, "browser_download_url": base + PACKAGE, "size": len(good_bytes)},
                       {"name": "release-metadata.json", "browser_download_url": base + "release-metadata.json"}]}, f)

    def serve_package(data):
        with open(os.path.join(files, PACKAGE), "wb") as f:
            f.write(data)

    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    address, bus_pid = tray.start_bus(work)
    watcher = tray.Watcher(address)
    probe_dir = os.path.join(work, "probe")
    os.makedirs(probe_dir)
    probe = driver.Probe(probe_dir)
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    with open(os.path.join(profile, "settings.json"), "w") as f:
        json.dump({"language": "zh-CN", "alwaysOnTop": True}, f)
    env = dict(os.environ, TOVUNA_PROFILE_DIR=profile, DBUS_SESSION_BUS_ADDRESS=address,
               XDG_RUNTIME_DIR=os.path.join(work, "run"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               PIMBREL_E2E_PROBE=probe_dir, PIMBREL_DESKTOP_LIB=os.path.join(build, "lib", "libpimbrel_desktop_e2e.so"),
               TOVUNA_UPDATE_PUBKEY=signer.public_hex, TOVUNA_CA_FILE=ports["ca"],
               TOVUNA_RELEASE_HOST=host("official"), TOVUNA_RELEASE_MIRROR_HOST=host("mirror"),
               TOVUNA_RELEASE_BACKUP_HOST=host("backup"),
               TOVUNA_RELEASE_REPOSITORY_DOCUMENT=f"https://127.0.0.1:{ports['dead']}/latest")
    for v in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(v, None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log_path = os.path.join(work, "pimbrel.log")
    log = open(log_path, "w")
    proc = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    new_pid = None
    shots = os.path.join(build, "e2e-artifacts")
    os.makedirs(shots, exist_ok=True)

    def stages():
        return [json.loads(line[len("trace event zuno-update-status "):])["stage"]
                for line in probe.lines("main") if line.startswith("trace event zuno-update-status ")]

    try:
        up = run_until(lambda: tray.window_titled(proc.pid, TITLE), 40)
        case("portable_copy_starts", up is not None and run_until(lambda: watcher.items, 20))
        run_until(lambda: probe.lines("main"), 20)
        probe.emit("main", "e2e-ping", {"do": "listen", "event": "zuno-update-status"})
        probe.emit("main", "e2e-ping", {"do": "trace", "match": "^(install_update|zuno-update-status)$"})
        run_until(lambda: any(l.startswith("tracing ") for l in probe.lines("main")), 10)

        # The panel open before the check: the tray's outcome reaches it as an event.
        panel.invoke(probe, "main", 1, "open_context_menu", {})
        menu = panel.menu_window(proc.pid)
        case("panel_opens", menu is not None)
        def shown(label, selector, do="text", **more):
            answer = panel.ask(probe, label, do, selector, **more)
            try:
                return json.loads(answer) if answer else None
            except ValueError:
                return answer

        def pill():
            return shown("menu", "#update-pill")
        case("panel_pill_checks_before", run_until(lambda: pill() == "检查更新", 15), str(pill()))

        item = watcher.menu_item_id("检查更新")
        case("tray_has_the_check_item", item is not None)
        if item is not None:
            watcher.click_menu_item(item)
        found = run_until(lambda: "available" in stages(), 40)
        case("tray_check_says_checking_then_available", found and stages()[:2] == ["checking", "available"], str(stages()))
        case("panel_pill_shows_the_release", run_until(lambda: pill() == "新版 v0.7.0 →", 10), str(pill()))
        if menu is not None:
            panel.click(probe, menu, "#gear")

        def badge():
            return shown("menu", "#update-badge")
        case("panel_badge_shows_the_release", run_until(lambda: badge() == "有新版 v0.7.0", 10), str(badge()))
        subprocess.run(["import", "-window", "root", os.path.join(shots, "updater_available.png")], check=False)
        if menu is not None:
            panel.click(probe, menu, "#gear")

        def toast():
            return (shown("main", "#pet-toast", "attr", name="data-kind"),
                    shown("main", "#pet-toast .pet-toast-text") or "")

        def click_install():
            # The pet window's toast button, clicked where the user sees it.
            return up is not None and run_until(lambda: panel.click(probe, up, '#pet-toast [data-toast-button="install"]',
                                                                    label="main"), 20)
        case("pet_toast_offers_the_release", run_until(lambda: toast()[0] == "update" and "v0.7.0" in toast()[1], 15),
             str(toast()))

        cached = panel.invoke(probe, "main", 2, "get_cached_update_info")
        case("cached_record_has_the_signed_package",
             isinstance(cached, dict) and cached.get("installKind") == "linux-portable" and cached.get("assetName") == PACKAGE
             and cached.get("assetSha256") == hashlib.sha256(good_bytes).hexdigest(), json.dumps(cached))

        # A package that does not match its signed digest: refused, the folder untouched.
        serve_package(tampered_bytes)
        case("toast_install_button_clicked", click_install())
        failed = run_until(lambda: toast()[0] == "install_failed" and toast()[1].startswith("⚠"), 30)
        case("tampered_package_shows_the_failure_toast", bool(failed) and proc.poll() is None, str(toast()))
        subprocess.run(["import", "-window", "root", os.path.join(shots, "updater_refused.png")], check=False)
        case("tampered_package_leaves_the_folder",
             sorted(os.listdir(apps)) == ["Tovuna"] and not os.path.exists(os.path.join(program, "NEW-0.7.0"))
             and os.path.isfile(exe), str(os.listdir(apps)))
        case("failure_stage_reaches_the_page", "error" in stages() or "downloading" in stages(), str(stages()))

        # The right package: the failure passes, the toast offers the version again; downloaded,
        # verified, installed; this copy exits, the new one starts.
        serve_package(good_bytes)
        case("toast_offers_the_release_again", run_until(lambda: toast()[0] == "update", 20), str(toast()))
        case("toast_install_button_clicked_again", click_install())
        exited = run_until(lambda: proc.poll() is not None, 40)
        case("installing_copy_exits", exited, str(stages()))
        case("install_stages_in_order",
             [s for s in stages() if s in ("downloading", "verifying", "installing")][-3:] == ["downloading", "verifying", "installing"],
             str(stages()))
        case("new_copy_in_the_program_folder", os.path.isfile(os.path.join(program, "NEW-0.7.0")), str(os.listdir(program)))

        def new_process():
            for pid in os.listdir("/proc"):
                if pid.isdigit() and int(pid) != proc.pid:
                    try:
                        if os.readlink(f"/proc/{pid}/exe") == exe:
                            return int(pid)
                    except OSError:
                        continue
            return None
        new_pid = run_until(new_process, 20)
        case("new_copy_runs", new_pid is not None)
        case("new_copy_removes_the_old_folder", run_until(lambda: sorted(os.listdir(apps)) == ["Tovuna"], 30), str(os.listdir(apps)))
        case("new_copy_shows_the_pet", new_pid is not None and run_until(lambda: tray.window_titled(new_pid, TITLE), 40) is not None)
        subprocess.run(["import", "-window", "root", os.path.join(shots, "updater_installed.png")], check=False)
    finally:
        if new_pid is not None:
            try:
                os.killpg(os.getpgid(new_pid), 15)
            except (ProcessLookupError, PermissionError):
                try:
                    os.kill(new_pid, 15)
                except ProcessLookupError:
                    pass
            run_until(lambda: not os.path.exists(f"/proc/{new_pid}"), 10)
        tray.stop(proc)
        try:
            os.kill(bus_pid, 15)
        except ProcessLookupError:
            pass
        server.stdin.close()
        server.terminate()
        server.wait()
        loop.quit()
        log.close()
        if not all(results):
            with open(log_path, errors="replace") as f:
                sys.stdout.write("--- pimbrel output ---\n" + f.read()[-4000:])
            print("--- page.log ---\n" + "\n".join(probe.lines("main")[-40:]))
        shutil.rmtree(work, ignore_errors=True)
        driver.summary()


if __name__ == "__main__":
    main()
    sys.exit(0 if results and all(results) else 1)
