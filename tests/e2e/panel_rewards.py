#!/usr/bin/env python3
"""The panel's entries and the rewards on the cat, in the real program, as a user meets them: the
matcha keycaps the progression has equipped on the pet's keyboard; the panel's own cat pill and its
wardrobe entry (the wardrobe and the breed grid without the 3D-only character); an empty treat bag
said by the panel and by the pet; "立即压" in the settings and the toolbox's button leaving a
smaller picture on the clipboard; a gift box opened in the rewards view and its beret worn on the
cat, the agent bubble lifted over it; the lock toast's way back to the cat; the overlay page's
title; and, in a second run, the travel hat while the cat is away. Screenshots go to
<build>/e2e-artifacts/.

Usage: panel_rewards.py <build-dir> (run by run.sh on its display)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from pet_page import Shots, free_port, settled_geometry  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
            "scale": 0.44, "obsEnabled": False, "obsPort": 27463, "language": "zh-CN", "catBreed": "ragdoll",
            "whiteKeyboard": True, "keyboardLayout": "65"}


def own_storage(work):
    """Page storage of the run's own: what this case seeds must not reach the other case files."""
    return {"XDG_DATA_HOME": os.path.join(work, "data-home")}


def probe_with_storage(work, items):
    """A probe script that first puts `items` into the pages' storage (as earlier sessions left it)."""
    path = os.path.join(work, "probe-seeded.js")
    with open(os.path.join(HERE, "probe.js")) as f:
        body = f.read()
    lines = [f"try {{ localStorage.setItem({json.dumps(k)}, {json.dumps(json.dumps(v))}); }} catch (e) {{ /* none */ }}"
             for k, v in items.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n" + body)
    return path


def colour_count(png, box, colour, fuzz="5%"):
    """Pixels of the box within `fuzz` of `colour` ("#rrggbb")."""
    x, y, w, h = box
    got = d.out("convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-fuzz", fuzz, "-fill", "black", "+opaque", colour,
                "-fill", "white", "-opaque", colour, "-colorspace", "gray", "-format", "%[fx:mean*w*h]", "info:")
    try:
        return int(float(got.strip()))
    except ValueError:
        return -1


def window_titled(pid, title, limit=15.0):
    def search():
        for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
            if f'"{title}"' in d.out("xprop", "-id", wid, "_NET_WM_NAME"):
                return wid
        return None
    return d.run_until(search, limit, 0.2)


def text(probe, label, selector):
    return json.loads(p.ask(probe, label, "text", selector) or "null")


def wait_text(probe, label, selector, want, limit=8.0):
    return d.run_until(lambda: (lambda t: t if t is not None and want(t) else None)(text(probe, label, selector)), limit)


def click_until(probe, wid, selector, done, tries=3, limit=4.0):
    """Clicks until `done()` holds (a user clicks again when the panel was still moving)."""
    for _ in range(tries):
        p.click(probe, wid, selector)
        got = d.run_until(done, limit)
        if got:
            return got
    return None


def settings_file(run):
    try:
        with open(os.path.join(run.profile, "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Pet:
    """Screenshots of the pet window, kept under the artifacts folder by name."""

    def __init__(self, run, build, wid):
        self.run, self.wid = run, wid
        self.shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(self.shots.folder, exist_ok=True)
        self.artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
        os.makedirs(self.artifacts, exist_ok=True)

    def shot(self, name):
        """(screenshot, the pet window's box on it); the window crop is kept as <name>.png."""
        g = settled_geometry(self.wid, 3.0)
        time.sleep(0.4)
        shot = self.shots.take(name)
        box = (g["x"], g["y"], g["w"], g["h"])
        if shot:
            shutil.copy(self.shots.crop(shot, box, os.path.join(self.shots.folder, "crop.png")),
                        os.path.join(self.artifacts, f"{name}.png"))
        return shot, box


def open_panel(run, n):
    p.invoke(run.probe, "main", n, "open_context_menu", {})
    wid = p.menu_window(run.proc.pid)
    if wid:
        d.run_until(lambda: text(run.probe, "menu", "#tabs"), 15)
    return wid


def first_run(build):
    boxes = [{"id": "gift-keys-1-1", "source": "keys", "shortLabel": "敲满1000下掉礼盒", "createdAt": 1}]
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-seed-")
    script = probe_with_storage(work, {
        # The matcha keyboard earned (80 points) and put on; the treat bag eaten empty; one gift box.
        "tovuna_v040_progression_v1": {"version": 1, "score": 100, "equipped": {"keyboardTheme": "matcha"}},
        "pimbrel_fishing_v1": {"treatBag": {"chicken": 0, "salmon": 0, "lobster": 0}},
        # The season's badges are owned already, so the box gives the first of the rest.
        "tovuna_solo_rewards_v1": {"version": 1, "totalKeys": 10, "pendingBoxes": boxes,
                                   "unlockedIds": ["winter-solstice", "christmas-bell", "spring-festival", "friday-offwork"]},
    })
    # The agent server runs, for the hook's bubble.
    settings = {**SETTINGS, "mcpEnabled": True, "mcpPort": free_port()}
    with d.Program(build, "panel_rewards", settings=settings, probe_script=script, extra_env=own_storage) as run:
        probe = run.probe
        wid = d.find_window(run.proc.pid)
        d.case("pet_window_maps", wid is not None)
        if not wid or not probe.wait_for("loaded ", 20.0):
            return
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        pet = Pet(run, build, wid)

        # ---- the matcha keycaps on the pet's own keyboard ----
        shot, box = pet.shot("pet-matcha-keyboard")
        matcha = colour_count(shot, box, "#9fb08a", "3%") if shot else -1  # the matcha caps' green sides

        # The user's own cat, as the studio leaves it.
        own = {"id": "tovuna-custom-cat", "title": "团子", "preferredMode": "2d", "dimensions": ["2d"],
               "skin": {"id": "tovuna-custom-cat-2d", "name": "团子", "furColor": "#f2a452", "pattern": "solid"}}
        imported = p.invoke(probe, "main", 2, "import_wardrobe_skin", {"payload": own})
        d.case("the_own_cat_is_saved", isinstance(imported, dict) and "error" not in imported, imported)
        p.invoke(probe, "main", 3, "update_settings", {"patch": {**settings_file(run), "catBreed": "ragdoll"}})

        menu = open_panel(run, 4)
        d.case("panel_opens", menu is not None)
        if not menu:
            return
        quick = wait_text(probe, "menu", "#quick-breeds", lambda t: t.startswith("专属猫"))
        d.case("the_own_cat_pill_leads_the_quick_breeds", quick is not None, text(probe, "menu", "#quick-breeds"))
        p.click(probe, menu, '#quick-breeds [data-breed="tovuna-custom-cat-2d"]')
        worn = d.run_until(lambda: settings_file(run).get("catBreed") == "tovuna-custom-cat-2d", 8)
        d.case("the_own_cat_pill_puts_the_own_cat_on", worn, settings_file(run).get("catBreed"))
        pet.shot("pet-own-cat")
        p.click(probe, menu, '#quick-breeds [data-breed="ragdoll"]')
        d.run_until(lambda: settings_file(run).get("catBreed") == "ragdoll", 8)

        # ---- an empty treat bag: the panel says so, and so does the pet for the tray's feed ----
        p.click(probe, menu, "#feed-treat")
        said = wait_text(probe, "menu", "#toast", lambda t: t == "猫条吃完啦，去钓鱼换一些吧")
        d.case("the_panel_says_the_bag_is_empty", said is not None, text(probe, "menu", "#toast"))
        p.invoke(probe, "main", 5, "start_treat_feed_from_menu", {})
        pet_said = wait_text(probe, "main", "#pet-toast", lambda t: t == "猫条吃完啦，去钓鱼换一些吧")
        d.case("the_pet_says_the_bag_is_empty", pet_said is not None, text(probe, "main", "#pet-toast"))
        pet.shot("pet-empty-bag")
        # Feeding from the menu puts the menu away: the user opens it again.
        menu = open_panel(run, 51)

        # ---- the breed grid and the wardrobe go without the 3D-only character ----
        grid = click_until(probe, menu, "#more-looks", lambda: text(probe, "menu", "#breeds"))
        d.case("the_breed_grid_has_no_3d_only_character", grid is not None and "布偶" in grid and "奶蛙" not in grid, grid)
        # The keyboard pills: "奶白" takes the matcha caps off the pet's keyboard.
        click_until(probe, menu, '#keyboards [data-keyboard="white"]',
                    lambda: wait_text(probe, "menu", '#keyboards [data-keyboard="white"]', lambda t: t == "奶白", 1))
        time.sleep(1.0)
        shot, box = pet.shot("pet-white-keyboard")
        after = colour_count(shot, box, "#9fb08a", "3%") if shot else -1
        d.case("the_matcha_keyboard_is_on_the_pet_until_white_is_picked", matcha > 300 and after < matcha / 4,
               f"matcha caps {matcha} pixels, {after} after picking white")
        click_until(probe, menu, "#more-looks", lambda: text(probe, "menu", "#breeds") is None)
        click_until(probe, menu, "#open-wardrobe", lambda: window_titled(run.proc.pid, "托芙娜换装", 2.0), limit=1.0)
        wardrobe = window_titled(run.proc.pid, "托芙娜换装")
        d.case("the_cats_tab_opens_the_wardrobe", wardrobe is not None)
        if wardrobe:
            tiles = wait_text(probe, "wardrobe", "#builtinGrid", lambda t: "布偶" in t, 10)
            d.case("the_wardrobe_has_no_3d_only_character", tiles is not None and "奶蛙" not in tiles, tiles)
            p.invoke(probe, "wardrobe", 6, "close_wardrobe_window", {})
            d.run_until(lambda: not d.geometry(wardrobe)["viewable"], 5)
        menu = open_panel(run, 7)

        # ---- "立即压" and the toolbox's button: the hotkey's job, a smaller picture to paste ----
        for n, (where, steps) in enumerate([("settings", ["#gear", "#compress-now"]),
                                            ("toolbox", ["#back", '#tabs [data-tab="toolbox"]',
                                                         '#toolbox-filters [data-filter="office"]', "#compress-clipboard"])]):
            shot_png = os.path.join(run.work, f"screen-{n}.png")
            subprocess.run(["convert", "-seed", str(n + 3), "-size", "1400x1000", "plasma:fractal", shot_png], check=True, timeout=60)
            with open(shot_png, "rb") as f:
                big = f.read()
            seeder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", shot_png],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                d.run_until(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                                   capture_output=True, timeout=10).stdout == big, 10.0, 0.3)
                for step in steps:
                    p.click(probe, menu, step)
                    time.sleep(0.3)

                def pasted():
                    try:
                        b = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                                           timeout=10).stdout
                    except subprocess.TimeoutExpired:
                        return None
                    return b if b and b != big else None
                back = d.run_until(pasted, 40.0, 0.5)
                bubble = wait_text(probe, "main", "#tovuna-drop-bubble", lambda t: t.startswith("剪贴板图已压小"), 5)
                d.case(f"the_{where}_button_leaves_a_smaller_picture", back is not None and len(back) < len(big) and bubble,
                       f"{len(back or b'')} of {len(big)} bytes, cat said {bubble!r}")
            finally:
                seeder.kill()
                seeder.wait()
        pet.shot("pet-compressed")

        # ---- the compressed picture (the pet page's job) brings the panel's autostart reminder up ----
        def nudge_hidden():
            return json.loads(p.ask(probe, "menu", "prop", "#autostart-nudge", name="hidden") or "null")
        up = d.run_until(lambda: nudge_hidden() is False, 8.0)
        shot = pet.shots.take("panel-autostart-reminder")
        if shot:
            shutil.copy(shot, os.path.join(pet.artifacts, "panel-autostart-reminder.png"))
        d.case("a_compressed_picture_brings_up_the_autostart_reminder", bool(up), text(probe, "menu", "#autostart-nudge"))
        p.click(probe, menu, "#nudge-off")
        gone = d.run_until(lambda: nudge_hidden() is True, 5.0)
        d.case("the_reminder_dismissed_hides", bool(gone) and settings_file(run).get("autostart") is not True,
               f"hidden {nudge_hidden()}, autostart {settings_file(run).get('autostart')}")

        # ---- a gift box opened in the rewards view; its beret on the cat, the bubble above it ----
        p.click(probe, menu, '#tabs [data-tab="cats"]')
        entry = wait_text(probe, "menu", "#growth-entry", lambda t: "1 礼盒待拆" in t)
        d.case("the_growth_entry_counts_the_waiting_box", entry is not None, text(probe, "menu", "#growth-entry"))
        p.click(probe, menu, "#growth-entry")
        p.click(probe, menu, ".solo-open")
        got = wait_text(probe, "menu", "#toast", lambda t: t.startswith("获得「"))
        d.case("the_box_opens_into_a_reward", got == "获得「焦糖贝雷帽」· 去试戴", got)
        before_shot, pbox = pet.shot("pet-before-beret")
        before = colour_count(before_shot, pbox, "#b7773d") if before_shot else -1
        p.click(probe, menu, '.solo-row[data-solo="caramel-beret"] .reward-action')
        on = wait_text(probe, "menu", '.solo-row[data-solo="caramel-beret"] .reward-action', lambda t: t == "已戴上 · 摘下")
        after_shot, pbox = pet.shot("pet-caramel-beret")
        after = colour_count(after_shot, pbox, "#b7773d") if after_shot else -1
        d.case("the_gift_beret_is_on_the_cat", on is not None and after > before + 300, f"beret pixels {before} -> {after}")

        # An agent's bubble over the beret: the stack stands higher than over the bare head.
        def stack_bottom():
            # Over the stage's top: the window grows upward for the bubble and the stage moves down.
            r = p.rect(probe, "main", "#agent-bubble-stack")
            stage = p.rect(probe, "main", "#pet-stage")
            return r[1] + r[3] - stage[1] if r and stage and r[3] > 0 else None
        hook = {"session_id": "e2e-wear", "transcript_path": "/tmp/e2e.jsonl", "hook_event_name": "PreToolUse", "tool_name": "Bash",
                "cwd": "/tmp", "tool_input": {"command": "ls"}, "permission_mode": "default", "ttlMs": 60000}
        subprocess.run([os.path.join(build, "bin", "pimbrel"), "--hook", "--source", "claude"], input=json.dumps(hook), text=True,
                       capture_output=True, env=run.env, timeout=20)
        hatted = d.run_until(stack_bottom, 10)
        pet.shot("pet-bubble-over-beret")
        off = click_until(probe, menu, '.solo-row[data-solo="caramel-beret"] .reward-action',
                          lambda: wait_text(probe, "menu", '.solo-row[data-solo="caramel-beret"] .reward-action', lambda t: t == "去试戴", 1))
        bare = d.run_until(lambda: (lambda b: b if b and hatted and b > hatted else None)(stack_bottom()), 8)
        pet.shot("pet-bubble-bare-head")
        # The beret lifts the stack by 0.092 of the stage (194 px high at this scale): 18 px.
        d.case("the_agent_bubble_stands_over_the_beret", off and hatted is not None and bare is not None and bare - hatted >= 14,
               f"stack bottom {hatted} with the beret, {bare} without (over the stage top)")

        # ---- the lock toast says how to reach a locked cat (the panel put away, so it shows whole) ----
        p.invoke(probe, "main", 71, "close_context_menu", {})
        d.run_until(lambda: not d.geometry(menu)["viewable"], 5)
        p.invoke(probe, "main", 8, "update_settings", {"patch": {**settings_file(run), "clickThroughLocked": True}})
        lock = wait_text(probe, "main", "#pet-toast", lambda t: "Alt" in t)
        pet.shot("pet-lock-toast")
        d.case("the_lock_toast_names_alt", lock is not None and lock.startswith("🔒 已锁定鼠标穿透，按住 Alt 可临时操作小猫"), lock)
        p.invoke(probe, "main", 9, "update_settings", {"patch": {**settings_file(run), "clickThroughLocked": False}})

        # ---- the overlay page's title for streaming software ----
        link = p.invoke(probe, "menu", 10, "get_obs_source_url", {"aspect": "16x9", "watermark": True, "autoEnable": True})
        url = link.get("url") if isinstance(link, dict) else None
        page = d.out("curl", "-s", "--max-time", "5", url) if url else ""
        d.case("the_overlay_page_is_titled_for_streaming", "<title>托芙娜 Tovuna · 透明直播挂件</title>" in page, url)
        d.case("program_still_running", run.proc.poll() is None, f"exited with {run.proc.poll()}")
    shutil.rmtree(work, ignore_errors=True)


def away_run(build):
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-seed-")
    script = probe_with_storage(work, {"tovuna_pet_presence_v1": {
        "mode": "away", "title": "去「京都」采风啦", "returnAt": int(time.time() * 1000) + 3_600_000, "pluginId": "travel-frog"}})
    with d.Program(build, "panel_rewards_away", settings=SETTINGS, probe_script=script, extra_env=own_storage) as run:
        wid = d.find_window(run.proc.pid)
        if not wid or not run.probe.wait_for("loaded ", 20.0):
            d.case("away_pet_window_maps", False)
            return
        run.probe.emit("main", "e2e-ping", {"do": "unblock"})
        run.probe.wait_for("unblocked", 5.0)
        note = wait_text(run.probe, "main", "#tovuna-away-note", lambda t: t.startswith("🎒 采风中"))
        shot, box = Pet(run, build, wid).shot("pet-travel-hat")
        hat = colour_count(shot, box, "#8b6a43") if shot else -1
        d.case("away_the_cat_wears_its_travel_hat", note is not None and hat > 300, f"note {note!r}, hat pixels {hat}")
    shutil.rmtree(work, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1])
    first_run(build)
    away_run(build)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
