#!/usr/bin/env python3
"""Share codes in the real wardrobe, typed as a user types them: a seed code gives a tile and the
cat; a pasted accessory code dresses the desktop cat (its head's pixels change) and a click on its
tile takes it off; a skin code answered by a loopback skin plaza imports, and one bringing its own head and body
pictures shows them on the desktop cat; a thumbnail the page drew
is stored and decodes; two quick clicks on two tiles both hold; an export code made there lands on the clipboard and imports back after the
skin was deleted; the wardrobe stays mapped while the colour chooser is open.
Usage: wardrobe_codes.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import base64
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import driver as d
from panel import ask, invoke, rect
from pet_page import Shots, cat_box, settled_geometry
from wardrobe import wardrobe_window

HERE = os.path.dirname(os.path.abspath(__file__))


def text(probe, selector):
    said = ask(probe, "wardrobe", "text", selector)
    return json.loads(said) if said else None


def click_element(probe, wid, selector):
    """A real click in the middle of an element of the wardrobe page; False when it is not there."""
    return d.click_revealed(ask(probe, "wardrobe", "reveal", selector), wid)


# The import message shown when the last code was entered: its answer is another one (until the
# page has taken the Enter, the previous import's message still stands).
_shown_before = {"text": None, "last": None}


def type_code(probe, wid, code):
    """Clicks the code box, selects what is there, types the code and presses Enter."""
    _shown_before["text"] = text(probe, "#importMsg")
    if not click_element(probe, wid, "#code"):
        return False
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"], timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "20", code], timeout=30)
    subprocess.run(["xdotool", "key", "Return"], timeout=10)
    return True


def message(probe, starts, limit=12.0):
    """The import message once it starts with `starts` and is not the one shown before the code
    (the last one read stays in shown_last(), for a failure to say what the page showed)."""
    def read():
        t = _shown_before["last"] = text(probe, "#importMsg")
        return t if t and t.startswith(starts) and t != _shown_before["text"] else None
    return d.run_until(read, limit)


def shown_last(probe):
    """What a failed wait saw: the last import message read, and what the code box holds now."""
    return f"page showed {_shown_before.get('last')!r}, code box {json.loads(ask(probe, 'wardrobe', 'prop', '#code', name='value') or 'null')!r}"


def colour_pixels(shots, shot, box, rgb):
    """How many pixels of the box are near one colour; -1 without a screenshot."""
    if not shot:
        return -1
    crop = shots.crop(shot, box, os.path.join(shots.folder, "cmp-p.png"))
    r = subprocess.run(["convert", crop, "-fuzz", "10%", "-fill", "black", "+opaque", "rgb(%d,%d,%d)" % rgb,
                        "-fill", "white", "-opaque", "rgb(%d,%d,%d)" % rgb, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
                       capture_output=True, text=True, timeout=20)
    try:
        return int(r.stdout.strip())
    except ValueError:
        return -1


@contextlib.contextmanager
def plaza(codes=None):
    """The loopback plaza, stopped after; `codes`: a JSON file of more codes and their answers.
    Gives (port, the lines it printed since)."""
    p = subprocess.Popen(["node", os.path.join(HERE, "plaza_server.mjs"), *([codes] if codes else [])], stdout=subprocess.PIPE, text=True)
    try:
        line = p.stdout.readline().strip()
        port = int(line.split()[1]) if line.startswith("port ") else None
        seen = []

        def pump():
            for l in p.stdout:
                seen.append(l.strip())
        threading.Thread(target=pump, daemon=True).start()
        yield port, seen
    finally:
        p.terminate()
        p.wait(timeout=10)


def plaza_env(port, more=None):
    """The program's environment with the plaza at `port` in the profile's wardrobe.json, written
    before the program reads its wardrobe; more(work): the rest of the environment."""
    def env(work):
        with open(os.path.join(work, "profile", "wardrobe.json"), "w") as f:
            json.dump({"plazaBaseUrl": f"http://127.0.0.1:{port}"}, f)
        return more(work) if more else {}
    return env


def paste_into(probe, wid, value):
    """Puts a text on the clipboard with xclip and pastes it into the code box with Ctrl+V."""
    clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE)
    clip.communicate(value.encode())
    _shown_before["text"] = text(probe, "#importMsg")
    if not click_element(probe, wid, "#code"):
        return False
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"], timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"], timeout=10)
    return True


def open_wardrobe(run, setup_case):
    """The pet window and the wardrobe's, the wardrobe opened, ready and active; None when either
    did not come up (said as a failed case)."""
    proc, probe = run.proc, run.probe
    pet = d.find_window(proc.pid)
    if pet is None or not probe.wait_for("reply e2e-listening ", 20.0):
        d.case(setup_case, False, "the pet window or its page did not come up")
        return None
    invoke(probe, "main", 1, "open_wardrobe_window", {"visualBounds": [100, 300]})
    wid = d.run_until(lambda: wardrobe_window(proc.pid), 10.0)
    ready = wid and d.run_until(lambda: json.loads(ask(probe, "wardrobe", "attr", "#wardrobe", name="data-ready") or "null") == "1", 15.0)
    d.case("wardrobe_page_ready", bool(ready), f"window {wid}")
    if not ready:
        return None
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    return pet, wid


def drive(run, plaza_port, plaza_seen, shots):
    proc, probe = run.proc, run.probe
    opened = open_wardrobe(run, "wardrobe_codes_setup")
    if not opened:
        return
    pet, wid = opened

    # A seed code, typed in lower case: the 2D witch arrives as a tile and becomes the cat.
    typed = type_code(probe, wid, "zq2d-witch1")
    said = message(probe, "✓")
    state = invoke(probe, "main", 2, "get_wardrobe_state") or {}
    skins = {s["shortCode"]: s["id"] for s in state.get("importedSkins", [])}
    settings = invoke(probe, "main", 3, "get_settings") or {}
    witch = skins.get("ZQ2D-WITCH1")
    tile = witch and text(probe, f'#adoptedGrid .tile[data-id="{witch}"] .title')
    d.case("wardrobe_seed_code_gives_a_tile_and_the_cat",
           typed and said == "✓ 已导入并换装「星夜小巫师黑猫」（ZQ2D-WITCH1）" and tile == "星夜小巫师黑猫" and settings.get("catBreed") == witch,
           f"message {said!r} skins {skins} tile {tile!r} cat {settings.get('catBreed')!r}")

    # The thumbnails the page drew were stored natively and decode as pictures.
    def stored_thumb():
        got = invoke(probe, "main", 4, "get_wardrobe_thumbs", {"keys": ["cat-2d-black", "cat-2d-ragdoll"]}) or {}
        return next(iter(got.values()), None)
    thumb = d.run_until(stored_thumb, 20.0)
    size = None
    if thumb and "," in thumb:
        with tempfile.NamedTemporaryFile(suffix=".img", delete=False) as f:
            f.write(base64.b64decode(thumb.split(",", 1)[1]))
            name = f.name
        r = subprocess.run(["identify", "-format", "%m %w %h", name], capture_output=True, text=True, timeout=20)
        size = r.stdout.strip()
        os.unlink(name)
    d.case("wardrobe_saved_thumb_decodes", size is not None and size.split()[1:] == ["160", "160"]
           and size.split()[0] in ("WEBP", "PNG"), f"thumb {(thumb or '')[:40]!r} identify {size!r}")

    # A pasted accessory code dresses the desktop cat: the pixels of its head change.
    g = settled_geometry(pet)
    box = cat_box(g, probe)
    head = (box[0], box[1], box[2], int(box[3] * 0.45))
    before = shots.take("bare")
    pasted = paste_into(probe, wid, "ZQA-STRAW")
    worn_msg = message(probe, "✓ 已导入并佩戴")
    time.sleep(0.8)
    after = shots.take("straw")
    changed = shots.differing(before, after, head) if before and after else -1
    d.case("wardrobe_accessory_code_dresses_the_desktop_cat", pasted and worn_msg == "✓ 已导入并佩戴「夏日海风草帽」" and changed > 300,
           f"message {worn_msg!r} head pixels changed {changed} in {head}")

    # A click on the accessory's tile takes it off again.
    click_element(probe, wid, '[data-tab="accessories"]')
    state = invoke(probe, "main", 5, "get_wardrobe_state") or {}
    straw = next((a["id"] for a in state.get("importedAccessories", [])
                  if a.get("accessoryId") == "straw-hat" and a.get("dimension") in ("2d", None)), None)
    clicked = straw and click_element(probe, wid, f'#accGrid .tile[data-id="{straw}"] .face')
    off = d.run_until(lambda: ((invoke(probe, "main", 6, "get_wardrobe_state") or {}).get("activeAccessories") or {}).get("headTop") is None, 8.0)
    time.sleep(0.8)
    bare_again = shots.take("off")
    back = shots.differing(after, bare_again, head) if bare_again else -1
    d.case("wardrobe_tile_click_takes_the_accessory_off", bool(clicked) and bool(off) and back > 300,
           f"tile {straw} off {off} head pixels changed {back}")

    # Two clicks in quick succession, the second before the program answered the first: the
    # glasses (pasted, so worn) come off and the straw hat goes on. Both changes hold, in the
    # wardrobe's file, on its tiles and on the desktop cat.
    glasses_pasted = paste_into(probe, wid, "ZQA-GLASSES")
    glasses_msg = message(probe, "✓ 已导入并佩戴")
    click_element(probe, wid, '[data-tab="accessories"]')
    state = invoke(probe, "main", 11, "get_wardrobe_state") or {}
    glasses = next((a["id"] for a in state.get("importedAccessories", [])
                    if a.get("accessoryId") == "round-glasses" and a.get("dimension") in ("2d", None)), None)
    g = d.geometry(wid)
    spots = []
    for tile in (glasses, straw):
        fields = (ask(probe, "wardrobe", "reveal", f'#accGrid .tile[data-id="{tile}"] .face') or "").split()
        if len(fields) == 4:
            left, top, width, height = map(int, fields)
            spots.append((g["x"] + left + width // 2, g["y"] + top + height // 2))
    if len(spots) == 2:
        subprocess.run(["xdotool", "mousemove", *map(str, spots[0]), "click", "1", "mousemove", *map(str, spots[1]), "click", "1"],
                       timeout=10)
    wanted = lambda a: (a or {}).get("headTop") == "straw-hat" and not (a or {}).get("face")  # noqa: E731
    held = d.run_until(lambda: wanted((invoke(probe, "main", 12, "get_wardrobe_state") or {}).get("activeAccessories")), 8.0)
    time.sleep(0.8)
    stored = (d.read_json(os.path.join(run.profile, "wardrobe.json")) or {}).get("activeAccessories")
    tiles = [json.loads(ask(probe, "wardrobe", "attr", f'#accGrid .tile[data-id="{t}"]', name="data-worn") or "null") for t in (glasses, straw)]
    both = shots.take("quick-clicks")
    if both:
        artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(sys.argv[1], "e2e-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        shutil.copyfile(both, os.path.join(artifacts, "wardrobe-quick-clicks.png"))
        print(f"# after two quick clicks (glasses off, straw hat on): {artifacts}/wardrobe-quick-clicks.png", flush=True)
    hat_shown = shots.differing(bare_again, both, head) if both and bare_again else -1
    d.case("wardrobe_quick_clicks_keep_both_changes",
           glasses_pasted and glasses_msg == "✓ 已导入并佩戴「学霸金丝圆框眼镜」" and len(spots) == 2 and bool(held)
           and wanted(stored) and tiles[0] != "1" and tiles[1] == "1" and hat_shown > 300,
           f"message {glasses_msg!r} spots {spots} memory {held} file {stored} tiles {tiles} head pixels changed {hat_shown}")

    # The wardrobe stays mapped while the colour chooser, a window of its own, has the focus.
    held = False
    if click_element(probe, wid, "#headTopColor"):
        chooser = d.run_until(lambda: next((w for w in d.out("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split()
                                            if w != wid and w != pet and "托芙娜" not in d.out("xprop", "-id", w, "_NET_WM_NAME")), None), 6.0)
        time.sleep(1.5)
        held = chooser is not None and wardrobe_window(proc.pid) == wid
        # Escape closes the chooser once it has the focus. A chooser left open is modal: the
        # wardrobe would take no key, and the next code typed would go nowhere.
        gone = chooser is None
        for _ in range(3):
            if gone:
                break
            subprocess.run(["xdotool", "windowactivate", "--sync", chooser], capture_output=True, timeout=10)
            subprocess.run(["xdotool", "key", "Escape"], timeout=10)
            gone = d.run_until(lambda: chooser not in d.out("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split(), 4.0)
        d.case("wardrobe_stays_mapped_while_the_colour_chooser_is_open", held and gone,
               f"chooser {chooser} wardrobe {wardrobe_window(proc.pid)}, chooser closed by Escape {gone}")
    else:
        d.case("wardrobe_stays_mapped_while_the_colour_chooser_is_open", False, "no colour input")
    if wardrobe_window(proc.pid) is None:
        invoke(probe, "main", 7, "open_wardrobe_window", {"visualBounds": [100, 300]})
        d.run_until(lambda: wardrobe_window(proc.pid), 10.0)
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    click_element(probe, wid, '[data-tab="presets"]')

    # A skin code the seeds do not know is asked of the loopback plaza.
    type_code(probe, wid, "zq2d-e2eplz")
    plaza_msg = message(probe, "✓")
    d.case("wardrobe_plaza_code_imports", plaza_msg == "✓ 已导入并换装「广场测试小猫」（ZQ2D-E2EPLZ）"
           and any("/api/skins/code/ZQ2D-E2EPLZ" in l for l in plaza_seen),
           f"message {plaza_msg!r} ({shown_last(probe)}) plaza saw {plaza_seen}")

    # A plaza skin with its own head and body pictures: the desktop cat shows them in their place.
    g = settled_geometry(pet)
    box = cat_box(g, probe)
    type_code(probe, wid, "zq2d-e2eprt")
    parts_msg = message(probe, "✓")
    counts = d.run_until(lambda: (lambda c: c if c[0] > 400 and c[1] > 400 else None)(
        [colour_pixels(shots, shots.take("parts"), box, rgb) for rgb in ((255, 0, 255), (0, 200, 0))]), 10.0, 0.5)
    d.case("wardrobe_skin_part_pictures_dress_the_desktop_cat", parts_msg == "✓ 已导入并换装「拼图测试小猫」（ZQ2D-E2EPRT）"
           and counts is not None, f"message {parts_msg!r} head and body pixels {counts} in {box}")

    # An export code made in the wardrobe lands on the clipboard and imports back once deleted.
    state = invoke(probe, "main", 8, "get_wardrobe_state") or {}
    witch = next((s["id"] for s in state.get("importedSkins", []) if s["shortCode"] == "ZQ2D-WITCH1"), None)
    exported = witch and click_element(probe, wid, f'#adoptedGrid .tile[data-id="{witch}"] .export')
    copied = d.run_until(lambda: (lambda t: t if t.startswith("ZQAT1-") else None)(
        d.out("xclip", "-selection", "clipboard", "-o").strip()), 8.0)
    deleted = witch and click_element(probe, wid, f'#adoptedGrid .tile[data-id="{witch}"] .delete')
    gone = d.run_until(lambda: all(s["id"] != witch for s in (invoke(probe, "main", 9, "get_wardrobe_state") or {}).get("importedSkins", [{"id": witch}])), 8.0)
    again = copied and paste_into(probe, wid, copied)
    back_msg = message(probe, "✓ 已导入并换装")
    state = invoke(probe, "main", 10, "get_wardrobe_state") or {}
    d.case("wardrobe_export_code_imports_back",
           bool(exported) and bool(copied) and bool(deleted) and bool(gone) and bool(again)
           and back_msg == "✓ 已导入并换装「星夜小巫师黑猫」（ZQ2D-WITCH1）"
           and any(s["shortCode"] == "ZQ2D-WITCH1" for s in state.get("importedSkins", [])),
           f"exported {exported} code {(copied or '')[:24]!r} deleted {deleted} gone {gone} message {back_msg!r}")
    d.case("program_still_running_after_wardrobe_codes", proc.poll() is None, f"exited with {proc.poll()}")


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "scale": 0.6, "catBreed": "ragdoll", "collarColor": "none"}
    with plaza() as (port, seen), d.Program(build, "wardrobe-codes", settings=settings, extra_env=plaza_env(port)) as run:
        shots = Shots(run.work)
        drive(run, port, seen, shots)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
