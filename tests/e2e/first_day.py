#!/usr/bin/env python3
"""What a new user does on a first day, in the real program, with real clicks where the user
clicks: the companion panel's settings switches answer a click on the switch itself (not only on
its row's text), and the page stays where it was; the wardrobe, opened from the panel, takes a click
anywhere on a cat's tile, its right-hand part too.

Usage: first_day.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <p> <f>" last."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel  # noqa: E402


def prop(run, selector, name):
    return json.loads(panel.ask(run.probe, "menu", "prop", selector, name=name) or "null")


def stored(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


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
            before = prop(run, selector, "checked")
            box = tuple(map(int, (panel.ask(run.probe, "menu", "reveal", selector) or "0 0 0 0").split()))
            time.sleep(0.3)
            top = prop(run, "#body", "scrollTop")
            panel.click_at(wid, box)
            turned = d.run_until(lambda: prop(run, selector, "checked") is (not before), 4)
            saved = d.run_until(lambda: (stored(path) or {}).get(key) == off, 4)
            moved = prop(run, "#body", "scrollTop")
            # and back, with the same click
            panel.click_at(wid, panel.rect(run.probe, "menu", selector) or box)
            back = d.run_until(lambda: prop(run, selector, "checked") is before, 4)
            seen.append((selector, bool(turned), bool(saved), top == moved, bool(back)))
        d.case("settings_switches_turn_over_on_a_click_on_the_switch",
               all(all(row[1:]) for row in seen), f"(switch, turned, saved, page stayed, turned back): {seen}")


def wardrobe_tiles(build):
    """The panel's "打开换装衣橱" opens the wardrobe; a click on the right-hand part of the tile of
    the cat at the end of a row (inside the tile, a few pixels from its edge) picks that cat."""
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
        box = d.run_until(lambda: panel.rect(run.probe, "wardrobe", tile), 10)
        g = d.geometry(wid)
        if box:
            left, top, width, height = box
            panel.click_at(wid, (left + width - 12, top, 12, height))
        picked = d.run_until(lambda: (stored(path) or {}).get("catBreed") == "orange-tabby", 5)
        d.case("wardrobe_tile_takes_a_click_on_its_right_hand_part", bool(picked),
               f"tile {box} in a window {g['w']} wide, breed {(stored(path) or {}).get('catBreed')}")


def main():
    build = os.path.abspath(sys.argv[1])
    settings_switches(build)
    wardrobe_tiles(build)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
