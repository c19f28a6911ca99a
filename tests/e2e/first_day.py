#!/usr/bin/env python3
"""What a new user does on a first day, in the real program, with real clicks where the user
clicks: the companion panel's settings switches answer a click on the switch itself (not only on
its row's text), and the page stays where it was; the wardrobe, opened from the panel, takes a click
anywhere on a cat's tile, its right-hand part too; the tray's pause item, used and used again, still
names the pause hotkey; start at login can be turned on from the tray after the program's file was
replaced while it ran (as an upgrade does); the cafe, opened from the tray at the size a new user's
cat has, shows every label of its top bar on one line; a settings section opened at the bottom of
the panel's page comes into view.

Usage: first_day.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <p> <f>" last."""
import json
import os
import shutil
import subprocess
import tempfile
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (first: it makes sure the GObject bindings are there)
import driver as d  # noqa: E402
import panel  # noqa: E402


def settings_switches(build):
    """Each switch at the right end of a settings row, clicked on its 12-pixel box: it turns over
    (in the file too) and the settings page does not move; a second click turns it back."""
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": True}
    with d.Program(build, "switches", settings=settings) as run:
        path = os.path.join(run.profile, "settings.json")
        d.run_until(lambda: run.probe.lines("main"), 15)
        panel.invoke(run.probe, "main", 1, "open_context_menu", {})
        wid = panel.menu_window(run.proc.pid)
        d.case("switches_panel_opens", wid is not None)
        if wid is None:
            return
        d.run_until(lambda: panel.rect(run.probe, "menu", "#gear"), 10)
        panel.click(run.probe, wid, "#gear")
        d.run_until(lambda: panel.rect(run.probe, "menu", "#sound"), 10)
        # (switch, the settings key it writes, that key's value once the switch is off)
        rows = [("#sound", "soundMuted", True), ("#on-top", "alwaysOnTop", False),
                ("#meeting-hide", "autoHideOnMeeting", False)]
        seen = []
        for selector, key, off in rows:
            before = panel.prop(run, selector, "checked")
            box = tuple(map(int, (panel.ask(run.probe, "menu", "reveal", selector) or "0 0 0 0").split()))
            time.sleep(0.3)
            top = panel.prop(run, "#body", "scrollTop")
            panel.click_at(wid, box)
            turned = d.run_until(lambda: panel.prop(run, selector, "checked") is (not before), 4)
            saved = d.run_until(lambda: (d.read_json(path) or {}).get(key) == off, 4)
            moved = panel.prop(run, "#body", "scrollTop")
            # and back, with the same click
            panel.click_at(wid, panel.rect(run.probe, "menu", selector) or box)
            back = d.run_until(lambda: panel.prop(run, selector, "checked") is before, 4)
            seen.append((selector, bool(turned), bool(saved), top == moved, bool(back)))
        d.case("settings_switches_turn_over_on_a_click_on_the_switch",
               all(all(row[1:]) for row in seen), f"(switch, turned, saved, page stayed, turned back): {seen}")


def wardrobe_tiles(build):
    """The panel's "打开换装衣橱" opens the wardrobe; once it has settled (its tile pictures in, the
    window still), a click on the right-hand part of the tile of the cat at the end of a row (inside
    the tile, a few pixels from its edge) picks that cat."""
    import wardrobe
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": True,
                "catBreed": "ragdoll"}
    with d.Program(build, "tiles", settings=settings) as run:
        path = os.path.join(run.profile, "settings.json")
        d.run_until(lambda: run.probe.lines("main"), 15)
        panel.invoke(run.probe, "main", 1, "open_context_menu", {})
        menu = panel.menu_window(run.proc.pid)
        d.run_until(lambda: menu and panel.rect(run.probe, "menu", "#open-wardrobe"), 10)
        opened = menu and panel.click(run.probe, menu, "#open-wardrobe")
        wid = d.run_until(lambda: wardrobe.wardrobe_window(run.proc.pid), 10)
        d.case("wardrobe_opens_from_the_panel", bool(opened and wid), f"panel {menu}, wardrobe {wid}")
        if not wid:
            return
        tile = '.tile[data-id="orange-tabby"]'
        d.run_until(lambda: panel.rect(run.probe, "wardrobe", tile), 10)
        # Settled: every tile shows its picture (no stand-in left) and the window stays put.
        d.run_until(lambda: json.loads(panel.ask(run.probe, "wardrobe", "prop", "#builtinGrid .tile .fallback",
                                                 name="className") or "null") is None, 15)
        d.run_until(lambda: (lambda a: (time.sleep(0.3), a == d.geometry(wid))[1])(d.geometry(wid)), 5)
        box = panel.rect(run.probe, "wardrobe", tile)
        g = d.geometry(wid)
        if box:
            left, top, width, height = box
            panel.click_at(wid, (left + width - 12, top, 12, height))
        picked = d.run_until(lambda: (d.read_json(path) or {}).get("catBreed") == "orange-tabby", 5)
        d.case("wardrobe_tile_takes_a_click_on_its_right_hand_part", bool(picked),
               f"tile {box} in a window {g['w']} wide, breed {(d.read_json(path) or {}).get('catBreed')}")


def pause_from_the_tray(build):
    """The tray's pause item hides the pet; clicked again it shows it, and the item reads as it did
    before the pause, with the pause hotkey after its text."""
    with tray.Session("pause") as session, d.Program(build, "pause", extra_env=session.env) as run:
        watcher = session.watcher
        pet = d.find_window(run.proc.pid)
        registered = d.run_until(lambda: watcher.items, 15)
        item = registered and d.run_until(lambda: watcher.menu_item_id("暂停监听并隐藏", prefix=True), 10)
        if not (pet and item):
            d.case("pause_setup", False, f"pet {pet}, registrations {watcher.items}, item {item}")
            return

        def label():
            return next((text for node, text, _ in walk(watcher) if node == item), None)
        before = label()
        watcher.click_menu_item(item)
        hidden = d.run_until(lambda: not d.geometry(pet)["viewable"], 5)
        paused_text = d.run_until(lambda: (lambda t: t if t and t.startswith("小猫正在桌底") else None)(label()), 5)
        watcher.click_menu_item(item)
        shown = d.run_until(lambda: d.geometry(pet)["viewable"], 5)
        after = d.run_until(lambda: (lambda t: t if t and not t.startswith("小猫正在桌底") else None)(label()), 5)
        d.case("tray_pause_hides_and_a_second_click_shows_the_pet", bool(hidden and shown and paused_text),
               f"hidden {bool(hidden)}, shown again {bool(shown)}, paused item {paused_text!r}")
        d.case("tray_pause_item_keeps_its_hotkey_after_a_pause",
               before is not None and before.endswith(" [Alt+Shift+P]") and after == before,
               f"before {before!r}, after {after!r}")


def walk(watcher):
    """(id, label, toggle state) of every entry of the native tray menu."""
    from gi.repository import Gio, GLib
    sender, _ = watcher.items[-1]
    reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    stack, found = [reply.unpack()[1]], []
    while stack:
        node, props, children = stack.pop()
        found.append((node, props.get("label", ""), props.get("toggle-state", 0)))
        stack.extend(children)
    return found


def autostart_after_an_upgrade(build):
    """The program runs from a folder of its own; its file is replaced there while it runs (a new
    file renamed over it, as a package upgrade does). The tray's "开机自动启动" then still writes
    the login entry, naming the program's path, and ticks the item."""
    installed = tempfile.mkdtemp(prefix="pimbrel-e2e-installed-")
    try:
        os.makedirs(os.path.join(installed, "bin"))
        exe = os.path.join(installed, "bin", "pimbrel")
        shutil.copy2(os.path.join(build, "bin", "pimbrel"), exe)
        os.symlink(os.path.join(build, "lib"), os.path.join(installed, "lib"))
        config = os.path.join(installed, "config")
        with tray.Session("upgrade") as session, \
                d.Program(installed, "upgrade", extra_env=dict(session.env, XDG_CONFIG_HOME=config)) as run:
            watcher = session.watcher
            item = d.run_until(lambda: watcher.items and watcher.menu_item_id("开机自动启动"), 20)
            if not item:
                d.case("upgrade_setup", False, f"registrations {watcher.items}")
                return
            shutil.copy2(exe, exe + ".new")
            os.rename(exe + ".new", exe)
            watcher.click_menu_item(item)
            entry = os.path.join(config, "autostart", "pimbrel.desktop")
            written = d.run_until(lambda: os.path.exists(entry), 5)
            ticked = d.run_until(lambda: any(n == item and t == 1 for n, _, t in walk(watcher)), 5)
            text = open(entry, encoding="utf-8").read() if written else ""
            d.case("autostart_turns_on_from_the_tray_after_the_program_file_was_replaced",
                   bool(written and ticked) and f'Exec="{exe}"' in text,
                   f"entry written {bool(written)}, item ticked {bool(ticked)}, entry {text!r}")
    finally:
        shutil.rmtree(installed, ignore_errors=True)


def cafe_bar_at_the_first_size(build):
    """The tray's "☕ 打开猫咖" at the pet's first size (no size set): the top bar's buttons all
    stand one text line high, as the one-character "✕" does, and the phase label is one line."""
    with tray.Session("cafebar") as session, d.Program(build, "cafebar", extra_env=session.env) as run:
        watcher = session.watcher
        wid = d.pet_page_loaded(run)
        item = wid and d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("☕", prefix=True), 10)
        if not item:
            d.case("cafe_bar_setup", False, f"pet {wid}, registrations {watcher.items}")
            return
        watcher.click_menu_item(item)
        started = d.run_until(lambda: json.loads(panel.ask(run.probe, "main", "text", "#cafe-phase") or "null"), 40, 0.5)
        time.sleep(1.0)

        def height(selector):
            return json.loads(panel.ask(run.probe, "main", "prop", selector, name="offsetHeight") or "null")
        line = height("#cafe-exit")
        heights = {sel: height(sel) for sel in ("#cafe-drag", "#cafe-latte", "#cafe-cups", "#cafe-ambient", "#cafe-phase")}
        shot = os.path.join(run.work, "cafe-bar.png")
        subprocess.run(["import", "-window", wid, shot], timeout=20)
        d.case("cafe_bar_labels_stay_on_one_line_at_the_first_size",
               bool(started and line) and all(h is not None and h <= line for h in heights.values()),
               f"phase {started!r}, the close button {line} px high, the others {heights}, "
               f"window {d.geometry(wid)['w']} wide")


def section_opened_at_the_bottom(build):
    """The panel's settings page scrolled with the wheel until the head of "直播挂件（OBS 透明源）"
    is the last thing in view; a click on the head opens the section, and the page moves so that
    its copy button is in view."""
    with d.Program(build, "section") as run:
        d.run_until(lambda: run.probe.lines("main"), 15)
        panel.invoke(run.probe, "main", 1, "open_context_menu", {})
        wid = panel.menu_window(run.proc.pid)
        d.run_until(lambda: wid and panel.rect(run.probe, "menu", "#gear"), 10)
        if not wid or not panel.click(run.probe, wid, "#gear"):
            d.case("section_setup", False, f"panel {wid}")
            return
        head = "#section-obs .section-head"
        body = d.run_until(lambda: panel.rect(run.probe, "menu", "#body"), 10)
        g = d.geometry(wid)
        subprocess.run(["xdotool", "mousemove", str(g["x"] + body[0] + body[2] // 2), str(g["y"] + body[1] + body[3] // 2)],
                       timeout=10)
        at = None
        for _ in range(40):
            r = panel.rect(run.probe, "menu", head)
            if r and r[1] + r[3] <= body[1] + body[3] and r[1] > body[1] + body[3] - 90:
                at = r
                break
            subprocess.run(["xdotool", "click", "5"], timeout=10)
            time.sleep(0.15)
        if at:
            panel.click_at(wid, at)
        copy = d.run_until(lambda: panel.rect(run.probe, "menu", "#overlay-copy"), 5)
        shown = bool(copy) and copy[1] >= body[1] and copy[1] + copy[3] <= body[1] + body[3]
        d.case("a_section_opened_at_the_bottom_comes_into_view", bool(at) and shown,
               f"head at {at} in a page {body}, copy button at {copy}")


def main():
    build = os.path.abspath(sys.argv[1])
    section_opened_at_the_bottom(build)
    cafe_bar_at_the_first_size(build)
    autostart_after_an_upgrade(build)
    pause_from_the_tray(build)
    settings_switches(build)
    wardrobe_tiles(build)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
