#!/usr/bin/env python3
"""The cat studio in the real program, used as a user uses it: a pattern pill and a hat pill are
clicked, the save puts the cat on the desk (the settings name the studio's cat and the desktop
cat's pixels change) and the studio closes; opened again, the profile card lands on the clipboard
as a PNG or in the download folder.
Usage: studio.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import json
import os
import subprocess
import sys
import time

import driver as d
from panel import ask, invoke
from pet_page import Shots, cat_box, settled_geometry

TITLE = "猫咪捏脸工坊"


def studio_window(pid):
    for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        if TITLE in d.out("xprop", "-id", wid, "_NET_WM_NAME"):
            return wid
    return None


def click(probe, wid, selector):
    return d.click_revealed(ask(probe, "cat-studio", "reveal", selector), wid)


def open_studio(run, n):
    invoke(run.probe, "main", n, "open_cat_studio_window")
    wid = d.run_until(lambda: studio_window(run.proc.pid), 15.0)
    ready = wid and d.run_until(lambda: json.loads(ask(run.probe, "cat-studio", "attr", "#studio", name="data-ready") or "null") == "1", 15.0)
    if wid:
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    return wid if ready else None


def pictures_while_opening(run, shots, n):
    """Opens the studio and takes the screen again and again from the moment its window maps until
    its page is ready: (window id, [screenshots])."""
    invoke(run.probe, "main", n, "open_cat_studio_window")
    wid = d.run_until(lambda: studio_window(run.proc.pid), 15.0, 0.02)
    taken = []
    end = time.monotonic() + 15.0
    while wid and time.monotonic() < end:
        shot = shots.take(f"studio-opening-{len(taken)}")
        if shot:
            taken.append(shot)
        if json.loads(ask(run.probe, "cat-studio", "attr", "#studio", name="data-ready", limit=0.3) or "null") == "1":
            break
    for _ in range(2):
        taken.append(shots.take(f"studio-opening-{len(taken)}"))
    return wid, [t for t in taken if t]


def ink(shot, box):
    """The grey-level spread of a region: a plain paper gradient is near 0, a drawn cat well above."""
    r = subprocess.run(["convert", shot, "-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage", "-colorspace", "gray",
                        "-format", "%[fx:standard_deviation]", "info:"], capture_output=True, text=True, timeout=20)
    try:
        return float(r.stdout.strip())
    except ValueError:
        return -1.0


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "scale": 0.6, "catBreed": "ragdoll", "collarColor": "none"}
    folders = d.DownloadFolder()
    with d.Program(build, "studio", settings=settings, extra_env=folders) as run:
        downloads = folders.path
        pet = d.find_window(run.proc.pid)
        if pet is None or not run.probe.wait_for("reply e2e-listening ", 20.0):
            d.case("studio_setup", False, "the pet window or its page did not come up")
            return d.summary()
        shots = Shots(os.environ.get("PIMBREL_E2E_SHOTS", run.work))
        # Every picture of the studio a user can see while it opens already holds the cat being
        # edited, with its fur in the swatch: never an empty preview and black swatches. Before
        # its first frame the window shows nothing at all (the desktop is seen through it).
        wid, opening = pictures_while_opening(run, shots, 1)
        ready = wid and d.run_until(lambda: json.loads(ask(run.probe, "cat-studio", "attr", "#studio", name="data-ready") or "null") == "1", 15.0)
        d.case("studio_opens", bool(ready))
        if not ready:
            return d.summary()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
        sg = d.geometry(wid)
        fields = (ask(run.probe, "cat-studio", "reveal", "#preview") or "").split()
        box = (sg["x"] + int(fields[0]) + 20, sg["y"] + int(fields[1]) + 20, int(fields[2]) - 40, int(fields[3]) - 40) if len(fields) == 4 else None
        swatch = (ask(run.probe, "cat-studio", "reveal", "#furColor") or "").split()
        sx, sy = (sg["x"] + int(swatch[0]) + int(swatch[2]) // 2, sg["y"] + int(swatch[1]) + int(swatch[3]) // 2) if len(swatch) == 4 else (0, 0)
        # The studio's page is on screen where its paper shows beside the preview (the desktop is a
        # flat grey there otherwise).
        desk = d.pixel(opening[0], max(0, sg["x"] - 8), max(0, sg["y"] - 8)) if opening else None
        seen = []
        for shot in opening:
            page_up = not d.near(d.pixel(shot, sg["x"] + sg["w"] - 30, sg["y"] + sg["h"] - 30), desk, 6)
            seen.append((os.path.basename(shot), page_up, round(ink(shot, box), 3) if box else -1, d.pixel(shot, sx, sy)))
        blank = [v for v in seen if v[1] and (v[2] < 0.05 or v[3] is None or sum(v[3]) < 90)]
        shown = [v for v in seen if v[1]]
        print(f"# studio while opening (shot, page seen, preview spread, fur swatch): {seen}", flush=True)
        d.case("studio_never_shows_an_empty_preview", box is not None and shown and not blank,
               f"pictures with the page but no cat: {blank}; all: {seen}")
        g = settled_geometry(pet)
        box = cat_box(g, run.probe)
        before = shots.take("before")
        picked = all(click(run.probe, wid, s) for s in ('.pills button[data-group="pattern"][data-id="tuxedo"]',
                                                        '.pills button[data-group="hat"][data-id="witch-hat"]'))
        saved = click(run.probe, wid, "#save")
        said = d.run_until(lambda: (lambda t: t if t and "换上桌面" in t else None)(
            json.loads(ask(run.probe, "cat-studio", "text", "#msg") or "null")), 15.0)
        desk = d.run_until(lambda: (invoke(run.probe, "main", 2, "get_settings") or {}).get("catBreed") == "tovuna-custom-cat-2d", 10.0)
        time.sleep(1.2)
        after = shots.take("after")
        changed = shots.differing(before, after, box) if before and after else -1
        closed = d.run_until(lambda: studio_window(run.proc.pid) is None, 5.0)
        d.case("studio_save_changes_the_desktop_cat", picked and saved and bool(desk) and changed > 500 and bool(closed),
               f"picked {picked} message {said!r} desk {desk} changed {changed} closed {closed}")

        # The profile card: the clipboard takes it as a PNG, or the download folder does.
        wid = open_studio(run, 3)
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"", timeout=10)
        exported = wid is not None and click(run.probe, wid, "#card")
        got = d.run_until(lambda: (lambda t: t if t and t.startswith("形象卡") else None)(
            json.loads(ask(run.probe, "cat-studio", "text", "#msg") or "null")), 15.0)
        where = None
        if got == "形象卡已复制到剪贴板":
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True, timeout=10).stdout
            where = f"clipboard {len(data)} bytes" if data.startswith(b"\x89PNG") else None
        elif got and got.startswith("形象卡正在保存"):
            # Where the card went is said in the studio's own line once it is written.
            path = os.path.join(downloads or "", "tovuna-cat-card.png")
            told = d.run_until(lambda: (lambda t: t if t and t.startswith("已保存到") else None)(
                json.loads(ask(run.probe, "cat-studio", "text", "#msg") or "null")), 10.0)
            found = os.path.exists(path) and os.path.getsize(path) > 1000
            if found and told == f"已保存到 {path}":
                r = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, timeout=20)
                where = f"download {r.stdout.strip()}, said {told!r}" if r.stdout.strip() == "900 1200" else None
            got = f"{got} / {told}"
        d.case("studio_card_lands_on_the_clipboard_or_in_downloads", exported and where is not None, f"message {got!r} {where}")
        d.case("program_still_running_after_studio", run.proc.poll() is None, f"exited with {run.proc.poll()}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
