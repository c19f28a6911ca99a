#!/usr/bin/env python3
"""The cat cafe in the real program: with the 2D tuxedo shown and the control panel open, the
tray's cafe entry starts the cafe on the 3D cat (the counter, beret and top bar, screenshot), the
panel hears `zuno-cafe-state`; a click on the cups counter opens the drinks menu (screenshot), a
click on a drink brews it (screenshot) and keeps it in the record; the ambient button plays rain
through Web Audio in WebKitGTK (heard on the cafe's output), muting closes its graph; a click on
the cat purrs (heard on the page's sound output, screenshot); Escape in
the pet window ends it, the cat goes back to 2D and the panel hears the cafe stopped.
Screenshots go to <build>/e2e-artifacts/.

Usage: cafe.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots  # noqa: E402
from cat3d import cat3d  # noqa: E402
from panel import ask, invoke, menu_window, rect  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)

results = d.results
case = d.case
SETTINGS = dict(d.BASE_SETTINGS, soundEnabled=True, typingSoundEnabled=False, soundVolume=0.5, renderMode="2d",
                catBreed="tuxedo", scale=0.8)


def cafe_events(probe):
    out = []
    for line in probe.lines("menu"):
        if line.startswith("trace event zuno-cafe-state "):
            try:
                out.append(json.loads(line[len("trace event zuno-cafe-state "):]))
            except ValueError:
                pass
    return out


def click_taken(wid, box):
    """Clicks the middle of a box of the page once the window takes the pointer there (the pet
    window lets clicks through until its watcher has seen the pointer over what the page shows)."""
    if not box:
        return False
    g = d.geometry(wid)
    x, y = g["x"] + box[0] + box[2] // 2, g["y"] + box[1] + box[3] // 2
    desk = d.pointer_window(5, 5)
    taken = d.run_until(lambda: d.pointer_window(x, y) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "click", "1"], timeout=10)
    time.sleep(0.3)
    return bool(taken)


def cafe_state(probe, tap=False):
    said = ask(probe, "main", "cafe", "-", tap=tap)
    return json.loads(said) if said and said != "none" else None


def stored_record(probe):
    said = ask(probe, "main", "storage", "pimbrel_desktop_cafe_v1", key="pimbrel_desktop_cafe_v1")
    return json.loads(json.loads(said) or "null") if said else None


def menu_and_ambient(probe, wid, shots, artifacts):
    """The drinks menu from a real click on the cups counter, a drink chosen by a click, and the
    ambient button's rain heard on the cafe's own audio output."""
    cups = rect(probe, "main", "#cafe-cups")
    click_taken(wid, cups)
    shown = d.run_until(lambda: (lambda s: s if s and s["menu"] else None)(cafe_state(probe)), 5, 0.3)
    case("a_click_on_the_cups_counter_opens_the_drinks_menu", shown is not None, f"counter at {cups}, cafe {cafe_state(probe)}")
    shots.keep(wid, "cafe-menu", artifacts)
    row = ask(probe, "main", "reveal", '#cafe-menu [data-drink="boba_milk"]')
    box = tuple(map(int, row.split())) if row and row != "none" else None
    click_taken(wid, box)
    chosen = d.run_until(lambda: (lambda s: s if s and not s["menu"] and s["snapshot"]["selectedDrinkId"] == "boba_milk" else None)(cafe_state(probe)), 5, 0.3)
    rec = stored_record(probe) or {}
    case("choosing_a_drink_brews_it_and_keeps_it_in_the_record",
         chosen is not None and chosen["snapshot"]["currentDrink"] == "boba_milk" and chosen["snapshot"]["phase"] in ("grinding", "pouring")
         and rec.get("selectedDrinkId") == "boba_milk",
         f"row at {box}, cafe {chosen or cafe_state(probe)}, record {rec}")
    # Clicks on the counter hurry the brew (1 s each): the cup fills into the pouring phase for the picture.
    g = d.geometry(wid)
    click_taken(wid, (30, g["h"] - 30, 20, 20))
    subprocess.run(["xdotool", "click", "--repeat", "23", "--delay", "60", "1"], timeout=20)
    time.sleep(1.0)
    hurried = cafe_state(probe) or {}
    case("clicks_on_the_counter_hurry_the_brew", (hurried.get("snapshot") or {}).get("phase") == "pouring"
         and hurried["snapshot"]["currentDrink"] == "boba_milk", f"cafe {hurried}")
    shots.keep(wid, "cafe-brewing", artifacts)

    ambient = rect(probe, "main", "#cafe-ambient")
    click_taken(wid, ambient)
    playing = d.run_until(lambda: (lambda s: s if s and (s["audio"] or {}).get("looping") == "rain" and s["audio"]["state"] == "running" else None)(
        cafe_state(probe, True)), 10, 0.3)
    loudest = [0.0]

    def listen():
        s = cafe_state(probe, True)
        loudest[0] = max(loudest[0], (s or {}).get("peak") or 0)
        return s if loudest[0] > 0.02 else None
    heard = d.run_until(listen, 6, 0.2)
    label = json.loads(ask(probe, "main", "text", "#cafe-ambient") or "null")
    case("the_ambient_button_plays_rain_through_web_audio_in_the_real_program",
         playing is not None and heard is not None and label == "🌧️ 细雨" and (stored_record(probe) or {}).get("ambientMode") == "rain",
         f"label {label!r}, audio {(playing or cafe_state(probe) or {}).get('audio')}, loudest {loudest[0]}")
    current = invoke(probe, "main", "cafe-get", "get_settings") or {}
    invoke(probe, "main", "cafe-mute", "update_settings", {"patch": dict(current, soundMuted=True)})
    closed = d.run_until(lambda: (lambda s: s if s and not s["audio"]["ctx"] else None)(cafe_state(probe)), 5, 0.3)
    invoke(probe, "main", "cafe-unmute", "update_settings", {"patch": dict(current, soundMuted=False)})
    again = d.run_until(lambda: (lambda s: s if s and s["audio"]["looping"] == "rain" else None)(cafe_state(probe)), 5, 0.3)
    case("muted_the_cafe_runs_no_audio_graph_and_unmuted_the_rain_comes_back", closed is not None and again is not None,
         f"muted {closed and closed['audio']}, unmuted {again and again['audio']}")


def click_on_the_cat_purrs(probe, wid, shots, artifacts):
    """A real click on the cat (the upper part of the window, away from the cups) purrs through the
    page's sound engine: heard on its output in WebKitGTK, while the cafe's rain goes on."""
    g = d.geometry(wid)
    state = cafe_state(probe) or {}
    cups = [c["mid"] for c in state.get("tray") or []] + ([state["brewCup"]] if state.get("brewCup") else [])
    spot = next(((x, y) for y in range(int(g["h"] * 0.22), int(g["h"] * 0.5), 8) for x in range(g["w"] // 3, g["w"] * 2 // 3, 8)
                 if all(abs(x - c["x"]) + abs(y - c["y"]) > 90 for c in cups)), None)
    if not spot:
        case("a_click_on_the_cat_purrs_in_the_real_program", False, f"no free spot on the cat, cups {cups}")
        return
    before = (state.get("snapshot") or {}).get("progress")
    click_taken(wid, (spot[0] - 2, spot[1] - 2, 4, 4))
    loudest, seen = [0.0], [None]
    asked = [0]

    def listen():
        asked[0] += 1
        said = ask(probe, "main", "sound", f"purr{asked[0]}", id=f"purr{asked[0]}", tap=True)
        s = json.loads(said) if said and said != "none" else None
        if s:
            seen[0] = s
            loudest[0] = max(loudest[0], s.get("peak") or 0)
        return s if s and s["purr"] and loudest[0] > 0.01 else None
    heard = d.run_until(listen, 4, 0.1)
    shots.keep(wid, "cafe-purr", artifacts)
    after = ((cafe_state(probe) or {}).get("snapshot") or {}).get("progress")
    rain = ((cafe_state(probe) or {}).get("audio") or {}).get("looping")
    case("a_click_on_the_cat_purrs_in_the_real_program", heard is not None and rain == "rain" and after is not None and before is not None and after > before,
         f"at {spot}, sound {seen[0]}, loudest {loudest[0]}, progress {before} -> {after}, ambient {rain}")
    ended = d.run_until(lambda: (lambda s: s if s and not s["purr"] else None)(
        json.loads(ask(probe, "main", "sound", "purr-end", id="purr-end") or "null")), 6, 0.3)
    case("the_cat_purr_ends_after_the_click", ended is not None)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    with tray.Session("cafe") as bus:
        watcher = bus.watcher
        shots = Shots(os.path.join(bus.work, "shots"))
        os.makedirs(shots.folder)
        with d.Program(build, "cafe", settings=SETTINGS, extra_env=bus.env, into=results) as run:
            probe = run.probe
            wid = d.pet_page_loaded(run)
            item = wid and d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("☕", prefix=True), 10)
            panel_item = item and watcher.menu_item_id("打开控制面板")
            case("tray_offers_the_cafe_and_the_panel", item and panel_item, f"registrations {watcher.items}")
            if not item or not panel_item:
                return d.summary(results)
            watcher.click_menu_item(panel_item)
            menu = menu_window(run.proc.pid)
            if not menu:
                # The tray host may place the panel at a point of its own; the pet's own route opens it too.
                invoke(probe, "main", 1, "open_context_menu", {})
                menu = menu_window(run.proc.pid)
            def listen():
                probe.emit("menu", "e2e-ping", {"do": "listen", "event": "zuno-cafe-state"})
                return d.run_until(lambda: "listening zuno-cafe-state" in probe.lines("menu"), 1.0)
            listening = menu and d.run_until(listen, 20, 0.2)
            if listening:
                probe.emit("menu", "e2e-ping", {"do": "trace", "match": "^zuno-cafe-state$"})
            case("panel_opens", bool(listening), f"menu window {menu}, its lines {probe.lines('menu')[-5:]}")
            time.sleep(1.0)

            watcher.click_menu_item(item)
            started = d.run_until(lambda: json.loads(ask(probe, "main", "text", "#cafe-phase") or "null"), 40, 0.5)
            report = cat3d(probe) or {}
            case("cafe_starts_in_3d", started and report.get("active") == "3d" and (report.get("state") or {}).get("cat") == "tuxedo",
                 f"phase {started!r}, renderer {report.get('active')}")
            if not started:
                return d.summary(results)
            heard = d.run_until(lambda: [e for e in cafe_events(probe) if e.get("active") is True], 10)
            case("zuno_cafe_state_reaches_the_panel", heard and isinstance(heard[-1].get("todayCups"), int), f"events {cafe_events(probe)}")
            time.sleep(1.5)
            shots.keep(wid, "cafe-started", artifacts)
            menu_and_ambient(probe, wid, shots, artifacts)
            click_on_the_cat_purrs(probe, wid, shots, artifacts)

            # Escape in the pet window ends the cafe; the cat goes back to 2D.
            g = d.geometry(wid)
            subprocess.run(["xdotool", "mousemove", str(g["x"] + g["w"] // 2), str(g["y"] + g["h"] - 20)], timeout=10)
            subprocess.run(["xdotool", "click", "1"], timeout=10)
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=10, capture_output=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "--window", wid, "Escape"], timeout=10)
            ended = d.run_until(lambda: json.loads(ask(probe, "main", "text", "#cafe-phase") or "null") is None, 10, 0.3)
            back2d = d.run_until(lambda: (cat3d(probe) or {}).get("active") == "2d", 15, 0.5)
            case("escape_ends_the_cafe_and_the_cat_is_2d_again", ended and back2d, f"renderer {(cat3d(probe) or {}).get('active')}")
            stopped = d.run_until(lambda: [e for e in cafe_events(probe) if e.get("active") is False], 10)
            case("the_panel_hears_the_cafe_stopped", stopped, f"events {cafe_events(probe)}")
            time.sleep(0.8)
            shots.keep(wid, "cafe-ended", artifacts)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
