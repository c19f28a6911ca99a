#!/usr/bin/env python3
"""The friends watcher in the real program against the loopback friends service
(tests/integration/friends_service.py): signed in from a session left in the profile folder, the
tray's friends entry shows the home's unread count as a tray host reads the menu; a friend's
interaction reaches the pet page as tovuna-friend-interaction and the home refreshed after it
moves the tray's count; the friends panel's typing taps play a key on the pet (down, then up); a
change of cat in the settings brings the service profile's breed along; no token reaches the log.

Usage: friends_watcher.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (re-runs itself under Debian's python3 when the GObject bindings are missing)
import driver as d  # noqa: E402
from friends_native import invoke  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_SCRIPT = os.path.join(HERE, "..", "integration", "friends_service.py")
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def post(base, path, value):
    req = urllib.request.Request(base + path, data=json.dumps(value).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


def friends_label(watcher):
    """The tray menu's friends entry as a host reads it, or None."""
    if not watcher.items:
        return None
    sender, _ = watcher.items[-1]
    try:
        reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        return None
    stack = [reply.unpack()[1]]
    while stack:
        _, props, children = stack.pop()
        if props.get("label", "").startswith("🐾 宠物好友"):
            return props["label"]
        stack.extend(children)
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    service = subprocess.Popen([sys.executable, SERVICE_SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    bus_pid = None
    try:
        base = "http://127.0.0.1:%d" % json.loads(service.stdout.readline())["http"]
        tokens = post(base, "/auth/v1/signup", {"data": {}})
        post(base, "/control", {"hold_ms": 1500})

        def environment(work):
            nonlocal bus_pid
            address, bus_pid = tray.start_bus(work)
            environment.watcher = tray.Watcher(address)
            config = os.path.join(work, "config-home")
            runtime = os.path.join(work, "run")
            os.makedirs(config)
            os.makedirs(runtime, mode=0o700)
            with open(os.path.join(work, "profile", "social-session.json"), "w") as f:
                json.dump({"origin": base, "access_token": tokens["access_token"],
                           "refresh_token": tokens["refresh_token"], "expires_at": 4102444800}, f)
            return {"TOVUNA_SOCIAL_URL": base, "XDG_CONFIG_HOME": config, "DBUS_SESSION_BUS_ADDRESS": address,
                    "XDG_RUNTIME_DIR": runtime}

        with d.Program(build, "friends-watcher", extra_env=environment, into=results) as run:
            probe = run.probe
            watcher = environment.watcher
            up = probe.wait_for("loaded ", 30.0)
            case("friends_watcher_pet_page_up", bool(up))
            if not up:
                return d.summary(results)
            label = d.run_until(lambda: (friends_label(watcher) or "").endswith(" (2)") and friends_label(watcher), 20)
            case("tray_shows_the_unread_count", bool(label), f"label {friends_label(watcher)!r}")

            probe.emit("main", "e2e-ping", {"do": "listen", "event": "tovuna-friend-interaction"})
            probe.wait_for("listening tovuna-friend-interaction", 10.0)
            probe.emit("main", "e2e-ping", {"do": "trace", "match": "^(tovuna-friend-interaction|zuno-input)$"})
            probe.wait_for('event e2e-ping {"do":"trace"', 10.0)
            post(base, "/control", {"contacts": [{"id": "f1", "name": "Mochi", "friend": True, "unread": 5},
                                                 {"id": "x", "friend": False, "unread": 7}]})
            post(base, "/control", {"push": {"kind": "peek", "sender": "<b>Mochi</b>", "senderId": "f1"}})
            seen = d.run_until(lambda: next((l for l in probe.lines()
                                             if l.startswith("trace event tovuna-friend-interaction ")), None), 20)
            payload = json.loads(seen.split(" ", 3)[3]) if seen else None
            case("interaction_reaches_the_pet_page",
                 payload == {"kind": "peek", "sender": "<b>Mochi</b>", "senderId": "f1"}, f"payload {payload}")
            moved = d.run_until(lambda: (friends_label(watcher) or "").endswith(" (12)"), 20)
            case("the_refresh_after_it_moves_the_tray_count", bool(moved), f"label {friends_label(watcher)!r}")

            invoke(probe, "tap", "emit_friends_typing_tap", {"vk": 65})
            down = d.run_until(lambda: next((l for l in probe.lines() if l.startswith("trace event zuno-input ")
                                             and '"keyUp"' in l and '"vk":65' in l), None), 10)
            downs = [l for l in probe.lines() if l.startswith("trace event zuno-input ") and '"keyDown"' in l]
            case("typing_tap_plays_a_key_on_the_pet", bool(down) and len(downs) == 1 and '"vk":65' in downs[0],
                 f"events {downs}")

            def breeds():
                with urllib.request.urlopen(base + "/log", timeout=10) as r:
                    return [e["body"]["payload"].get("breed") for e in json.loads(r.read())
                            if e["path"] == "/rest/v1/rpc/pet_social" and e["body"]["operation"] == "profile"]
            settings = invoke(probe, "settings", "get_settings") or {}
            before = breeds()
            settings["catBreed"] = "black"
            invoke(probe, "update", "update_settings", {"patch": settings})
            case("cat_change_syncs_the_profile_breed",
                 "black" not in before and bool(d.run_until(lambda: "black" in breeds(), 15)),
                 f"profile breeds sent {before} then {breeds()}")

            log = open(run.log_path, errors="replace").read()
            case("no_token_in_the_log", tokens["access_token"] not in log and tokens["refresh_token"] not in log)
    finally:
        service.stdin.close()
        service.wait(10)
        if bus_pid:
            try:
                os.kill(bus_pid, 15)
            except ProcessLookupError:
                pass
        loop.quit()
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
