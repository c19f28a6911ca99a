#!/usr/bin/env python3
"""The privacy guard end to end: the real program on the suite's X server with the overlay on, an
accessibility bus (at-spi-bus-launcher on the suite's session bus) and a GTK login window. xdotool
types into its password entry: "zuno-privacy" turns on, and neither the pet page nor a streaming
client of /obs/events learns which keys were pressed; in the plain entry the keys show again.
Turning the setting off, or pausing, clears the flag at once. Without an accessibility bus the
program says so once. Usage: privacy.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import driver
import panel
from driver import case, run_until

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stream:
    """A streaming client of the overlay's event stream, keeping every (event, data) it gets."""

    def __init__(self, port):
        self.events = []
        # The overlay page carries the session token a browser source sends back with the stream.
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("GET", "/obs")
        page = c.getresponse().read().decode("utf-8", "replace")
        c.close()
        token = re.search(r'name="zuno-obs-token" content="([^"]+)"', page).group(1)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall(f"GET /obs/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Zuno-Obs-Token: {token}\r\n\r\n".encode())
        self.sock.settimeout(None)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while b"\n\n" in buf:
                block, buf = buf.split(b"\n\n", 1)
                name, data = None, []
                for line in block.decode("utf-8", "replace").splitlines():
                    if line.startswith("event:"):
                        name = line[6:].strip()
                    elif line.startswith("data:"):
                        data.append(line[5:].strip())
                if name:
                    self.events.append((name, "\n".join(data)))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def page_events(probe, name):
    prefix = f"trace event {name} "
    return [json.loads(l[len(prefix):]) for l in probe.lines() if l.startswith(prefix)]


def invoke(probe, name, cmd, args):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
    line = probe.wait_for(f"reply e2e-{name} ", 15.0)
    return json.loads(line.split(" ", 2)[2]) if line else None


def keyed(events):
    """Key events that say which key it was."""
    return [e for e in events if isinstance(e, dict) and e.get("kind") in ("keyDown", "keyUp") and "vk" in e]


def start_login_window():
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    p = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "login_window.py"), "Sign in"], env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    line = p.stdout.readline()
    return p, line.startswith("ready ")


def focus(app, wid, which):
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    app.stdin.write(which + "\n")
    app.stdin.flush()
    app.stdout.readline()


def window_of(pid):
    return run_until(lambda: (subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                                             capture_output=True, text=True, timeout=10).stdout.split() or [None])[0], 10.0)


def guard_wakeups(pid):
    """How many times the privacy guard's thread has gone to sleep and woken so far: its voluntary
    context switches. (Its count of turns on a CPU also grows each time a busy machine preempts it
    in the middle of one tick.)"""
    base = f"/proc/{pid}/task"
    try:
        for tid in os.listdir(base):
            with open(f"{base}/{tid}/comm") as f:
                if f.read().strip() != "pimbrel-privacy":
                    continue
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        return int(line.split()[1])
    except (OSError, IndexError, ValueError):
        pass
    return None


def privacy_flag(probe):
    got = page_events(probe, "zuno-privacy")
    return got[-1] if got else None


def drive(run, obs_port):
    probe = run.probe
    if not probe.wait_for("reply e2e-listening ", 30.0):
        case("privacy_probe_listens", False)
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-(input|privacy)$"})
    stream = run_until(lambda: _connect(obs_port), 20.0)
    if not stream:
        case("privacy_overlay_stream_opens", False)
        return
    app, ready = start_login_window()
    try:
        wid = window_of(app.pid) if ready else None
        case("login_window_shows", wid is not None, "the GTK login window did not map")
        if wid is None:
            return
        # The plain entry first: keys show with their identity on both sides (the check below
        # would prove nothing if keys never arrived at all).
        focus(app, wid, "plain")
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "60", "alice"], timeout=20)
        # All five presses and releases: the marks below must fall after the last of them.
        seen = run_until(lambda: len(keyed(page_events(probe, "zuno-input"))) >= 10, 10.0)
        case("plain_entry_keys_reach_page_and_stream", bool(seen) and run_until(
            lambda: len(keyed([json.loads(d) for n, d in stream.events if n == "input"])) >= 10, 5.0),
             f"page {len(keyed(page_events(probe, 'zuno-input')))} keyed, stream {len(stream.events)} events")

        mark_page = len(page_events(probe, "zuno-input"))
        mark_stream = len(stream.events)
        focus(app, wid, "password")
        on = run_until(lambda: privacy_flag(probe) is True, 10.0)
        case("password_focus_turns_privacy_on", bool(on), f"zuno-privacy events {page_events(probe, 'zuno-privacy')}")
        subprocess.run(["xdotool", "type", "--delay", "60", "hunter2"], timeout=20)
        run_until(lambda: sum(1 for e in page_events(probe, "zuno-input")[mark_page:]
                              if e.get("kind") == "privacyTyping") >= 7, 10.0)
        typed_page = page_events(probe, "zuno-input")[mark_page:]
        typed_stream = [json.loads(d) for n, d in stream.events[mark_stream:] if n == "input"]
        secret_page = [e for e in keyed(typed_page) if e.get("kind") == "keyDown"]
        secret_stream = [e for e in keyed(typed_stream) if e.get("kind") == "keyDown"]
        case("password_keys_reach_page_only_as_privacy_typing",
             on and not secret_page and any(e.get("kind") == "privacyTyping" for e in typed_page), f"{typed_page[:12]}")
        case("password_keys_reach_stream_without_identity",
             on and not secret_stream and any(e.get("kind") == "privacyTyping" for e in typed_stream)
             and ("privacy", "true") in stream.events[mark_stream:], f"{stream.events[mark_stream:][:12]}")

        focus(app, wid, "plain")
        off = run_until(lambda: privacy_flag(probe) is False, 5.0)
        case("leaving_the_field_clears_privacy", bool(off), f"{page_events(probe, 'zuno-privacy')}")

        # With the focus in a plain field of the program in front, whose focus moves the bus tells
        # of, the guard sleeps until the next move instead of asking seven times a second; the move
        # into the password field is seen on its notice.
        time.sleep(1.0)
        before = guard_wakeups(run.proc.pid)
        time.sleep(4.0)
        after = guard_wakeups(run.proc.pid)
        woke = after - before if before is not None and after is not None else None
        case("guard_sleeps_while_the_focus_in_front_is_told", woke is not None and woke <= 6,
             f"the privacy thread woke {woke} times in 4 s")
        moved = time.monotonic()
        focus(app, wid, "password")
        on = run_until(lambda: privacy_flag(probe) is True, 10.0, 0.01)
        took = time.monotonic() - moved
        case("password_focus_is_seen_on_its_notice", bool(on) and took < 1.5, f"privacy after {took:.2f} s")
        focus(app, wid, "plain")
        run_until(lambda: privacy_flag(probe) is False, 5.0)

        record = invoke(probe, "get", "get_settings", {})
        focus(app, wid, "password")
        run_until(lambda: privacy_flag(probe) is True, 10.0)
        count = len(page_events(probe, "zuno-privacy"))
        saved = invoke(probe, "off", "update_settings", {"patch": dict(record or {}, privacyPasswordGuard=False)})
        cleared = run_until(lambda: privacy_flag(probe) is False, 3.0)
        case("setting_off_clears_privacy", isinstance(saved, dict) and bool(cleared) and
             len(page_events(probe, "zuno-privacy")) == count + 1, f"{saved} {page_events(probe, 'zuno-privacy')}")
        invoke(probe, "on", "update_settings", {"patch": dict(record or {}, privacyPasswordGuard=True)})
        again = run_until(lambda: privacy_flag(probe) is True, 10.0)
        paused = invoke(probe, "pause", "toggle_pause_guard_from_menu", {})
        cleared = run_until(lambda: privacy_flag(probe) is False, 3.0)
        case("pause_clears_privacy", bool(again) and bool(cleared), f"{paused} {page_events(probe, 'zuno-privacy')}")
        invoke(probe, "resume", "toggle_pause_guard_from_menu", {})
        focus(app, wid, "plain")
        run_until(lambda: privacy_flag(probe) is False, 5.0)
        browser_stand_in(run, stream)
    finally:
        set_switch(False)
        stream.close()
        close_window(app)


def close_window(app):
    app.stdin.close()
    try:
        app.wait(timeout=5)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def read_switch():
    r = subprocess.run(["gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                        "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"],
                       capture_output=True, text=True, timeout=10)
    return None if r.returncode else "true" in r.stdout


def set_switch(on):
    subprocess.run(["gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                    "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                    "<true>" if on else "<false>"], capture_output=True, timeout=10)


def stream_keys(stream, mark):
    """Key presses on the stream since `mark`: (with identity, without)."""
    typed = [json.loads(d) for n, d in stream.events[mark:] if n == "input"]
    downs = [e for e in typed if isinstance(e, dict) and e.get("kind") == "keyDown"]
    return [e for e in downs if "vk" in e], [e for e in downs if "vk" not in e]


def browser_stand_in(run, stream):
    """A stand-in browser (the login window run by an interpreter named "chromium") while the
    accessibility switch is off: the keys typed there reach the stream without identity. The
    panel's trust strip says why and its button turns the switch on; then the same window's keys
    show again, and its password field is guarded as a GTK program's is."""
    set_switch(False)
    folder = os.path.join(run.work, "browser")
    os.makedirs(folder, exist_ok=True)
    stand_in = os.path.join(folder, "chromium")
    shutil.copy(os.path.realpath("/usr/bin/python3"), stand_in)
    env = dict(os.environ)
    p = subprocess.Popen([stand_in, os.path.join(HERE, "login_window.py"), "Sign in - Chromium"], env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        ready = p.stdout.readline().startswith("ready ")
        wid = window_of(p.pid) if ready else None
        case("stand_in_browser_shows", wid is not None and read_switch() is False, f"switch {read_switch()}")
        if wid is None:
            return
        focus(p, wid, "plain")
        time.sleep(0.6)
        mark = len(stream.events)
        subprocess.run(["xdotool", "type", "--delay", "60", "hunter2"], timeout=20)
        run_until(lambda: len(stream_keys(stream, mark)[1]) >= 5, 10.0)
        named, bare = stream_keys(stream, mark)
        case("switch_off_browser_keys_reach_the_stream_without_identity", not named and len(bare) >= 5,
             f"with identity {named[:4]}, without {len(bare)}")

        # The trust strip says so; its button turns the switch on.
        panel.invoke(run.probe, "main", 71, "open_context_menu", {})
        menu = panel.menu_window(run.proc.pid)
        note = run_until(lambda: panel.ask(run.probe, "menu", "text", "#privacy-note"), 15.0) if menu else None
        case("trust_strip_says_browsers_need_the_switch", bool(note) and "无障碍开关" in note and "Electron" in note,
             f"note {note!r}")
        clicked = bool(menu) and panel.click(run.probe, menu, "#a11y-switch")
        on = run_until(lambda: read_switch() is True, 10.0)
        case("trust_strip_button_turns_the_switch_on", clicked and bool(on), f"clicked {clicked} switch {read_switch()}")
        panel.invoke(run.probe, "main", 72, "close_context_menu", {})

        focus(p, wid, "plain")
        time.sleep(2.5)  # the guard reads the switch again within 2 s
        mark = len(stream.events)
        subprocess.run(["xdotool", "type", "--delay", "60", "alice"], timeout=20)
        run_until(lambda: len(stream_keys(stream, mark)[0]) >= 5, 10.0)
        named, bare = stream_keys(stream, mark)
        case("switch_on_browser_keys_reach_the_stream_again", len(named) >= 5 and not bare,
             f"with identity {len(named)}, without {len(bare)}")
        focus(p, wid, "password")
        guarded = run_until(lambda: privacy_flag(run.probe) is True, 10.0)
        mark = len(stream.events)
        subprocess.run(["xdotool", "type", "--delay", "60", "hunter2"], timeout=20)
        time.sleep(1.0)
        named, _ = stream_keys(stream, mark)
        case("switch_on_browser_password_field_is_guarded", bool(guarded) and not named, f"with identity {named[:4]}")
    finally:
        close_window(p)


def _connect(port):
    try:
        return Stream(port)
    except (OSError, AttributeError):
        return None


def main():
    build = os.path.abspath(sys.argv[1])
    # The accessibility bus on the suite's session bus, as a desktop session starts it: run.sh's
    # own when it runs. A second launcher would start its daemon on the same socket path, lose the
    # bus name to the first and, going down, take the first one's socket with it.
    answers = lambda: subprocess.run(  # noqa: E731
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        capture_output=True, timeout=5).returncode == 0
    bus = None
    if not answers():
        bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        up = run_until(answers, 10.0)
        case("accessibility_bus_starts", bool(up))
        obs_port = free_port()
        settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                    "obsEnabled": True, "obsPort": obs_port, "renderMode": "2d", "privacyPasswordGuard": True}
        if up:
            with driver.Program(build, "privacy", settings=settings) as run:
                drive(run, obs_port)
    finally:
        if bus:
            bus.terminate()
            try:
                bus.wait(timeout=5)
            except subprocess.TimeoutExpired:
                bus.kill()
    # No accessibility bus at all: one line says the guard cannot see fields.
    with driver.Program(build, "privacy-blind", settings={"alwaysOnTop": True, "soundEnabled": False},
                        extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}) as run:
        said = run_until(lambda: open(run.log_path, errors="replace").read().count(
            "[pimbrel] privacy guard: no accessibility bus") == 1, 20.0)
        time.sleep(1.0)
        text = open(run.log_path, errors="replace").read()
        case("no_accessibility_bus_is_said_once", bool(said) and text.count("no accessibility bus") == 1, text[-600:])
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
