#!/usr/bin/env python3
"""Every writer of the settings keeps what it wrote, in the real program with a tray host (a
StatusNotifierWatcher on a bus of its own, as tray.py has): with the companion panel open, the
tray turns always-on-top off, an agent (a real `pimbrel --mcp`) picks the black cat and an editor
mutes the sound in settings.json; the panel shows each, and a panel control then saves its own
field alone, so all three survive in the file and on screen. Then half a file: once it has stayed
so the running settings are written over it; half a file again, quit from the tray, and the next
start comes up with the settings, not the defaults.

Usage: settings_writers.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <p> <f>"."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (first: it makes sure the GObject bindings are there)
import driver as d  # noqa: E402
import panel  # noqa: E402
import settings_file  # noqa: E402


def text(run, selector):
    return json.loads(panel.ask(run.probe, "menu", "text", selector) or "null")


def drive(run, watcher, bus_address, exe):
    path = os.path.join(run.profile, "settings.json")
    pet = d.find_window(run.proc.pid)
    d.case("writers_pet_window_maps", pet is not None)
    registered = d.run_until(lambda: watcher.items, 20)
    d.case("writers_tray_item_registers", bool(registered))
    if pet is None or not registered:
        return
    d.run_until(lambda: run.probe.lines("main"), 15)
    panel.invoke(run.probe, "main", 1, "open_context_menu", {})
    wid = panel.menu_window(run.proc.pid)
    d.case("writers_panel_opens", wid is not None)
    if wid is None:
        return
    d.run_until(lambda: run.probe.lines("menu"), 15)
    panel.click(run.probe, wid, "#gear")
    d.run_until(lambda: panel.rect(run.probe, "menu", "#on-top"), 5)

    # The tray: always-on-top off.
    top = watcher.menu_item_id("始终置顶显示")
    if top is not None:
        watcher.click_menu_item(top)
    off = d.run_until(lambda: (d.read_json(path) or {}).get("alwaysOnTop") is False, 8)
    shown = d.run_until(lambda: panel.prop(run, "#on-top", "checked") is False, 8)
    d.case("tray_change_reaches_the_open_panel", top is not None and bool(off) and bool(shown),
           f"item {top}, file {(d.read_json(path) or {}).get('alwaysOnTop')}, switch {panel.prop(run, '#on-top', 'checked')}")

    # An agent: the black cat ("小墨团" in the panel's header).
    err, reply = settings_file.mcp_call(run, "update_settings", {"catBreed": "black"})
    black = d.run_until(lambda: "小墨团" in (text(run, "#title") or ""), 8)
    d.case("agent_change_reaches_the_open_panel", not err and bool(black), f"{reply[:120]} / title {text(run, '#title')!r}")

    # An editor: the sound muted, written into the file as a user would.
    record = d.read_json(path) or {}
    record.update(soundMuted=True, typingSoundEnabled=False)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2, ensure_ascii=False)
    muted = d.run_until(lambda: panel.prop(run, "#sound", "checked") is False, 8)
    d.case("editor_change_reaches_the_open_panel", bool(muted), f"sound switch {panel.prop(run, '#sound', 'checked')}")

    # A panel control of its own field: the three others stay, in the file and on screen.
    # (the switch's row: its 12-pixel box itself is a small target)
    panel.click(run.probe, wid, 'label[for="meeting-hide"] span')
    saved = d.run_until(lambda: (lambda s: s if s and s.get("autoHideOnMeeting") is False else None)(d.read_json(path)), 8) or {}
    time.sleep(0.8)  # the reload of the panel's own save, and its broadcast
    kept = d.read_json(path) or {}
    on_screen = (text(run, "#title") or "", panel.prop(run, "#on-top", "checked"), panel.prop(run, "#sound", "checked"))
    shot = os.path.join(run.work, "panel-after-writers.png")
    subprocess.run(["import", "-window", wid, shot], timeout=20)
    print(f"# panel after the three writers and a panel control: {shot}", flush=True)
    d.case("panel_control_keeps_what_the_other_writers_saved",
           bool(saved) and kept.get("alwaysOnTop") is False and kept.get("catBreed") == "black"
           and kept.get("soundMuted") is True and kept.get("autoHideOnMeeting") is False
           and "小墨团" in on_screen[0] and on_screen[1] is False and on_screen[2] is False,
           f"file {({k: kept.get(k) for k in ('alwaysOnTop', 'catBreed', 'soundMuted', 'autoHideOnMeeting')})}, "
           f"screen {on_screen}")

    # Half a file that stays so: the running settings are written over it a few seconds later.
    good = json.dumps(kept, indent=2, ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as f:
        f.write(good[: len(good) // 2])
    back = d.run_until(lambda: (d.read_json(path) or {}).get("catBreed") == "black", 12)

    def said():
        with open(run.log_path, errors="replace") as f:
            return "settings.json stayed unreadable: the running settings were written over it" in f.read()
    said = d.run_until(said, 3)
    d.case("half_a_file_that_stays_gets_the_running_settings", bool(back) and said, f"file {str(d.read_json(path))[:120]}")

    # Half a file again, then quit from the tray: the file holds the settings when the pet is gone.
    with open(path, "w", encoding="utf-8") as f:
        f.write(good[: len(good) // 3])
    time.sleep(0.6)
    quit_id = watcher.menu_item_id("退出 Pimbrel")
    if quit_id is not None:
        watcher.click_menu_item(quit_id)
    try:
        status = run.proc.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    after = d.read_json(path) or {}
    asides = sorted(n for n in os.listdir(run.profile) if n.startswith("settings.json.corrupt-"))
    d.case("quit_from_the_tray_writes_the_settings_over_half_a_file",
           status == 0 and after.get("catBreed") == "black" and after.get("alwaysOnTop") is False and len(asides) == 2,
           f"status {status}, file {str(after)[:120]}, asides {asides}")

    # The next start: the settings are back, not the defaults.
    log = open(os.path.join(run.work, "again.log"), "w")
    again = subprocess.Popen([exe], env=run.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        def listening():
            return sum(1 for l in run.probe.lines("main") if l.startswith("reply e2e-listening "))
        known = listening()
        window = d.find_window(again.pid)
        d.run_until(lambda: listening() > known, 20)
        now = settings_file.invoke(run.probe, "again-settings", "get_settings", {}) or {}
        d.case("next_start_comes_up_with_the_settings",
               window is not None and now.get("catBreed") == "black" and now.get("alwaysOnTop") is False
               and now.get("soundMuted") is True and now.get("autoHideOnMeeting") is False,
               f"window {window}, settings {({k: now.get(k) for k in ('catBreed', 'alwaysOnTop', 'soundMuted')})}")
    finally:
        d.stop_program(again, run.probe.folder)
        log.close()


def main():
    build = os.path.abspath(sys.argv[1])
    exe = os.path.join(build, "bin", "pimbrel")
    with tray.Session("writers-bus") as bus:
        settings = dict(d.BASE_SETTINGS, showKeyBubbles=True, soundEnabled=True, catBreed="ragdoll", language="zh-CN",
                        mcpEnabled=True, mcpPort=tray.free_port(), autoHideOnMeeting=True)
        with d.Program(build, "writers", settings=settings, extra_env=bus.env) as run:
            drive(run, bus.watcher, bus.address, exe)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
