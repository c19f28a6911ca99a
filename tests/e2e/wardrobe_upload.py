#!/usr/bin/env python3
"""An uploaded picture in the real wardrobe, as a user adds one: on the accessories tab the user
ticks "去除白色背景", clicks "选择图片…", types the file's path into the program's file chooser and
presses Enter. The wardrobe stays open meanwhile; the desktop cat wears the green hat without its
white box; the new accessory tile shows the picture; and the cat's own tile, drawn and stored by
the page, shows the cat wearing it.
Usage: wardrobe_upload.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import base64
import json
import os
import subprocess
import sys
import time

import driver as d
from panel import ask, invoke
from pet_page import Shots, cat_box, settled_geometry
from wardrobe import wardrobe_window
from wardrobe_codes import click_element, colour_pixels, open_wardrobe, text

GREEN = (0, 200, 0)


def green_in_picture(data_url, folder):
    """How many pixels of a stored picture (a data URL) are near the hat's green; -1 unread."""
    if not data_url or "," not in data_url:
        return -1
    path = os.path.join(folder, "thumb.img")
    with open(path, "wb") as f:
        f.write(base64.b64decode(data_url.split(",", 1)[1]))
    r = subprocess.run(["convert", path, "-alpha", "off", "-fuzz", "15%", "-fill", "black", "+opaque", "rgb(%d,%d,%d)" % GREEN,
                        "-fill", "white", "-opaque", "rgb(%d,%d,%d)" % GREEN, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
                       capture_output=True, text=True, timeout=20)
    try:
        return int(r.stdout.strip())
    except ValueError:
        return -1


def drive(run, shots):
    proc, probe = run.proc, run.probe
    picture = os.path.join(run.work, "green-hat.png")
    subprocess.run(["convert", "-size", "160x120", "xc:white", "-fill", "rgb(%d,%d,%d)" % GREEN, "-draw", "rectangle 30,30 130,90",
                    picture], check=True, timeout=30)
    opened = open_wardrobe(run, "wardrobe_upload_setup")
    if not opened:
        return
    pet, wid = opened
    g = settled_geometry(pet)
    box = cat_box(g, probe)
    before = colour_pixels(shots, shots.take("before"), box, GREEN)

    click_element(probe, wid, '[data-tab="accessories"]')
    click_element(probe, wid, "#uploadWhite")
    ticked = json.loads(ask(probe, "wardrobe", "prop", "#uploadWhite", name="checked") or "null")
    clicked = click_element(probe, wid, "#uploadBtn")
    chooser = d.run_until(lambda: next((w for w in d.out("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split()
                                        if w not in (wid, pet) and "托芙娜" not in d.out("xprop", "-id", w, "_NET_WM_NAME")), None), 8.0)
    held = chooser is not None and wardrobe_window(proc.pid) == wid
    if chooser:
        subprocess.run(["xdotool", "windowactivate", "--sync", chooser], capture_output=True, timeout=10)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "15", picture], timeout=30)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], timeout=10)
    d.case("wardrobe_upload_opens_the_file_chooser_and_stays_open", bool(ticked) and bool(clicked) and held,
           f"ticked {ticked} clicked {clicked} chooser {chooser} wardrobe {wardrobe_window(proc.pid)}")

    said = d.run_until(lambda: (lambda t: t if t and t.startswith("✓") else None)(text(probe, "#uploadMsg")), 15.0)
    state = invoke(probe, "main", 2, "get_wardrobe_state") or {}
    settings = invoke(probe, "main", 3, "get_settings") or {}
    cat = settings.get("catBreed")
    uploaded = next((a for a in state.get("importedAccessories", []) if a.get("hasCustomImage") and a.get("slot") == "headTop"), None)
    d.case("wardrobe_upload_says_it_is_worn", said == "✓ 已上传并佩戴「green-hat」" and uploaded is not None
           and cat not in (None, "ragdoll") and cat.startswith("ragdoll-u"),
           f"message {said!r} cat {cat!r} accessory {uploaded}")

    # The desktop cat wears the green hat; the white around it was cleared.
    g = settled_geometry(pet)
    box = cat_box(g, probe)
    worn = d.run_until(lambda: (lambda n: n if n > 300 else None)(colour_pixels(shots, shots.take("worn"), box, GREEN)), 10.0, 0.5)
    d.case("wardrobe_upload_dresses_the_desktop_cat", worn is not None and before < 50, f"green pixels before {before} after {worn} in {box}")

    # The accessory tile shows the picture, and the cat's own tile is drawn wearing it.
    tile = uploaded and d.run_until(lambda: ask(probe, "wardrobe", "attr", f'#accGrid .tile[data-id="{uploaded["id"]}"] img', name="src"), 10.0)
    d.case("wardrobe_upload_tile_shows_the_picture", bool(tile) and "image/" in (tile or ""), f"tile img {str(tile)[:60]!r}")
    click_element(probe, wid, '[data-tab="presets"]')
    key = f"cat-2d-{cat}" if cat else None

    def stored():
        got = invoke(probe, "main", 4, "get_wardrobe_thumbs", {"keys": [key]}) or {}
        return got.get(key)
    thumb = key and d.run_until(stored, 20.0)
    green = green_in_picture(thumb, run.work)
    d.case("wardrobe_upload_cat_tile_wears_the_picture", green > 40, f"key {key} green pixels in the stored tile {green}")
    d.case("program_still_running_after_wardrobe_upload", proc.poll() is None, f"exited with {proc.poll()}")


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "scale": 0.6, "catBreed": "ragdoll", "collarColor": "none"}
    with d.Program(build, "wardrobe-upload", settings=settings) as run:
        drive(run, Shots(run.work))
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
