#!/usr/bin/env python3
"""What a user meets on later days, in the real program, with real clicks where the user clicks:
the tray's "🐾 宠物好友" opens a panel that was not open yet on its friends tab (the first open
too, while the new panel's page is still starting); at the panel's first width the cats tab's
buttons stand apart, the header's do-not-disturb status stays one line and the settings rows keep
each button's words on one line; the cafe's top bar stands above the cat's head at the first size.

Usage: second_day.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <p> <f>" last."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (first: it makes sure the GObject bindings are there)
import driver as d  # noqa: E402
import panel  # noqa: E402
from first_day import walk  # noqa: E402
from friends_panel import friends_env, friends_service  # noqa: E402


def shoot(build, wid, name):
    """A screenshot of the window, kept with the suite's artifacts."""
    path = os.path.join(d.artifacts(build), f"second-day-{name}.png")
    subprocess.run(["import", "-window", wid, path], timeout=20)
    return path


def friends_from_the_tray(build):
    """Signed in on the loopback friends service, the user clicks the tray's "🐾 宠物好友" before
    the panel was ever opened: the panel comes up on "工位搭子" with the friend listed."""
    with friends_service() as base, tray.Session("friends-tray") as session, \
            d.Program(build, "friends-tray", extra_env=lambda work: dict(friends_env(base)(work), **session.env)) as run:
        watcher = session.watcher
        pet = d.pet_page_loaded(run)
        item = pet and d.run_until(lambda: watcher.items and next(
            (n for n, text, _ in walk(watcher) if text.startswith("🐾 宠物好友")), None), 15)
        if not item:
            d.case("friends_tray_setup", False, f"pet {pet}, registrations {watcher.items}")
            return
        watcher.click_menu_item(item)
        wid = panel.menu_window(run.proc.pid)

        def view():
            return json.loads(panel.ask(run.probe, "menu", "attr", "#panel", name="data-view") or "null")
        shown = d.run_until(lambda: view() == "friends" and panel.rect(run.probe, "menu", "#friends-list .friend-name"), 20, 0.3)
        if wid:
            shoot(build, wid, "friends")
        d.case("tray_friends_item_opens_a_new_panel_on_the_friends_tab", bool(wid and shown),
               f"panel {wid}, view {view()!r}, tab texts {panel.ask(run.probe, 'menu', 'text', '#tabs')}")


def panel_buttons_at_the_first_width(build):
    """The cats tab's buttons under the breeds ("打开猫咪捏脸工坊 ›", "打开换装衣橱 ›", "更多品种与桌搭 ▾",
    the treat) stand apart from each other, not border to border; the do-not-disturb button's status
    ("免打扰 · 已暂停桌面来访弹窗") stays one line in the header. The panel's "常用设置" at the
    panel's first width: each button and badge at the end of a row
    (the boss key's "试躲", the clipboard's "立即压", the size's "重置") stands one text line high,
    as the one-word "‹ 返回" does."""
    # Page storage of its own: do not disturb stays on in it.
    with d.Program(build, "settings-rows", extra_env=lambda work: {"XDG_DATA_HOME": os.path.join(work, "data-home")}) as run:
        d.run_until(lambda: run.probe.lines("main"), 15)
        panel.invoke(run.probe, "main", 1, "open_context_menu", {})
        wid = panel.menu_window(run.proc.pid)
        d.run_until(lambda: wid and panel.rect(run.probe, "menu", "#open-wardrobe"), 10)
        if wid:
            time.sleep(0.5)
            shoot(build, wid, "cats")
        buttons = [panel.rect(run.probe, "menu", sel) for sel in ("#open-studio", "#open-wardrobe", "#more-looks", "#feed-treat")]

        def apart(a, b):
            """Side by side with a gap, or one line below the other with a gap."""
            same_line = abs(a[1] - b[1]) < a[3] // 2
            return b[0] - (a[0] + a[2]) >= 4 if same_line else b[1] - (a[1] + a[3]) >= 4
        d.case("cats_tab_buttons_stand_apart", all(buttons) and all(apart(a, b) for a, b in zip(buttons, buttons[1:])),
               f"(left, top, width, height) of the studio, wardrobe, more and treat buttons: {buttons}")

        # Do not disturb: the header's status says so on one line, and the page below stays put.
        header, status = panel.rect(run.probe, "menu", "#header"), panel.rect(run.probe, "menu", "#status")
        turned = wid and panel.click(run.probe, wid, "#dnd") and d.run_until(
            lambda: (json.loads(panel.ask(run.probe, "menu", "text", "#status") or "null") or "").startswith("免打扰"), 5)
        time.sleep(0.3)
        if wid:
            shoot(build, wid, "do-not-disturb")
        header_on, status_on = panel.rect(run.probe, "menu", "#header"), panel.rect(run.probe, "menu", "#status")
        d.case("do_not_disturb_status_stays_on_one_line", bool(turned) and header and status and header_on == header
               and status_on and status_on[3] == status[3],
               f"status {panel.ask(run.probe, 'menu', 'text', '#status')}, header {header} -> {header_on}, status {status} -> {status_on}")
        if not wid or not panel.click(run.probe, wid, "#gear"):
            d.case("settings_rows_setup", False, f"panel {wid}")
            return
        d.run_until(lambda: panel.rect(run.probe, "menu", "#boss-try"), 10)
        time.sleep(0.5)
        shoot(build, wid, "settings")

        def height(selector):
            return json.loads(panel.ask(run.probe, "menu", "prop", selector, name="offsetHeight") or "null")
        line = height("#back")
        heights = {sel: height(sel) for sel in ("#boss-try", "#boss-badge", "#compress-now", "#compress-badge", "#scale-reset")}
        d.case("settings_row_buttons_keep_their_words_on_one_line",
               bool(line) and all(h is not None and h <= line for h in heights.values()),
               f"'‹ 返回' {line} px high, the others {heights}, panel {d.geometry(wid)['w']} wide")


def cafe_bar_above_the_cat(build):
    """The tray's "☕ 打开猫咖" at the pet's first size: the cat behind the counter shows its head
    below the cafe's top bar (the bar stood over it and hid the face), and once the cafe is left
    the window is the cat's size again."""
    from cat3d import cat3d
    # Page storage of its own: what earlier cases left in the suite's shared one (a toast, a badge)
    # can hold room above the cat before and after the cafe.
    with tray.Session("cafe-head") as session, d.Program(
            build, "cafe-head", extra_env=lambda w: dict(session.env, XDG_DATA_HOME=os.path.join(w, "data-home"))) as run:
        watcher = session.watcher
        wid = d.pet_page_loaded(run)
        item = wid and d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("☕", prefix=True), 10)
        if not item:
            d.case("cafe_head_setup", False, f"pet {wid}, registrations {watcher.items}")
            return
        before = d.geometry(wid)
        watcher.click_menu_item(item)
        started = d.run_until(lambda: json.loads(panel.ask(run.probe, "main", "text", "#cafe-phase") or "null"), 40, 0.5)
        run.probe.emit("main", "e2e-ping", {"do": "cat3dwatch"})

        def placed():
            """(the bar's bottom, the head's top), page pixels, once the window has stopped growing."""
            g = d.geometry(wid)
            time.sleep(0.4)
            bar, stage = panel.rect(run.probe, "main", "#cafe-bar"), panel.rect(run.probe, "main", "#pet-stage")
            head = ((cat3d(run.probe) or {}).get("state") or {}).get("head")
            if not (bar and stage and head) or d.geometry(wid) != g:
                return None
            return bar[1] + bar[3], round(stage[1] + head["top"] * stage[3])
        seen = d.run_until(placed, 15, 0.5)
        shoot(build, wid, "cafe")
        d.case("cafe_bar_stands_above_the_cats_head_at_the_first_size", bool(started) and seen and seen[1] >= seen[0],
               f"phase {started!r}, (bar bottom, head top) {seen}, window {d.geometry(wid)}")
        panel.click(run.probe, wid, "#cafe-exit", label="main")
        back = d.run_until(lambda: (lambda g: g if (g["w"], g["h"]) == (before["w"], before["h"]) else None)(d.geometry(wid)), 10)
        d.case("the_window_is_the_cats_size_again_after_the_cafe", bool(back), f"before {before}, now {d.geometry(wid)}")


def main():
    build = os.path.abspath(sys.argv[1])
    friends_from_the_tray(build)
    panel_buttons_at_the_first_width(build)
    cafe_bar_above_the_cat(build)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
