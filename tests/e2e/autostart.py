#!/usr/bin/env python3
"""Start at login and the desktop launcher end to end, on folders of their own (home, XDG config
and data, the system folder): the tray's autostart item writes an entry the desktop's validator
accepts and the item shows checked, a second click removes it; the tray's desktop launcher item
writes Pimbrel.desktop on the desktop; autostart turned on through update_settings is still on,
entry and all, after the program starts again on that record.

Usage: autostart.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (imports the GObject bindings, or re-runs under Debian's python)
import driver  # noqa: E402
from driver import case, run_until  # noqa: E402
from fullscreen_yield import invoke  # noqa: E402
from gi.repository import GLib  # noqa: E402


def folders(work):
    env = {"HOME": os.path.join(work, "home"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
           "XDG_DATA_HOME": os.path.join(work, "data"), "TOVUNA_SYSTEM_CONFIG_DIR": os.path.join(work, "etc")}
    for path in env.values():
        os.makedirs(path, exist_ok=True)
    return env


def valid(path):
    r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return r.returncode == 0 and not r.stdout.strip(), r.stdout + r.stderr


def toggle_state(watcher, label):
    sender, _ = watcher.items[-1]
    from gi.repository import Gio
    reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    stack = [reply.unpack()[1]]
    while stack:
        _, props, children = stack.pop()
        if props.get("label") == label:
            return props.get("toggle-state")
        stack.extend(children)
    return None


def through_the_tray(build):
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-autostart-")
    saved_env = dict(os.environ)
    os.environ.update(folders(work))
    os.makedirs(os.path.join(work, "home", "Desktop"))
    entry = os.path.join(work, "config", "autostart", "pimbrel.desktop")
    bus_pid, proc = None, None
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    try:
        address, bus_pid = tray.start_bus(work)
        watcher = tray.Watcher(address)
        proc = tray.start_program(exe, work, address, "tray")
        registered = run_until(lambda: watcher.items, 30)
        case("tray_item_registers", bool(registered))
        if not registered:
            return
        label = "开机自动启动"
        item = run_until(lambda: watcher.menu_item_id(label), 10)
        case("autostart_item_is_in_the_menu", item is not None)
        if item is None:
            return
        case("autostart_item_starts_unchecked", toggle_state(watcher, label) == 0, f"{toggle_state(watcher, label)}")
        watcher.click_menu_item(item)
        written = run_until(lambda: os.path.exists(entry), 10)
        case("autostart_item_writes_the_entry", written)
        if written:
            ok, said = valid(entry)
            case("entry_is_valid", ok, said)
            with open(entry) as f:
                text = f.read()
            case("entry_starts_this_program", f'Exec="{os.path.realpath(exe)}"\n' in text, text)
        case("autostart_item_shows_checked", run_until(lambda: toggle_state(watcher, label) == 1, 10),
             f"{toggle_state(watcher, label)}")

        def stored():
            try:
                with open(os.path.join(work, "tray", "settings.json")) as f:
                    return json.load(f).get("autostart")
            except (OSError, ValueError):
                return None
        case("autostart_is_saved", run_until(lambda: stored() is True, 10), f"{stored()}")
        watcher.click_menu_item(watcher.menu_item_id(label))
        case("second_click_removes_the_entry", run_until(lambda: not os.path.exists(entry), 10))
        case("item_unchecked_again", run_until(lambda: toggle_state(watcher, label) == 0, 10))

        shortcut = os.path.join(work, "home", "Desktop", "Pimbrel.desktop")
        launcher = watcher.menu_item_id("创建桌面快捷方式 (Pimbrel)")
        case("desktop_shortcut_item_is_in_the_menu", launcher is not None)
        if launcher is not None:
            watcher.click_menu_item(launcher)
            made = run_until(lambda: os.path.exists(shortcut), 10)
            case("desktop_shortcut_item_creates_the_file", made)
            if made:
                ok, said = valid(shortcut)
                case("desktop_shortcut_is_valid_and_executable", ok and os.access(shortcut, os.X_OK), said)
                icon = os.path.join(work, "data", "icons", "hicolor", "64x64", "apps", "pimbrel.png")
                size = driver.out("identify", "-format", "%w %h", icon) if os.path.exists(icon) else ""
                case("desktop_shortcut_icon_is_installed", size.strip() == "64 64", size)
        case("program_still_runs", proc.poll() is None)
    finally:
        loop.quit()
        if proc:
            tray.stop(proc)
        if bus_pid:
            try:
                os.kill(bus_pid, 15)
            except ProcessLookupError:
                pass
        os.environ.clear()
        os.environ.update(saved_env)
        shutil.rmtree(work, ignore_errors=True)


def through_update_settings(build):
    shared = tempfile.mkdtemp(prefix="pimbrel-e2e-autostart-home-")
    env = folders(shared)
    entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "pimbrel.desktop")
    base = {"alwaysOnTop": True, "soundEnabled": False, "renderMode": "2d"}
    record = None
    try:
        with driver.Program(build, "autostart-update", settings=base, extra_env=env) as run:
            probe = run.probe
            if not probe.wait_for("reply e2e-listening ", 30.0):
                case("probe_listens", False)
                return
            current = invoke(probe, "get", "get_settings", {})
            saved = invoke(probe, "on", "update_settings", {"patch": dict(current or {}, autostart=True)})
            case("update_settings_turns_autostart_on", isinstance(saved, dict) and saved.get("autostart") is True, f"{saved}")
            case("update_settings_writes_the_entry", os.path.exists(entry) and valid(entry)[0])
            with open(os.path.join(run.profile, "settings.json")) as f:
                record = json.load(f)
            case("autostart_is_on_disk", record.get("autostart") is True, f"{record.get('autostart')}")
        if record is None:
            return
        # The next start on the same record and registration: the sync keeps both.
        with driver.Program(build, "autostart-again", settings=record, extra_env=env) as run:
            probe = run.probe
            if not probe.wait_for("reply e2e-listening ", 30.0):
                case("probe_listens_again", False)
                return
            again = run_until(lambda: (lambda s: s if isinstance(s, dict) else None)(invoke(probe, "get2", "get_settings", {})), 10)
            case("autostart_survives_a_restart", bool(again) and again.get("autostart") is True, f"{again}")
            case("entry_survives_a_restart", os.path.exists(entry))
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1])
    through_the_tray(build)
    through_update_settings(build)
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
