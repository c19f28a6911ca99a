#!/usr/bin/env python3
"""The companion panel in the real program: it opens with its tabs, a corner handle resizes it
with the window manager, a theme pill rethemes the pet page, the scale slider resizes the pet
window, the overlay address lands on the clipboard and loads, the platform reads "linux", a PNG the
panel makes lands on the clipboard or in the download folder, and the x closes the menu so that the next open shows it again.

The menu is opened with the pet page's own `open_context_menu` call (the right-click road is
another change's); usage: panel.py <build-dir>."""
import json
import os
import subprocess
import sys
import time

import driver as d


def ask(probe, label, do, selector, limit=6.0, **more):
    """The page's answer to a probe question ("rect", "text", "attr"), newest after asking."""
    key = f"{do} {selector} " + (f"{more['name']} " if do in ("attr", "prop") else "")

    def answers():
        return [line for line in probe.lines(label) if line.startswith(key)]
    before = len(answers())
    probe.emit(label, "e2e-ping", {"do": do, "selector": selector, **more})
    got = d.run_until(lambda: answers()[before:], limit)
    return got[-1][len(key):] if got else None


def prop(run, selector, name):
    """A property of the first element matching selector on the menu window's page (None if none)."""
    return json.loads(ask(run.probe, "menu", "prop", selector, name=name) or "null")


def rect(probe, label, selector):
    fields = (ask(probe, label, "rect", selector) or "").split()
    return tuple(map(int, fields)) if len(fields) == 4 else None


def invoke(probe, label, n, cmd, args=None):
    key = f"reply e2e-{n} "
    probe.emit(label, "e2e-ping", {"do": "invoke", "id": str(n), "cmd": cmd, "args": args or {}})
    got = d.run_until(lambda: next((l for l in probe.lines(label) if l.startswith(key)), None), 10.0)
    return json.loads(got[len(key):]) if got else None


def menu_window(pid):
    def search():
        for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
            if '"托芙娜"' in d.out("xprop", "-id", wid, "_NET_WM_NAME"):
                return wid
        return None
    return d.run_until(search, 20.0, 0.1)


def click_at(wid, box, dx=0, dy=0):
    g = d.geometry(wid)
    left, top, width, height = box
    x, y = g["x"] + left + width // 2 + dx, g["y"] + top + height // 2 + dy
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], timeout=10)
    time.sleep(0.15)
    subprocess.run(["xdotool", "click", "1"], timeout=10)
    time.sleep(0.3)


def click(probe, wid, selector, dx=0, dy=0, label="menu"):
    fields = (ask(probe, label, "reveal", selector) or "").split()
    box = tuple(map(int, fields)) if len(fields) == 4 else None
    if box is None:
        return False
    click_at(wid, box, dx, dy)
    return True


def main():
    build = os.path.abspath(sys.argv[1])
    # A whole record: a file without the record's required keys reads as the defaults.
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": True,
                "scale": 0.44, "obsEnabled": False, "obsPort": 27461}
    folders = d.DownloadFolder()
    with d.Program(build, "panel", settings=settings, extra_env=folders) as run:
        downloads = folders.path
        pet = d.find_window(run.proc.pid)
        d.case("panel_pet_window_maps", pet is not None)
        if pet is None:
            return d.summary()
        d.run_until(lambda: run.probe.lines("main"), 15)
        invoke(run.probe, "main", 1, "open_context_menu", {})
        wid = menu_window(run.proc.pid)
        d.case("panel_opens_from_the_pet", wid is not None)
        if wid is None:
            return d.summary()
        d.run_until(lambda: run.probe.lines("menu"), 15)
        tabs = d.run_until(lambda: json.loads(ask(run.probe, "menu", "text", "#tabs") or "null"), 10)
        d.case("panel_shows_the_tabs", tabs is not None and "工位搭子" in tabs and "我的猫咪" in tabs, f"tabs {tabs!r}")
        platform = json.loads(ask(run.probe, "menu", "attr", "#panel", name="data-platform") or "null")
        d.case("panel_platform_reads_linux", platform == "linux", f"platform {platform!r}")

        # A corner handle: the window manager follows the pointer until release.
        before = d.geometry(wid)
        handle = rect(run.probe, "menu", ".resize-handle.SouthEast")
        if handle:
            x = before["x"] + handle[0] + handle[2] // 2
            y = before["y"] + handle[1] + handle[3] // 2
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], timeout=10)
            time.sleep(0.2)
            subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
            for i in range(1, 11):
                subprocess.run(["xdotool", "mousemove", str(x + i * 8), str(y + i * 6)], timeout=10)
                time.sleep(0.05)
            subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
        # The panel may stand near the bottom of the screen: there it can only grow to the edge.
        screen_h = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                      timeout=10).stdout.split()[1])
        def taller(g):
            return g["h"] >= before["h"] + 30 or (g["h"] > before["h"] and g["y"] + g["h"] >= screen_h - 40)
        grown = d.run_until(lambda: (lambda g: g if g["w"] >= before["w"] + 40 and taller(g) else None)(d.geometry(wid)), 5)
        after = d.geometry(wid)
        d.case("panel_corner_drag_grows_the_window", handle is not None and grown is not None,
               f"handle {handle}, {before['w']}x{before['h']} -> {after['w']}x{after['h']}")

        # Settings: a theme pill rethemes the pet page too.
        click(run.probe, wid, "#gear")
        d.run_until(lambda: rect(run.probe, "menu", "#themes"), 5)
        click(run.probe, wid, '#themes [data-theme="midnight"]')
        theme = d.run_until(lambda: (lambda t: t if t == "midnight" else None)(
            json.loads(ask(run.probe, "main", "attr", "html", name="data-tovuna-theme") or "null")), 8)
        d.case("panel_theme_pill_rethemes_the_pet", theme == "midnight", f"pet theme {theme!r}")

        # The slider's left end: scale 0.2, the pet window shrinks.
        pet_before = d.geometry(pet)
        # Revealed first: the settings view can be taller than the panel.
        fields = (ask(run.probe, "menu", "reveal", "#scale") or "").split()
        slider = tuple(map(int, fields)) if len(fields) == 4 else None
        if slider:
            click_at(wid, (slider[0], slider[1], 2, slider[3]))
        small = d.run_until(lambda: (lambda g: g if g["w"] < pet_before["w"] * 0.8 else None)(d.geometry(pet)), 8)
        label = json.loads(ask(run.probe, "menu", "text", "#scale-label") or "null")
        pet_after = d.geometry(pet)
        d.case("panel_slider_resizes_the_pet", small is not None and label == "桌宠缩放 (20%)",
               f"pet {pet_before['w']}x{pet_before['h']} -> {pet_after['w']}x{pet_after['h']}, label {label!r}")

        # The overlay address: on the clipboard, and it loads.
        click(run.probe, wid, "#section-obs .section-head")
        d.run_until(lambda: rect(run.probe, "menu", "#overlay-copy"), 5)
        click(run.probe, wid, "#overlay-copy")
        url = d.run_until(lambda: (lambda t: t if t.startswith("http://127.0.0.1:") else None)(
            d.out("xclip", "-selection", "clipboard", "-o").strip()), 8)
        loaded = None
        if url:
            loaded = d.run_until(lambda: d.out("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", url) == "200", 8)
        d.case("panel_overlay_address_on_the_clipboard_loads", bool(url) and "aspect=16x9" in (url or "") and bool(loaded),
               f"clipboard {url!r}, loaded {loaded}")

        # A PNG the panel makes reaches the user: on the clipboard, or where the engine refuses
        # the picture clipboard, saved into the download folder. No control of this build makes
        # one (the invite postcard belongs to the friends views), so the page's picture chunk is
        # driven through the probe.
        run.probe.emit("menu", "e2e-ping", {"do": "poster", "name": "tovuna-postcard.png"})
        how = d.run_until(lambda: next((l for l in run.probe.lines("menu") if l.startswith("poster ")), None), 20)
        saved = os.path.join(downloads, "tovuna-postcard.png")
        landed = None
        if how and how.startswith("poster copied"):
            targets = d.run_until(lambda: (lambda t: t if "image/png" in t else None)(
                d.out("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o")), 8)
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                                  timeout=10).stdout if targets else b""
            landed = "clipboard" if data.startswith(b"\x89PNG\r\n\x1a\n") else None
        elif how and how.startswith("poster downloaded"):
            def png_saved():
                try:
                    with open(saved, "rb") as f:
                        head = f.read(8)
                    return os.path.getsize(saved) > 1000 and head == b"\x89PNG\r\n\x1a\n"
                except OSError:
                    return False
            landed = "download folder" if d.run_until(png_saved, 10) else None
        print(f"# the picture went to: {landed} ({how})", flush=True)
        d.case("panel_png_lands_on_the_clipboard_or_in_the_download_folder", landed is not None,
               f"page said {how!r}, folder {sorted(os.listdir(downloads)) if os.path.isdir(downloads) else None}")

        shots_dir = os.environ.get("PIMBREL_E2E_SHOTS", run.work)

        def shoot(name):
            path = os.path.join(shots_dir, name)
            subprocess.run(["import", "-window", wid, path], timeout=20)
            print(f"# screenshot: {path if os.path.exists(path) else 'none'}", flush=True)
            return path if os.path.exists(path) else None

        # "‹ 返回" leads back to the tab the panel was on before the settings (it opened on the cats).
        click(run.probe, wid, "#back")
        view = d.run_until(lambda: (lambda v: v if v and v != "settings" else None)(
            json.loads(ask(run.probe, "menu", "attr", "#panel", name="data-view") or "null")), 5)
        d.case("panel_back_from_settings_returns_to_the_tab_before", view == "cats", f"view {view!r}")

        # The header's avatar is the cat, drawn: not one flat colour.
        drawn = d.run_until(lambda: json.loads(ask(run.probe, "menu", "attr", "#identity .swatch", name="class") or "null") == "swatch drawn", 20)
        avatar = rect(run.probe, "menu", "#identity")
        face = shoot("panel-avatar.png")
        spread = None
        if face and avatar:
            r = subprocess.run(["convert", face, "-crop", f"{avatar[2] - 10}x{avatar[3] - 10}+{avatar[0] + 5}+{avatar[1] + 5}", "+repage",
                                "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"], capture_output=True, text=True, timeout=20)
            spread = float(r.stdout.strip() or -1)
        d.case("panel_avatar_is_the_cat_drawn", bool(drawn) and spread is not None and spread > 0.08, f"drawn {drawn}, spread {spread}")

        # A toast floats over the content: the button under the pointer stays where it was, and a
        # real click there while the toast shows takes it.
        growth = rect(run.probe, "menu", "#growth-entry")
        click(run.probe, wid, "#dnd")
        toast = d.run_until(lambda: json.loads(ask(run.probe, "menu", "text", "#toast") or "null"), 3)
        during = rect(run.probe, "menu", "#growth-entry")
        shoot("panel-toast-over-content.png")
        if growth:
            click_at(wid, growth)
        view = d.run_until(lambda: (lambda v: v if v == "rewards" else None)(
            json.loads(ask(run.probe, "menu", "attr", "#panel", name="data-view") or "null")), 5)
        d.case("panel_toast_moves_nothing_and_a_click_under_it_lands", bool(toast) and growth is not None and growth == during and view == "rewards",
               f"toast {toast!r}, growth entry {growth} -> {during}, view {view!r}")
        click(run.probe, wid, "#dnd")

        # A locked invite reward leads to the add view, where friends are invited.
        line = json.loads(ask(run.probe, "menu", "text", '.reward-track[data-track="invite"] .reward-track-current') or "null")
        action = json.loads(ask(run.probe, "menu", "text", '.reward-row[data-reward="headphones"] .reward-action') or "null")
        shoot("panel-rewards-invite-track.png")
        click(run.probe, wid, '.reward-row[data-reward="headphones"] .reward-action')
        added = d.run_until(lambda: json.loads(ask(run.probe, "menu", "attr", "#panel", name="data-view") or "null") == "add", 5)
        d.case("panel_locked_invite_reward_leads_to_the_add_view", bool(line) and line.startswith("当前历史最高好友数：0 位")
               and action == "去解锁 ›" and bool(added), f"line {line!r}, action {action!r}, add view {added}")

        # The tray's language reaches the open panel: the texts with a locale form follow.
        record = invoke(run.probe, "main", 6, "get_settings") or {}
        invoke(run.probe, "main", 7, "update_settings", {"patch": {**record, "language": "en-US"}})
        title = d.run_until(lambda: (lambda t: t if t and t.endswith("Ragdoll") else None)(
            json.loads(ask(run.probe, "menu", "text", "#title") or "null")), 8)
        hint = json.loads(ask(run.probe, "menu", "text", '#panel-hint [data-i18n="menu.header"]') or "null")
        shoot("panel-english.png")
        d.case("panel_follows_the_language_where_texts_have_a_locale_form", title == "托芙娜 · Ragdoll" and hint == "Tovuna Settings",
               f"title {title!r}, hint {hint!r}")

        # x closes the menu through the program, so the next open shows it again.
        click(run.probe, wid, "#close")
        gone = d.run_until(lambda: not d.geometry(wid)["viewable"], 8)
        invoke(run.probe, "main", 2, "open_context_menu", {})
        back = d.run_until(lambda: d.geometry(wid)["viewable"], 8)
        d.case("panel_close_then_open_shows_it_again", bool(gone) and bool(back), f"hidden {gone}, shown again {back}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
