#!/usr/bin/env python3
"""Downloaded toolbox plugins in the real program: a loopback HTTPS update service
(hot_update_server.py, throwaway authority) offers a signed catalog with two packages signed by a
throwaway Ed25519 key. After the first check (12 s after the start) the toolbox lists them; the
user takes "desk-weather", the program downloads, verifies and installs it and the panel opens its
view from the installed folder. "desk-calendar" throws while it draws: it is quarantined and its
card says so. A restart keeps both states. The service then signs a newer catalog with
desk-weather 1.1.0: after the next start's check its card offers "更新", and a click installs the
new version beside the old one and the tool opens as 1.1.0. Putting a tool away removes its
folder.

Usage: plugins.py <build-dir>."""
import hashlib
import json
import os
import sys

import driver as d
import panel as p
import toolbox as t
from hot_update import Signer, make_bundle

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration", "hot_update_server.py")

WEATHER = """export default {
  id: 'desk-weather',
  renderView(container) {
    const box = document.createElement('div');
    box.dataset.dw = 'hello';
    box.style.cssText = 'padding:24px;font-size:20px;background:#cfe8ff;color:#123';
    box.textContent = '桌面天气 1.0.0 已从签名包装好';
    container.replaceChildren(box);
  },
};
"""
CALENDAR = """export default {
  id: 'desk-calendar',
  renderView() { throw new Error('月历画不出来'); },
};
"""


def main():
    build = os.path.abspath(sys.argv[1])
    t.BUILD = build
    import subprocess
    import tempfile
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-plugins-srv-")
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "hot-update"))
    os.makedirs(os.path.join(www, "plugins"))
    server = subprocess.Popen([sys.executable, SERVER, "--dir", os.path.join(work, "certs"), "--root", www],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(server.stdout.readline())
        origin = f"127.0.0.1:{ports['https']}"
        signer = Signer(work)

        def package(pid, source, version="1.0.0"):
            folder = os.path.join(work, pid + "-" + version)
            os.makedirs(folder)
            with open(os.path.join(folder, "index.js"), "w", encoding="utf-8") as f:
                f.write(source)
            archive = make_bundle(folder, os.path.join(www, "plugins", f"{pid}-{version}.tar.gz"))
            return {"id": pid, "version": version, "name": {"desk-weather": "桌面天气", "desk-calendar": "桌面月历"}[pid],
                    "subtitle": "签名下载的小道具", "delivery": "signed-ota", "entryPath": "index.js",
                    "tarGzUrl": f"https://{origin}/plugins/{pid}-{version}.tar.gz", "sha256": hashlib.sha256(archive).hexdigest(),
                    "sizeBytes": len(archive), "signatureHex": signer.sign_hex(archive)}

        def publish(version, plugins):
            with open(os.path.join(www, "hot-update", "plugins-catalog.json"), "w") as f:
                f.write(signer.envelope({"catalogVersion": version, "plugins": plugins}))
        calendar = package("desk-calendar", CALENDAR)
        publish("2026.12.27", [package("desk-weather", WEATHER), calendar])

        env = {"TOVUNA_UPDATE_PUBKEY": signer.public_hex, "TOVUNA_CA_FILE": ports["ca"], "TOVUNA_RELEASE_HOST": origin,
               "TOVUNA_RELEASE_BACKUP_HOST": origin, "TOVUNA_RELEASE_MIRROR_HOST": origin,
               "https_proxy": "", "HTTPS_PROXY": "", "http_proxy": "", "HTTP_PROXY": "", "all_proxy": "", "ALL_PROXY": ""}
        settings = {"alwaysOnTop": True, "clickThroughLocked": False, "scale": 0.44, "obsEnabled": False}
        with d.Program(build, "plugins", settings=settings, extra_env=env) as run:
            hot = os.path.join(run.profile, "hot-update")
            synced = d.run_until(lambda: os.path.exists(os.path.join(hot, "plugins-catalog.verified.json")), 40)
            d.case("plugins_catalog_synced_by_the_first_check", synced)
            wid = t.open_menu(run, 1)
            d.case("plugins_panel_opens", wid is not None)
            if wid is None:
                return d.summary()
            p.click(run.probe, wid, '#tabs [data-tab="toolbox"]')
            listed = t.wait_text(run, "#toolbox-list", lambda s: "桌面天气" in s and "桌面月历" in s, 15)
            d.case("plugins_toolbox_lists_the_signed_tools", listed is not None, f"list {t.text(run, '#toolbox-list')!r}")

            took = t.take(run, wid, "desk-weather", '[data-dw="hello"]')
            shown = t.wait_text(run, '[data-dw="hello"]', lambda s: "签名包" in s, 10)
            d.case("plugins_taken_tool_opens_from_its_installed_folder", took and shown is not None,
                   f"toast {t.text(run, '#toast')!r}")
            shots = os.environ.get("PIMBREL_E2E_SHOTS", run.work)
            subprocess.run(["import", "-window", wid, shots + "/plugins-desk-weather.png"], timeout=20)
            state = d.read_json(os.path.join(hot, "plugins-state.json")) or {}
            record = state.get("installedOta", {}).get("desk-weather", {})
            d.case("plugins_registry_records_the_install",
                   state.get("enabled") == ["desk-weather"] and record.get("entryPath") == "/plugins/desk-weather/index.js"
                   and os.path.isfile(os.path.join(hot, "plugins", "desk-weather", "1.0.0", "index.js")), json.dumps(state))

            p.click(run.probe, wid, "#plugin-back")
            p.click(run.probe, wid, '.tool-card[data-plugin="desk-calendar"] .take')
            quarantined = t.wait_text(run, '.tool-card[data-plugin="desk-calendar"]', lambda s: "已隔离保护主猫" in s, 15)
            state = d.read_json(os.path.join(hot, "plugins-state.json")) or {}
            d.case("plugins_faulty_tool_is_quarantined",
                   quarantined is not None and "月历画不出来" in state.get("faulted", {}).get("desk-calendar", ""),
                   f"card {t.text(run, '.tool-card[data-plugin=desk-calendar]')!r}, state {json.dumps(state)}")
            subprocess.run(["import", "-window", wid, shots + "/plugins-quarantined.png"], timeout=20)

            drawn = len([line for line in run.probe.lines("main") if line == "drawn"])
            t.restart(run)
            wid = t.open_menu(run, 2, drawn)
            d.case("plugins_panel_opens_after_restart", wid is not None)
            if wid is None:
                return d.summary()
            p.click(run.probe, wid, '#tabs [data-tab="toolbox"]')
            kept = t.wait_text(run, '.tool-card[data-plugin="desk-calendar"]', lambda s: "已隔离保护主猫" in s, 15)
            p.click(run.probe, wid, '.tool-card[data-plugin="desk-weather"] .open')
            again = t.wait_text(run, '[data-dw="hello"]', lambda s: "签名包" in s, 10)
            d.case("plugins_states_back_after_restart", kept is not None and again is not None)

            # A newer signed catalog: the next start's check brings it, the card offers "更新".
            publish("2026.12.28", [package("desk-weather", WEATHER.replace("1.0.0", "1.1.0"), "1.1.0"), calendar])
            verified = os.path.join(hot, "plugins-catalog.verified.json")
            drawn = len([line for line in run.probe.lines("main") if line == "drawn"])
            t.restart(run)
            synced = d.run_until(lambda: "2026.12.28" in (open(verified, encoding="utf-8").read() if os.path.exists(verified) else ""), 40)
            d.case("plugins_newer_catalog_synced", synced)
            wid = t.open_menu(run, 3, drawn)
            if wid is None:
                d.case("plugins_panel_opens_for_the_update", False)
                return d.summary()
            p.click(run.probe, wid, '#tabs [data-tab="toolbox"]')
            offered = t.wait_text(run, '.tool-card[data-plugin="desk-weather"] .update', lambda s: s == "更新", 15)
            d.case("plugins_card_offers_the_update", offered is not None,
                   f"card {t.text(run, '.tool-card[data-plugin=desk-weather]')!r}")
            subprocess.run(["import", "-window", wid, shots + "/plugins-update-offered.png"], timeout=20)
            p.click(run.probe, wid, '.tool-card[data-plugin="desk-weather"] .update')

            def upgraded():
                state = d.read_json(os.path.join(hot, "plugins-state.json")) or {}
                return state.get("installedOta", {}).get("desk-weather", {}).get("version") == "1.1.0"
            d.case("plugins_update_installs_the_new_version",
                   d.run_until(upgraded, 20) and os.path.isfile(os.path.join(hot, "plugins", "desk-weather", "1.1.0", "index.js")),
                   json.dumps(d.read_json(os.path.join(hot, "plugins-state.json"))))
            gone_button = d.run_until(lambda: t.text(run, '.tool-card[data-plugin="desk-weather"] .update') is None, 10)
            p.click(run.probe, wid, '.tool-card[data-plugin="desk-weather"] .open')
            newer = t.wait_text(run, '[data-dw="hello"]', lambda s: "1.1.0" in s, 10)
            d.case("plugins_updated_tool_opens_as_the_new_version", gone_button and newer is not None,
                   f"view {t.text(run, '[data-dw=hello]')!r}")

            p.click(run.probe, wid, "#plugin-close")
            gone = d.run_until(lambda: not os.path.exists(os.path.join(hot, "plugins", "desk-weather")), 10)
            state = d.read_json(os.path.join(hot, "plugins-state.json")) or {}
            d.case("plugins_put_away_removes_the_folder", gone and "desk-weather" not in state.get("installedOta", {}),
                   json.dumps(state))
    finally:
        server.stdin.close()
        server.terminate()
        server.wait(10)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
