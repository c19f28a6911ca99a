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
        shots = Shots(run.work)
        wid = open_studio(run, 1)
        d.case("studio_opens", wid is not None)
        if wid is None:
            return d.summary()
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
        elif got == "形象卡已下载":
            path = os.path.join(downloads or "", "tovuna-cat-card.png")
            found = d.run_until(lambda: os.path.exists(path) and os.path.getsize(path) > 1000, 8.0)
            if found:
                r = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, timeout=20)
                where = f"download {r.stdout.strip()}" if r.stdout.strip() == "900 1200" else None
        d.case("studio_card_lands_on_the_clipboard_or_in_downloads", exported and where is not None, f"message {got!r} {where}")
        d.case("program_still_running_after_studio", run.proc.poll() is None, f"exited with {run.proc.poll()}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
