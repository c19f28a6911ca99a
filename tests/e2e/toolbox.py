#!/usr/bin/env python3
"""The toolbox in the real program: the user opens the panel's toolbox tab, takes the tools,
runs one action in each (a focus run, a lunch spin whose invitation reaches the X clipboard, the
money drawer's privacy mask, a room checked and its plan saved), and after a restart the same tools and their states are back,
taken in the program's plugin registry.

Usage: toolbox.py <build-dir>."""
import json
import os
import subprocess
import sys
import time

import driver as d
import panel as p


def text(run, selector, label="menu"):
    return json.loads(p.ask(run.probe, label, "text", selector) or "null")


def wait_text(run, selector, want, limit=10.0):
    return d.run_until(lambda: (lambda t: t if t is not None and want(t) else None)(text(run, selector)), limit)


def open_menu(run, n, pages_before=0):
    pet = d.find_window(run.proc.pid)
    if pet is None:
        return None
    # The page log keeps the earlier run's lines: wait for this run's pet page.
    d.run_until(lambda: len([l for l in run.probe.lines("main") if l == "drawn"]) > pages_before, 20)
    p.invoke(run.probe, "main", n, "open_context_menu", {})
    wid = p.menu_window(run.proc.pid)
    if wid:
        d.run_until(lambda: text(run, "#tabs"), 15)
    return wid


def to_toolbox(run, wid):
    p.click(run.probe, wid, '#tabs [data-tab="toolbox"]')
    return wait_text(run, "#toolbox-list", lambda t: "番茄喝水钟" in t)


def take(run, wid, plugin, ready):
    """Takes a tool from the list (and clicks again when the first click went nowhere, as a user
    would while the list still moves)."""
    for _ in range(3):
        p.click(run.probe, wid, f'.tool-card[data-plugin="{plugin}"] .take')
        if d.run_until(lambda: p.rect(run.probe, "menu", ready), 4):
            return True
    return False


def restart(run):
    """The same profile and page storage, a new process (the user quits and starts it again)."""
    d.stop_program(run.proc, run.probe.folder)
    run.proc = subprocess.Popen([os.path.join(BUILD, "bin", "pimbrel")], env=run.env, stdout=run.log,
                                stderr=subprocess.STDOUT, start_new_session=True)


BUILD = None


def png_size(data):
    """(width, height) of PNG bytes, or None."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or len(data) < 24:
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def main():
    global BUILD
    BUILD = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": True,
                "scale": 0.44, "obsEnabled": False, "obsPort": 27462,
                # The password guard runs, as it does for a user, while this case clicks through
                # many form fields: its accessibility reader once crashed the program here.
                "privacyPasswordGuard": True}
    folders = d.DownloadFolder()
    with d.Program(BUILD, "toolbox", settings=settings, extra_env=folders) as run:
        downloads = folders.path
        wid = open_menu(run, 1)
        d.case("toolbox_panel_opens", wid is not None)
        if wid is None:
            return d.summary()
        listed = to_toolbox(run, wid)
        d.case("toolbox_tab_lists_the_tools", listed is not None, f"list {text(run, '#toolbox-list')!r}")
        shots = os.environ.get("PIMBREL_E2E_SHOTS", run.work)
        subprocess.run(["import", "-window", wid, shots + "/toolbox-list.png"], timeout=20)

        # Focus timer: take it, start a focus run; the clock runs.
        take(run, wid, "focus-timer", '[data-ft="focus"]')
        p.click(run.probe, wid, '[data-ft="focus"]')
        ran = wait_text(run, '[data-ft="clock"]', lambda t: t.startswith("24:"), 8)
        d.case("toolbox_focus_timer_runs", ran is not None, f"clock {text(run, '[data-ft=clock]')!r}")

        # Lunch picker: a spin, then the invitation on the X clipboard.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "lunch-wheel", '[data-lw="spin"]')
        p.click(run.probe, wid, '[data-lw="spin"]')
        chosen = wait_text(run, "#toast", lambda t: t.startswith("小猫拍板：今天吃「"), 10)
        dish = chosen[len("小猫拍板：今天吃「"):-2] if chosen else None
        d.run_until(lambda: p.rect(run.probe, "menu", '[data-lw="invite"]'), 5)
        p.click(run.probe, wid, '[data-lw="invite"]')
        want = f"中午干饭信号！「托芙娜」帮我摇到了【{dish}】，走不走一起吃？"
        clip = d.run_until(lambda: (lambda t: t if t == want else None)(d.out("xclip", "-selection", "clipboard", "-o")), 8)
        d.case("toolbox_lunch_invitation_on_the_clipboard", clip is not None and dish,
               f"dish {dish!r}, clipboard {d.out('xclip', '-selection', 'clipboard', '-o')!r}, toast {text(run, '#toast')!r}")

        # Money drawer: the cat covers the figure.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "workday-money-drawer", '[data-md="mask"]')
        # The label's text, at the left: the pet window may stand over the panel's right edge.
        p.click(run.probe, wid, '[data-md="mask-label"]')
        masked = wait_text(run, '[data-md="earned"]', lambda t: t == "¥ ***.**", 6)
        d.case("toolbox_money_drawer_masks", masked is not None, f"earned {text(run, '[data-md=earned]')!r}")
        shot = os.environ.get("PIMBREL_E2E_SHOTS", run.work) + "/toolbox-money-drawer.png"
        subprocess.run(["import", "-window", wid, shot], timeout=20)
        print(f"# screenshot of the money drawer: {os.path.exists(shot)}", flush=True)

        # Habit book: its first countdown is pinned over the cat on the pet page.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "cat-habit-rpg", '[data-hb="tasks"]')
        p.click(run.probe, wid, '[data-hb="tasks"] label span')
        pin = d.run_until(lambda: (lambda t: t if t and "距今年最想" in t else None)(text(run, "#tovuna-corner-pin", "main")), 10)
        d.case("toolbox_habit_countdown_pinned_over_the_cat", pin is not None, f"pin {text(run, '#tovuna-corner-pin', 'main')!r}")
        pet_shot = os.environ.get("PIMBREL_E2E_SHOTS", run.work) + "/toolbox-pet-pin.png"
        pet_wid = d.find_window(run.proc.pid)
        subprocess.run(["import", "-window", "root", pet_shot], timeout=20)

        # Travel backpack: off on a trip, the away note on the pet; recalled, a postcard.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "travel-frog", '[data-tf="go"]')
        p.click(run.probe, wid, '[data-tf="go"]')
        away = d.run_until(lambda: (lambda t: t if t and "采风中" in t else None)(text(run, "#tovuna-away-note", "main")), 10)
        d.case("toolbox_travel_away_note_on_the_pet", away is not None, f"note {text(run, '#tovuna-away-note', 'main')!r}")
        # The trip card with the place's drawn picture.
        pictured = d.run_until(lambda: json.loads(p.ask(run.probe, "menu", "attr", '[data-tf="picture"]', name="src") or "null"), 5)
        d.case("toolbox_travel_trip_shows_the_place_picture", bool(pictured) and pictured.startswith("media/toolbox/dest-"), f"src {pictured!r}")
        subprocess.run(["import", "-window", wid, shots + "/toolbox-travel.png"], timeout=20)
        p.click(run.probe, wid, '[data-tf="recall"]')
        back = wait_text(run, '[data-tf="album"]', lambda t: "旅行手账" in t, 8)
        gone = d.run_until(lambda: text(run, "#tovuna-away-note", "main") is None or
                           json.loads(p.ask(run.probe, "main", "attr", "#tovuna-away-note", name="hidden") or "null") is not None, 8)
        d.case("toolbox_travel_recall_brings_a_postcard", back is not None and gone, f"album {text(run, '[data-tf=album]')!r}")

        # Receipt printer: the 900 x 1200 picture on the X clipboard or in the download folder, as
        # the toast says.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "warm-receipt-maker", '[data-rm="print"]')
        p.click(run.probe, wid, '[data-rm="print"]')
        said = wait_text(run, "#toast", lambda t: t in ("小票图已复制，可直接粘贴分享", "3:4 高清小票已保存"), 15)
        size = None
        if said == "小票图已复制，可直接粘贴分享":
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True, timeout=10).stdout
            size = png_size(data)
        elif said:
            saved = d.run_until(lambda: next((os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".png")) if os.path.isdir(downloads) else None, None), 10)
            size = png_size(open(saved, "rb").read()) if saved else None
        print(f"# the receipt went to: {said!r}", flush=True)
        d.case("toolbox_receipt_is_a_900x1200_png_where_the_toast_says", size == (900, 1200), f"toast {said!r}, size {size}")

        # Note cards: the whole set as one ZIP in the download folder, whole for unzip -t.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "warm-card-studio", '[data-cs="zip"]')
        p.click(run.probe, wid, '[data-cs="zip"]')
        done = wait_text(run, "#toast", lambda t: t.startswith("全套 "), 20)
        zipped = d.run_until(lambda: next((os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".zip")) if os.path.isdir(downloads) else None, None), 15)
        checked = subprocess.run(["unzip", "-t", zipped], capture_output=True, timeout=20) if zipped else None
        said = checked.stdout.decode("utf-8", "replace") if checked else ""
        d.case("toolbox_card_set_zip_passes_unzip_t", bool(checked) and checked.returncode == 0 and "No errors detected" in said,
               f"toast {done!r}, file {zipped!r}, unzip {said[-300:]!r}")

        # Room planner: the one-room flat, checked, and its plan picture where the toast says.
        p.click(run.probe, wid, "#plugin-back")
        take(run, wid, "room-layout-sim", '[data-rp="summary"]')
        p.click(run.probe, wid, '[data-rp-preset="studio22"]')
        figures = wait_text(run, '[data-rp="figures"]', lambda t: t.startswith("22㎡"), 8)
        clear = text(run, '[data-rp="summary"]')
        d.case("toolbox_room_planner_checks_a_preset", figures is not None and clear == "放得下 · 开门零阻挡，过道宽敞",
               f"figures {figures!r}, summary {clear!r}")
        room_shot = os.environ.get("PIMBREL_E2E_SHOTS", run.work) + "/toolbox-room-planner.png"
        subprocess.run(["import", "-window", wid, room_shot], timeout=20)
        before = set(os.listdir(downloads)) if os.path.isdir(downloads) else set()
        p.click(run.probe, wid, '[data-rp="export"]')
        said = wait_text(run, "#toast", lambda t: t in ("高清平面图已复制", "高清平面图已保存"), 15)
        size = None
        if said == "高清平面图已复制":
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True, timeout=10).stdout
            size = png_size(data)
        elif said:
            saved = d.run_until(lambda: next((os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".png") and f not in before) if os.path.isdir(downloads) else None, None), 10)
            size = png_size(open(saved, "rb").read()) if saved else None
        if size:
            with open(shots + "/toolbox-room-plan.png", "wb") as f:
                f.write(data if said == "高清平面图已复制" else open(saved, "rb").read())
        d.case("toolbox_room_plan_is_a_1200x900_png_where_the_toast_says", size == (1200, 900), f"toast {said!r}, size {size}")

        # After a restart: the same tools on the desk, the timer still running, the mask on.
        drawn = len([l for l in run.probe.lines("main") if l == "drawn"])
        restart(run)
        wid = open_menu(run, 2, drawn)
        d.case("toolbox_panel_opens_after_restart", wid is not None)
        if wid is None:
            return d.summary()
        to_toolbox(run, wid)
        # The search box keeps no query across a restart.
        counted = wait_text(run, '#toolbox-filters [data-filter="installed"]', lambda t: t == "已领用(8)", 10)
        d.case("toolbox_tools_back_after_restart", counted is not None, f"filter {text(run, '#toolbox-filters')!r}")
        strip = wait_text(run, "#strips", lambda t: "番茄专注" in t, 10)
        d.case("toolbox_timer_still_runs_after_restart", strip is not None, f"strips {text(run, '#strips')!r}")
        p.click(run.probe, wid, '.tool-card[data-plugin="workday-money-drawer"] .open')
        still = wait_text(run, '[data-md="earned"]', lambda t: t == "¥ ***.**", 8)
        d.case("toolbox_money_mask_back_after_restart", still is not None, f"earned {text(run, '[data-md=earned]')!r}")
        p.click(run.probe, wid, "#plugin-back")
        p.click(run.probe, wid, '.tool-card[data-plugin="room-layout-sim"] .open')
        room = wait_text(run, '[data-rp="figures"]', lambda t: t.startswith("22㎡"), 8)
        d.case("toolbox_room_back_after_restart", room is not None, f"figures {text(run, '[data-rp=figures]')!r}")
        files = sorted(os.listdir(os.path.join(run.profile, "hot-update", "plugin-data")))
        d.case("toolbox_states_in_the_profile", {"focus-timer.json", "lunch-wheel.json", "workday-money-drawer.json", "cat-habit-rpg.json", "travel-frog.json", "room-layout-sim.json"} <= set(files),
               f"files {files}")
        try:
            with open(os.path.join(run.profile, "hot-update", "plugins-state.json"), encoding="utf-8") as f:
                registry = json.load(f)
        except (OSError, ValueError):
            registry = {}
        d.case("toolbox_tools_taken_in_the_program_registry", len(registry.get("enabled", [])) == 8, f"registry {registry}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
