#!/usr/bin/env python3
"""The wardrobe's 3D side in the real program: opened from the tray's control panel, a real click
on its 3D switch turns the pet to 3D, and the tiles get 3D thumbnails drawn by WebGL 2 in the
wardrobe's own WebKitGTK view (stored natively; no 2D stand-in). A 3D-only seed skin typed in is
listed in 3D, and a click on tiles changes the 3D cat on the desktop. The pet's own menu switching
to 2D while the wardrobe is open moves the wardrobe to 2D, and the wardrobe's next choice keeps
it. Screenshots go to <build>/e2e-artifacts/.

Usage: wardrobe_3d.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import base64
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from pet_page import Shots  # noqa: E402
from cat3d import cat3d  # noqa: E402
from wardrobe import wardrobe_window  # noqa: E402
from wardrobe_codes import click_element, message, plaza_env, text, type_code  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)

results = d.results
case = d.case
SETTINGS = dict(d.BASE_SETTINGS, renderMode="2d", catBreed="ragdoll", scale=0.8, zamBoHandover=False)
ANGEL = "angel-hetero-white-3d"
_calls = iter(range(100, 100000))


def call(probe, label, cmd, args=None):
    """A command from a page; each call has an id of its own (the probe's log keeps every reply)."""
    return p.invoke(probe, label, next(_calls), cmd, args)


def shown(probe):
    """(renderer in use, cat the 3D engine shows)."""
    r = cat3d(probe, 3.0) or {}
    return r.get("active"), (r.get("state") or {}).get("cat")


def stored_thumb(probe, key):
    """The picture the program stored under `key`: (mime type, width, height) or None."""
    got = call(probe, "main", "get_wardrobe_thumbs", {"keys": [key]}) or {}
    url = got.get(key)
    if not isinstance(url, str) or "," not in url:
        return None
    head, data = url.split(",", 1)
    raw = base64.b64decode(data)
    mime = head[5:].split(";")[0]
    if raw[:4] == b"RIFF" and raw[8:12] == b"WEBP" and raw[12:16] == b"VP8L":
        bits = int.from_bytes(raw[21:25], "little")
        return mime, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    if raw[:4] == b"RIFF" and raw[12:16] == b"VP8 ":
        return mime, int.from_bytes(raw[26:28], "little") & 0x3FFF, int.from_bytes(raw[28:30], "little") & 0x3FFF
    if raw[:8] == b"\x89PNG\r\n\x1a\n":
        return mime, int.from_bytes(raw[16:20], "big"), int.from_bytes(raw[20:24], "big")
    return mime, 0, 0


def tile_src(probe, selector):
    said = p.ask(probe, "wardrobe", "attr", selector, name="src")
    return json.loads(said) if said else None


def drive(run, watcher, artifacts, shots):
    probe = run.probe
    pet = d.pet_page_loaded(run)
    if not pet:
        case("pet_page_loads", False)
        return
    # From the tray: its entry opens the control panel, whose button opens the wardrobe.
    item = d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("打开控制面板"), 10)
    menu = None
    if item:
        watcher.click_menu_item(item)
        menu = p.menu_window(run.proc.pid)
    wid = None
    if menu and d.run_until(lambda: p.ask(probe, "menu", "text", "#tabs"), 15):
        for _ in range(3):
            p.click(probe, menu, "#open-wardrobe")
            wid = d.run_until(lambda: wardrobe_window(run.proc.pid), 4.0)
            if wid:
                break
    ready = wid and d.run_until(lambda: json.loads(p.ask(probe, "wardrobe", "attr", "#wardrobe", name="data-ready") or "null") == "1", 15.0)
    case("the_wardrobe_opens_from_the_tray_panel", bool(ready), f"tray item {item}, panel {menu}, wardrobe {wid}")
    if not ready:
        return
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    switch = p.rect(probe, "wardrobe", '#dimSwitch [data-dim="3d"]')
    case("the_wardrobe_shows_its_2d_3d_switch", switch is not None and switch[2] > 0, f"3D button {switch}")
    shots.keep(wid, "wardrobe-3d-before", artifacts)

    # A real click on "3D": the setting is stored and the pet page draws its cat in 3D.
    clicked = click_element(probe, wid, '#dimSwitch [data-dim="3d"]')
    mode = d.run_until(lambda: (call(probe, "main", "get_settings") or {}).get("renderMode") == "3d", 10)
    pet3d = d.run_until(lambda: shown(probe) == ("3d", "ragdoll"), 40, 0.5)
    title = text(probe, "#adoptedTitle")
    case("the_3d_switch_turns_the_pet_to_3d", clicked and mode and pet3d and title == "我的领养 · 3D",
         f"clicked {clicked}, stored 3d {mode}, pet {shown(probe)}, title {title!r}")

    # The tiles' 3D pictures, drawn by WebGL 2 in the wardrobe's view and stored as 3D ones.
    seen = {}

    def thumbs():
        seen.update({k: stored_thumb(probe, k) for k in ["cat-3d-ragdoll", "cat-3d-black", "cat-3d-rarov"]})
        return all(seen.values())
    stored = d.run_until(thumbs, 60, 1.0) and seen
    # The tile shows its picture (a change of the worn set may have it drawn once more first).
    src = d.run_until(lambda: (lambda v: v if v and v.startswith("data:image/") else None)(tile_src(probe, '#builtinGrid .tile[data-id="ragdoll"] img')), 30) or ""
    lines = probe.lines("wardrobe")
    webgl = [l for l in lines if l.startswith("console [Pimbrel-3D] initialized: api=webgl2")]
    stand_in = [l for l in lines if "drawn in 2D" in l or "thumbnails unavailable" in l]
    case("3d_thumbnails_are_drawn_with_webgl_in_the_wardrobe",
         stored and all(v[1:] == (160, 160) for v in stored.values()) and src.startswith("data:image/") and webgl and not stand_in,
         f"stored {seen}, tile {src[:30]!r}, webgl {webgl[:1]}, stand-ins {stand_in[:2]}")
    time.sleep(1.0)
    shots.keep(wid, "wardrobe-3d-thumbnails", artifacts)

    # A 3D-only seed skin: listed in 3D, and tiles chosen by click change the desktop cat.
    typed = type_code(probe, wid, "ZQ3D-ANGL88")
    said = message(probe, "✓", 20.0)
    angel_tile = d.run_until(lambda: text(probe, f'#adoptedGrid .tile[data-id="{ANGEL}"] .title'), 10)
    click_element(probe, wid, '#builtinGrid .tile[data-id="black"]')
    to_black = d.run_until(lambda: shown(probe) == ("3d", "black"), 20, 0.5)
    click_element(probe, wid, f'#adoptedGrid .tile[data-id="{ANGEL}"]')
    to_angel = d.run_until(lambda: shown(probe) == ("3d", ANGEL), 20, 0.5)
    angel_thumb = d.run_until(lambda: stored_thumb(probe, f"cat-3d-{ANGEL}"), 30, 1.0)
    case("a_3d_skin_chosen_in_the_wardrobe_shows_on_the_3d_pet",
         typed and said and angel_tile and to_black and to_angel and angel_thumb,
         f"message {said!r}, tile {angel_tile!r}, black {to_black}, angel {to_angel}, now {shown(probe)}, thumb {angel_thumb}")
    time.sleep(1.0)
    shots.keep(wid, "wardrobe-3d-angel", artifacts)
    shots.keep(pet, "pet-3d-angel", artifacts)

    # Another writer: the pet's own menu sends render mode 2D while the wardrobe is open. The
    # wardrobe follows, and choosing a cat there does not bring 3D back.
    call(probe, "main", "update_settings", {"patch": {"renderMode": "2d"}})
    follows = d.run_until(lambda: text(probe, "#adoptedTitle") == "我的领养 · 2D", 10)
    click_element(probe, wid, '#builtinGrid .tile[data-id="ragdoll"]')
    chose = d.run_until(lambda: (call(probe, "main", "get_settings") or {}).get("catBreed") == "ragdoll", 10)
    time.sleep(1.5)
    after = call(probe, "main", "get_settings") or {}
    pet2d = d.run_until(lambda: shown(probe)[0] == "2d", 20, 0.5)
    case("a_2d_switch_made_elsewhere_stays_while_the_wardrobe_is_open",
         follows and chose and after.get("renderMode") == "2d" and pet2d,
         f"wardrobe follows {follows}, chose {chose}, settings {after.get('renderMode')}/{after.get('catBreed')}, pet {shown(probe)}")
    shots.keep(wid, "wardrobe-2d-after", artifacts)

    call(probe, "wardrobe", "close_wardrobe_window")
    case("program_still_running", run.proc.poll() is None, f"exit {run.proc.poll()}")


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    with tray.Session("wardrobe3d") as bus:
        shots = Shots(os.path.join(bus.work, "shots"))
        os.makedirs(shots.folder)
        # Codes not in the seed table go to a closed loopback port, never off the machine.
        env = plaza_env(9, lambda work: bus.env)
        with d.Program(build, "wardrobe3d", settings=SETTINGS, extra_env=env, into=results) as run:
            drive(run, bus.watcher, artifacts, shots)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
