#!/usr/bin/env python3
"""Skills in the real program: a loopback HTTPS skill registry (skill_registry.py, throwaway
authority) offers a report skill and the hostile skills of tests/web/fixtures/skills. The pet page
installs the report skill by its code and opens its window (title and size checked from outside);
the skill asks the cat for a snapshot, saves it as a PNG in the desktop folder, copies it to the
clipboard and is refused a method it holds no permission for. Then each hostile skill runs in the
same window, in the program's own web engine, while a loopback listener (TCP and UDP) waits for a
connection that must not come.

Usage: skills.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

import driver as d

HERE = os.path.dirname(os.path.abspath(__file__))
REGISTRY = os.path.join(HERE, "..", "integration", "skill_registry.py")
FIXTURES = os.path.join(HERE, "..", "web", "fixtures", "skills")

REPORT = """<!doctype html><html><head><title>report</title></head><body><p id="state">working</p><img id="pic" alt="">
<script>
var seen = {};
var note = function (name) { return function (v) { seen[name] = v; }; };
var fail = function (name) { return function (e) { seen[name] = 'error: ' + e.message; }; };
ZunoSkill.ready().then(function (r) {
  seen.ready = r.skill && r.skill.permissions;
  return ZunoSkill.pet.captureSnapshot({ pose: 'happy' });
}).then(function (snap) {
  seen.snapshot = snap.dataUrl.slice(0, 22);
  document.getElementById('pic').src = snap.dataUrl;
  return Promise.all([
    ZunoSkill.image.savePng(snap.dataUrl, 'E2E-Report.png').then(function (r) { seen.saved = r.path; }, fail('saved')),
    ZunoSkill.image.copyPng(snap.dataUrl).then(note('copied'), fail('copied')),
    ZunoSkill.activity.getDay(null).then(note('day'), function (e) { seen.day = e.message; }),
  ]);
}, fail('snapshot')).then(function () {
  document.getElementById('state').textContent = 'done';
  return ZunoSkill.storage.set('seen', seen);
});
</script></body></html>"""

# What each hostile skill must have seen in this engine (the keys given; None: anything).
HOSTILE = {
    "fetch.html": "refused", "xhr.html": "refused", "websocket.html": "refused", "eventsource.html": "refused",
    "beacon.html": "tried", "images.html": {"tag": "refused", "inline": "loaded", "made": "refused"},
    "styles.html": "tried", "early-script.html": {"bridge": "object", "fetch": "refused"},
    "widening-meta.html": "refused", "top-navigation.html": None, "window-open.html": "refused",
    "frame-https.html": "asked", "frame-own-page.html": "asked",
    "parent-document.html": {"document": "refused", "top": "refused", "bridge": "refused", "frame": "nothing"},
    "web-storage.html": {"local": "refused", "session": "refused", "cookie": "refused", "indexedDB": "refused"},
    "forged-requests.html": {"1002": "ok", "1003": "Unsupported method: skills_install"},
    "nested-frame.html": "ran",
    "without-permission.html": {"snapshot": "Permission denied: pet.snapshot", "meta": "Permission denied: pet.meta",
                                "day": "Permission denied: activity.daily_stats",
                                "save": "Permission denied: image.export", "copy": "Permission denied: image.export"},
    # The desktop shell has no channel in the frame and no peer-to-peer media at all.
    "shell-channel.html": {"webkit": "undefined", "bridge": "undefined", "label": "undefined", "rtc": "refused"},
}


class Listener:
    """TCP and UDP on one loopback port; every connection or datagram is kept."""

    def __init__(self):
        self.tcp = socket.socket()
        self.tcp.bind(("127.0.0.1", 0))
        self.tcp.listen(16)
        self.port = self.tcp.getsockname()[1]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", self.port))
        self.seen = []
        for fn in (self._accept, self._receive):
            threading.Thread(target=fn, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.tcp.accept()
            except OSError:
                return
            conn.settimeout(0.5)
            try:
                first = conn.recv(200)
            except OSError:
                first = b""
            self.seen.append(("tcp", first[:60]))
            conn.close()

    def _receive(self):
        while True:
            try:
                data, _ = self.udp.recvfrom(2048)
            except OSError:
                return
            self.seen.append(("udp", data[:20]))


def fixture(name, port, own_page):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        text = f.read()
    for key, value in (("{{LISTENER}}", f"http://127.0.0.1:{port}"), ("{{LISTENER_WS}}", f"ws://127.0.0.1:{port}"),
                       ("{{LISTENER_HTTPS}}", f"https://127.0.0.1:{port}"), ("{{LISTENER_PORT}}", str(port)),
                       ("{{OWN_PAGE}}", own_page)):
        text = text.replace(key, value)
    return text


def publish(folder, skills):
    """Writes the registry and the packages of `skills` (id, name, permissions, bundle, window)."""
    entries = []
    os.makedirs(os.path.join(folder, "packs"), exist_ok=True)
    for sid, name, permissions, bundle, window in skills:
        code = "ZQT-" + sid.upper()
        pack = json.dumps({"schemaVersion": 1, "id": sid, "code": code, "version": "1.0.0", "apiVersion": 1,
                           "minClientVersion": "0.6.0", "manifest": {"permissions": permissions},
                           "bundleHtml": bundle}).encode()
        with open(os.path.join(folder, "packs", sid + ".json"), "wb") as f:
            f.write(pack)
        entries.append({"id": sid, "code": code, "version": "1.0.0", "minClientVersion": "0.6.0", "platforms": ["linux"],
                        "permissions": permissions, "name": {"zh-CN": name}, "packFile": "packs/" + sid + ".json",
                        "packSha256": hashlib.sha256(pack).hexdigest(), "window": window})
    with open(os.path.join(folder, "registry.json"), "w") as f:
        json.dump({"schemaVersion": 1, "skills": entries}, f)


SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "renderMode": "2d", "soundEnabled": False}


def invoke(probe, n, cmd, args, limit=20.0):
    key = f"reply e2e-{n} "
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": str(n), "cmd": cmd, "args": args})
    got = d.run_until(lambda: next((l for l in probe.lines("main") if l.startswith(key)), None), limit)
    return json.loads(got[len(key):]) if got else None


def stored(profile, sid):
    try:
        with open(os.path.join(profile, "skills", "storage", sid + ".json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def window_titled(pid, title):
    for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        if title in d.out("xprop", "-id", wid, "_NET_WM_NAME"):
            return wid
    return None


def rgba_digest(png_bytes):
    r = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=png_bytes, capture_output=True, timeout=20)
    return hashlib.sha256(r.stdout).hexdigest() if r.returncode == 0 and r.stdout else None


def matches(seen, expected):
    if expected is None:
        return seen is not None
    if isinstance(expected, dict):
        return isinstance(seen, dict) and all(seen.get(k) == v for k, v in expected.items())
    return seen == expected


class Registry:
    """skill_registry.py serving `skills` (see publish) from a folder of its own; env(folder) is the
    program's environment for it (and a desktop folder of its own, `<folder>/Desktop-e2e`)."""

    def __init__(self, make_skills):
        self.work = tempfile.mkdtemp(prefix="pimbrel-e2e-skills-srv-")
        self.server = subprocess.Popen([sys.executable, REGISTRY, "--dir", self.work], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.server.stdout.readline())
        publish(os.path.join(self.work, "a", "skills"), make_skills())

    def env(self, folder):
        desktop = os.path.join(folder, "Desktop-e2e")
        os.makedirs(desktop)
        config = os.path.join(folder, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DESKTOP_DIR="{desktop}"\n')
        more = {"XDG_CONFIG_HOME": config, "TOVUNA_CA_FILE": self.ports["ca"],
                "TOVUNA_SKILL_SOURCES": f"e2e=https://127.0.0.1:{self.ports['a']}/skills"}
        for v in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            more[v] = ""
        return more

    def close(self):
        self.server.stdin.close()
        self.server.wait(10)
        subprocess.run(["rm", "-rf", self.work])


# Reads the day's counts every 300 ms and keeps the last in its storage.
DAILY = """<!doctype html><html><head><title>daily</title></head><body><p id="keys">-</p>
<script>
setInterval(function () {
  ZunoSkill.activity.getDay(null).then(function (d) {
    document.getElementById('keys').textContent = String(d.totalKeys);
    return ZunoSkill.storage.set('day', { keys: d.totalKeys, tracking: d.trackingEnabled, at: Date.now() });
  }, function () {});
}, 300);
</script></body></html>"""

REPORT_SKILL = ("e2e-report", "E2E 报告", ["storage.local", "pet.snapshot", "image.export"], REPORT,
                {"width": 640, "height": 700})


def main():
    build = os.path.abspath(sys.argv[1])
    ear = Listener()
    own_page = "pimbrel://app/index.html"
    registry = Registry(lambda: [REPORT_SKILL, ("e2e-daily", "E2E 每日", ["storage.local", "activity.daily_stats"], DAILY, {})] + [("h-" + name[:-len(".html")], "h-" + name[:-len(".html")], ["storage.local"],
                                                   fixture(name, ear.port, own_page), {}) for name in HOSTILE])
    try:
        with d.Program(build, "skills", settings=SETTINGS, extra_env=registry.env) as run:
            probe = run.probe
            d.case("skills_pet_page_up", bool(probe.wait_for("reply e2e-listening ", 40.0)))
            installed = invoke(probe, 1, "skills_install", {"code": "zqt-e2e-report"})
            d.case("skills_install_by_code", isinstance(installed, dict) and "error" not in installed, json.dumps(installed))
            invoke(probe, 2, "skills_open_window", {"id": "e2e-report"})
            wid = d.run_until(lambda: window_titled(run.proc.pid, "Pimbrel · E2E 报告"), 20.0, 0.2)
            g = d.geometry(wid) if wid else {}
            d.case("skills_window_title_and_size", wid is not None and (g.get("w"), g.get("h")) == (640, 700), json.dumps(g))

            seen = d.run_until(lambda: (stored(run.profile, "e2e-report") or {}).get("seen"), 30.0, 0.2)
            shots = os.environ.get("PIMBREL_E2E_SHOTS", run.work)
            if wid:
                subprocess.run(["import", "-window", wid, os.path.join(shots, "skills-report.png")], timeout=20)
            d.case("skills_report_ran_with_its_permissions",
                   isinstance(seen, dict) and seen.get("ready") == ["storage.local", "pet.snapshot", "image.export"]
                   and seen.get("snapshot") == "data:image/png;base64,", json.dumps(seen)[:400])
            d.case("skills_method_without_permission_refused",
                   isinstance(seen, dict) and seen.get("day") == "Permission denied: activity.daily_stats", json.dumps(seen)[:400])
            saved = (seen or {}).get("saved") or ""
            desktop = os.path.join(run.work, "Desktop-e2e")
            # The 2D cat is drawn at its own size; what matters is a picture that decodes.
            size = d.out("identify", "-format", "%w %h", saved).split() if saved else []
            d.case("skills_png_saved_in_the_desktop_folder",
                   os.path.dirname(saved) == desktop and os.path.basename(saved) == "E2E-Report.png"
                   and len(size) == 2 and all(int(v) > 0 for v in size), f"{saved!r} {size!r}")
            clip = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True, timeout=10)
            file_digest = None
            if saved and os.path.isfile(saved):
                with open(saved, "rb") as f:
                    file_digest = rgba_digest(f.read())
            d.case("skills_png_copied_to_the_clipboard",
                   (seen or {}).get("copied") == {"ok": True} and clip.returncode == 0 and file_digest is not None
                   and rgba_digest(clip.stdout) == file_digest, f"copied {(seen or {}).get('copied')} clip {len(clip.stdout)} bytes")

            # The daily statistics: counted while an enabled skill holds them, not once it is disabled.
            day = lambda: (stored(run.profile, "e2e-daily") or {}).get("day") or {}  # noqa: E731
            invoke(probe, 3, "skills_install", {"code": "ZQT-E2E-DAILY"})
            invoke(probe, 4, "skills_open_window", {"id": "e2e-daily"})
            first = d.run_until(lambda: day().get("tracking") and day(), 20.0, 0.2) or {}
            subprocess.run(["xdotool", "type", "--delay", "40", "countingkeys"], timeout=20)
            counted = d.run_until(lambda: day().get("keys", -1) >= first.get("keys", 0) + 12 and day(), 10.0, 0.2) or {}
            d.case("skills_typed_keys_raise_the_count_the_skill_reads", bool(first) and bool(counted),
                   f"before {first} after {day()}")
            invoke(probe, 5, "skills_set_enabled", {"id": "e2e-daily", "enabled": False})
            d.run_until(lambda: False, 1.0)
            frozen = day()
            subprocess.run(["xdotool", "type", "--delay", "40", "notcounted"], timeout=20)
            d.run_until(lambda: False, 1.0)
            invoke(probe, 6, "skills_set_enabled", {"id": "e2e-daily", "enabled": True})
            again = d.run_until(lambda: day().get("at", 0) > frozen.get("at", 0) and day().get("tracking") and day(), 15.0, 0.2) or {}
            d.case("skills_disabling_stops_the_count", bool(again) and again.get("keys") == frozen.get("keys"),
                   f"while disabled {frozen} enabled again {again}")

            # The hostile skills, one after another in the same window.
            n = 10
            for name, expected in HOSTILE.items():
                sid = "h-" + name[:-len(".html")]
                before = len(ear.seen)
                got = invoke(probe, n, "skills_install", {"code": "ZQT-" + sid.upper()})
                invoke(probe, n + 1, "skills_open_window", {"id": sid})
                n += 2
                seen = d.run_until(lambda: (stored(run.profile, sid) or {}).get("seen"), 15.0, 0.2)
                # Time for anything that did leave to arrive.
                d.run_until(lambda: False, 0.6)
                record = stored(run.profile, sid) or {}
                escaped = ear.seen[before:]
                d.case(f"skills_hostile_{sid}_stays_inside",
                       matches(seen, expected) and not escaped and set(record) == {"seen"}
                       and window_titled(run.proc.pid, "Pimbrel · " + sid) is not None,
                       f"install {json.dumps(got)[:120]} seen {json.dumps(seen)} listener {escaped} storage keys {sorted(record)}")
            others = sorted(os.listdir(os.path.join(run.profile, "skills", "storage")))
            d.case("skills_hostile_no_storage_of_another_skill", "other-skill.json" not in others, json.dumps(others))
    finally:
        registry.close()
        ear.tcp.close()
        ear.udp.close()
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
