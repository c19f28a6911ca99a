#!/usr/bin/env python3
"""The cafe's latte-art studio in the real program: with the cafe brewing a cat-paw latte on the
3D cat, a real click on the cup being brewed opens the studio and the brew stands still; xdotool
drags paint foam over the cup's left half and cocoa over its right half; "✅ 出杯" serves it and
the cup on the tray shows the art on screen (light on its left, dark on its right) and in the saved
tray; the top bar's "🎨 拉花" opens the studio again, "✨ 帮我拉" draws the paw, and Escape
closes only the studio, then the cafe. Screenshots go to <build>/e2e-artifacts/.

Usage: latte_studio.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, element_rect, element_text, click_in_window  # noqa: E402

results = d.results
case = d.case
SETTINGS = dict(d.BASE_SETTINGS, renderMode="2d", catBreed="tuxedo", scale=0.8)
RECORD = {"todayDate": "2020-01-01", "selectedDrinkId": "paw_latte", "drinkCounts": {"paw_latte": 1}}


def cafe(probe):
    before = len([l for l in probe.lines() if l.startswith("cafe - ")])
    probe.emit("main", "e2e-ping", {"do": "cafe"})
    got = d.run_until(lambda: [l for l in probe.lines() if l.startswith("cafe - ")][before:], 5.0)
    text = got[-1][len("cafe - "):] if got else "none"
    return None if text == "none" else json.loads(text)


def stored(probe, key):
    before = len([l for l in probe.lines() if l.startswith(f"storage {key} ")])
    probe.emit("main", "e2e-ping", {"do": "storage", "key": key})
    got = d.run_until(lambda: [l for l in probe.lines() if l.startswith(f"storage {key} ")][before:], 5.0)
    return json.loads(got[-1][len(f"storage {key} "):]) if got else None


def drag(points):
    """A real drag with the left button through the screen points given, at a hand's pace."""
    subprocess.run(["xdotool", "mousemove", str(points[0][0]), str(points[0][1])], timeout=10)
    time.sleep(0.03)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    for x, y in points[1:]:
        time.sleep(0.02)
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], timeout=10)
    time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10)


def paint_rows(wid, canvas, x0, x1, gap):
    """Horizontal drags across the studio's canvas between its x0 and x1 (of its 360 px), `gap`
    apart from y 30 to 330."""
    g = d.geometry(wid)
    left, top, width, height = canvas
    at = lambda x, y: (g["x"] + left + round(x * width / 360), g["y"] + top + round(y * height / 360))  # noqa: E731
    for y in range(30, 331, gap):
        drag([at(x0 + (x1 - x0) * k / 4, y) for k in range(5)])


def lum(p):
    return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2] if p else -1


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    page_storage = lambda w: {"XDG_DATA_HOME": os.path.join(w, "data-home")}  # noqa: E731
    with d.Program(build, "latte", settings=SETTINGS, extra_env=page_storage) as run:
        probe = run.probe
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.pet_page_loaded(run)
        case("pet_page_loads", wid)
        if not wid:
            return d.summary(results)
        probe.emit("main", "e2e-ping", {"do": "storage", "key": "pimbrel_desktop_cafe_v1", "value": json.dumps(RECORD)})
        probe.emit("main", "e2e-ping", {"do": "invoke", "id": "cafe", "cmd": "fishing_command_from_menu", "args": {"cmd": {"action": "cafe-start"}}})
        brewing = d.run_until(lambda: (cafe(probe) or {}).get("snapshot", {}).get("phase") == "grinding" and cafe(probe), 40, 0.5)
        case("the_cafe_brews_a_cat_paw_latte", brewing and brewing["snapshot"]["currentDrink"] == "paw_latte", f"cafe {brewing}")
        if not brewing:
            return d.summary(results)
        time.sleep(1.0)
        brewing = cafe(probe)
        shots.keep(wid, "latte-counter", artifacts)

        # A real click on the cup being brewed opens the studio; the brew stands still meanwhile.
        cup = brewing["brewCup"]
        click_in_window(wid, (round(cup["x"]), round(cup["y"]), 1, 1))
        opened = d.run_until(lambda: element_rect(probe, "#latte-canvas"), 5, 0.3)
        label = element_text(probe, "#cafe-phase")
        case("a_click_on_the_cup_opens_the_studio", opened and label == "🎨拉花中", f"canvas {opened}, label {label!r}")
        if not opened:
            return d.summary(results)
        first = cafe(probe)["snapshot"]["progress"]
        time.sleep(2.0)
        later = cafe(probe)["snapshot"]
        case("the_brew_stands_still_while_the_studio_is_open", later["progress"] == first and later["studioOpen"], f"{first} then {later['progress']}")

        # Foam over the left half, cocoa over the right half, then serve.
        canvas = element_rect(probe, "#latte-canvas")
        paint_rows(wid, canvas, 20, 178, 9)
        click_in_window(wid, element_rect(probe, "#latte-cocoa"))
        time.sleep(0.3)
        paint_rows(wid, canvas, 184, 340, 6)
        time.sleep(0.3)
        shots.keep(wid, "latte-painted", artifacts)
        click_in_window(wid, element_rect(probe, "#latte-serve"))
        served = d.run_until(lambda: (cafe(probe) or {}).get("snapshot", {}).get("trayArt", [False])[0] and cafe(probe), 15, 0.5)
        case("serving_puts_the_cup_with_its_art_on_the_tray", served and served["snapshot"]["trayCount"] == 1 and not served["snapshot"]["studioOpen"],
             f"cafe {served and served['snapshot']}")
        if not served:
            return d.summary(results)
        time.sleep(1.0)
        shot = shots.keep(wid, "latte-served", artifacts)
        g = d.geometry(wid)
        tray = cafe(probe)["tray"][0]
        left = d.pixel(shot, g["x"] + tray["left"]["x"], g["y"] + tray["left"]["y"])
        right = d.pixel(shot, g["x"] + tray["right"]["x"], g["y"] + tray["right"]["y"])
        case("the_tray_cup_shows_foam_left_and_cocoa_right_on_screen", lum(left) > lum(right) + 40, f"left {left}, right {right} at {tray}")
        record = json.loads(stored(probe, "pimbrel_desktop_cafe_v1") or "null") or {}
        art = (record.get("trayArt") or [None])[0] or ""
        print(f"stored art: {art[5:art.find(';')]} of {len(art)} chars", flush=True)
        case("the_saved_tray_keeps_the_art", record.get("traySlots", [None])[0] == "paw_latte" and art.startswith("data:image/") and len(art) <= 16384,
             f"slots {record.get('traySlots')}, art {art[:40]!r} ({len(art)} chars)")

        # The top bar's button opens the studio again; the cat draws the paw; Escape closes only the studio.
        click_in_window(wid, element_rect(probe, "#cafe-latte"))
        again = d.run_until(lambda: element_rect(probe, "#latte-auto"), 5, 0.3)
        if again:
            click_in_window(wid, again)
        time.sleep(0.6)
        shots.keep(wid, "latte-paw", artifacts)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=10, capture_output=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--window", wid, "Escape"], timeout=10)
        closed = d.run_until(lambda: element_rect(probe, "#latte-studio") is None and cafe(probe), 5, 0.3)
        case("the_top_bar_opens_the_studio_and_escape_closes_only_it", again and closed and closed["snapshot"]["active"] and closed["snapshot"]["customArt"],
             f"opened {again}, after Escape {closed and closed['snapshot']}")
        subprocess.run(["xdotool", "key", "--window", wid, "Escape"], timeout=10)
        ended = d.run_until(lambda: element_text(probe, "#cafe-phase") is None, 10, 0.3)
        case("a_second_escape_ends_the_cafe", ended)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
