#!/usr/bin/env python3
"""The pet page's characters and chrome in the real program, as a user meets them: pelunar, the
whale-tailed character, is drawn from its sprites and warms up while the user types; the menu
inside the pet window opens where the menu window cannot; the 2.5D cat draws and takes the keys; an
anime chibi skin typed in the wardrobe as a share code draws and types.
Screenshots go to <build>/e2e-artifacts/.

Usage: pet_chrome.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, ask_page, element_rect, cat_box, settled_geometry, click_in_window  # noqa: E402
from panel import ask, invoke, menu_window  # noqa: E402
from wardrobe_codes import open_wardrobe, plaza, plaza_env, type_code, message as wardrobe_message  # noqa: E402

results = d.results
case = d.case


def pelunar_state(probe):
    said = ask_page(probe, "pelunar", "-")
    return json.loads(said) if said and said.strip().startswith("{") else None


def drive_pelunar(run, artifacts):
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    probe = run.probe
    wid = d.pet_page_loaded(run)
    case("pelunar_pet_page_loads", wid is not None)
    if not wid:
        return
    st = d.run_until(lambda: (lambda s: s if s and s["shown"] else None)(pelunar_state(probe)), 10.0, 0.3)
    case("pelunar_is_drawn_from_its_sprites", st, f"state {pelunar_state(probe)}")
    # Typing in another place: the keys reach the pet through the global input.
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    for _ in range(6):
        subprocess.run(["xdotool", "key", "--delay", "110", "a", "s", "d", "f", "j", "k", "l", "e"], timeout=20)
    warm = pelunar_state(probe)
    case("pelunar_warms_up_while_the_user_types", warm and warm["keys"] >= 10 and warm["heat"] > 0.2,
         f"state {warm}")
    shots.keep(wid, "pelunar-typing", artifacts)
    pelunar_fishing(run, wid, shots, artifacts)
    in_page_menu(run, wid, shots, artifacts)
    two_and_a_half_d(run, wid, shots, artifacts)


def pelunar_fishing(run, wid, shots, artifacts):
    """Fishing from the menu: pelunar sits by the pond in its own pose, smaller than at the desk."""
    probe = run.probe
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": "fish", "cmd": "fishing_command_from_menu", "args": {"cmd": {"action": "start"}}})
    st = d.run_until(lambda: (lambda s: s if s and s["fishing"] else None)(pelunar_state(probe)), 10.0, 0.3)
    case("pelunar_fishes_in_its_own_pose", st and st["width"] == 206, f"state {pelunar_state(probe)}")
    time.sleep(1.0)
    shots.keep(wid, "pelunar-fishing", artifacts)
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": "unfish", "cmd": "fishing_command_from_menu", "args": {"cmd": {"action": "stop"}}})
    d.run_until(lambda: (lambda s: s if s and not s["fishing"] else None)(pelunar_state(probe)), 10.0, 0.3)


def right_click_cat(run, wid):
    """A right click on the cat once the window takes the pointer there (it lets clicks through
    until the pet's watcher has seen the pointer over the cat)."""
    cx, cy, cw, ch = cat_box(settled_geometry(wid), run.probe)
    px, py = cx + cw // 2, cy + ch // 2
    desk = d.pointer_window(5, 5)
    taken = d.run_until(lambda: d.pointer_window(px, py) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "click", "3"], timeout=10)
    return taken, (px, py)


def in_page_menu(run, wid, shots, artifacts):
    """Where the menu window cannot open, a right click opens the menu inside the pet window, at
    the click and inside the window; Escape closes it."""
    probe = run.probe
    probe.emit("main", "e2e-ping", {"do": "refuse", "cmd": "open_context_menu", "error": "no menu window"})
    probe.wait_for("refusing open_context_menu", 5.0)
    taken, (px, py) = right_click_cat(run, wid)
    refused = probe.wait_for("refused open_context_menu", 5.0)
    box = d.run_until(lambda: (lambda r: r if r and r[2] > 0 else None)(element_rect(probe, "#pet-menu")), 5.0, 0.3)
    g = d.geometry(wid)
    inside = box is not None and box[0] >= 8 and box[1] >= 8 and box[0] + box[2] <= g["w"] - 8 and box[1] + box[3] <= g["h"] - 8
    case("right_click_opens_the_in_page_menu_inside_the_window_when_the_menu_window_is_refused",
         refused and inside, f"pointer taken {taken}, refused {bool(refused)}, menu {box}, window {g}")
    if box:
        shots.keep(wid, "in-page-menu", artifacts)
    # A control of the menu takes a real click and sets its field.
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^update_settings$"})
    probe.wait_for("tracing ^update_settings", 5.0)
    button = element_rect(probe, '#pet-menu [data-field="headphoneMode"][data-value="on"]')
    if button and button[2] > 0:
        click_in_window(wid, button)
    sent = d.run_until(lambda: next((l for l in probe.lines() if l.startswith("trace invoke update_settings ")
                                     and '"headphoneMode":"on"' in l), None), 5.0, 0.2)
    case("a_click_on_the_in_page_menu_sets_its_field", sent, f"button {button}")
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    closed = d.run_until(lambda: (element_rect(probe, "#pet-menu") or (0, 0, 0, 0))[2] == 0, 5.0, 0.3)
    case("escape_closes_the_in_page_menu", closed, f"menu {element_rect(probe, '#pet-menu')}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)


def two_and_a_half_d(run, wid, shots, artifacts):
    """The 2.5D cat, switched on by its config (kept under its storage key), draws in the real
    engine and takes the keys typed elsewhere. Until then the page has not loaded it."""
    probe = run.probe
    resting = zarudu_state(probe)
    case("two_and_a_half_d_scripts_are_not_loaded_before_its_config_is_on",
         resting and not resting["loaded"] and resting["canvases"] == 0 and resting["renderer"] != "2.5d", f"state {resting}")
    probe.emit("main", "tovuna-zarudu-config", {"enabled": True, "skinId": "calico"})
    st = d.run_until(lambda: (lambda s: s if s and s["renderer"] == "2.5d" and s["paints"] > 2 else None)(zarudu_state(probe)), 10.0, 0.3)
    case("two_and_a_half_d_cat_draws_when_its_config_is_on", st, f"state {zarudu_state(probe)}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    subprocess.run(["xdotool", "keydown", "q"], timeout=10)
    lit = d.run_until(lambda: (lambda s: s if s and "Q" in s.get("caps", []) else None)(zarudu_state(probe)), 5.0, 0.1)
    shots.keep(wid, "two-and-a-half-d", artifacts)
    subprocess.run(["xdotool", "keyup", "q"], timeout=10)
    case("two_and_a_half_d_cat_lights_the_key_typed_elsewhere", lit and lit["stored"], f"state {zarudu_state(probe)}")
    probe.emit("main", "tovuna-zarudu-config", {"enabled": False})
    back = d.run_until(lambda: (lambda s: s if s and s["renderer"] != "2.5d" else None)(zarudu_state(probe)), 10.0, 0.3)
    case("two_and_a_half_d_cat_gives_the_stage_back_when_its_config_is_off", back, f"state {zarudu_state(probe)}")


def zarudu_state(probe):
    said = ask_page(probe, "zarudu", "-")
    return json.loads(said) if said and said.strip().startswith("{") else None


def chibi_state(probe, skin=None):
    before = len([l for l in probe.lines() if l.startswith("chibi - ")])
    probe.emit("main", "e2e-ping", {"do": "chibi", **({"skin": skin} if skin else {})})
    got = d.run_until(lambda: [l for l in probe.lines() if l.startswith("chibi - ")][before:], 5.0)
    said = got[-1][len("chibi - "):] if got else ""
    return json.loads(said) if said.startswith("{") else None


def zarudu_off_survives_a_quick_quit(build, settings):
    """The 2.5D cat turned off and the program quit from its menu a moment later: the next start
    has it off. (Web storage reaches the disk when the engine likes; the choice must not wait.)"""
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-zarudu-quit-")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    with open(os.path.join(profile, "settings.json"), "w") as f:
        json.dump(settings, f)
    env = {"XDG_DATA_HOME": os.path.join(work, "data-home")}
    try:
        with d.Program(build, "zarudu-quit", extra_env=env, profile=profile, into=results) as run:
            wid = d.pet_page_loaded(run)
            probe = run.probe
            probe.emit("main", "tovuna-zarudu-config", {"enabled": True, "skinId": "calico"})
            on = wid and d.run_until(lambda: (lambda s: s if s and s["renderer"] == "2.5d" else None)(zarudu_state(probe)), 10.0, 0.3)
            time.sleep(3.0)  # long enough for web storage to have the choice on disk
            g = d.geometry(wid) if wid else None
            menu = None
            if on and g:
                subprocess.run(["xdotool", "mousemove", str(g["x"] + g["w"] // 2), str(g["y"] + g["h"] // 2)], timeout=10)
                time.sleep(0.3)
                subprocess.run(["xdotool", "click", "3"], timeout=10)
                menu = menu_window(run.proc.pid)
            box = menu and d.run_until(lambda: (lambda b: b if b and len(b.split()) == 4 else None)(ask(probe, "menu", "reveal", "#quit", limit=2.0)),
                                       15.0, 0.2)
            fields = (box or "").split()
            quit_ok = False
            if len(fields) == 4:
                mg = d.geometry(menu)
                left, top, width, height = map(int, fields)
                subprocess.run(["xdotool", "mousemove", str(mg["x"] + left + width // 2), str(mg["y"] + top + height // 2)], timeout=10)
                time.sleep(0.3)
                probe.emit("main", "tovuna-zarudu-config", {"enabled": False, "skinId": "calico"})
                off = d.run_until(lambda: (lambda s: s if s and s["renderer"] != "2.5d" else None)(zarudu_state(probe)), 5.0, 0.02)
                subprocess.run(["xdotool", "click", "1"], timeout=10)
                try:
                    run.proc.wait(15)
                except subprocess.TimeoutExpired:
                    pass
                quit_ok = off and run.proc.returncode == 0
            case("two_and_a_half_d_cat_off_then_quit_from_the_menu", quit_ok,
                 f"on {on}, menu {menu}, quit button {box}, exit {run.proc.poll()}")
        with d.Program(build, "zarudu-again", extra_env=env, profile=profile, into=results) as run:
            again = d.pet_page_loaded(run)
            time.sleep(1.5)
            st = again and zarudu_state(run.probe)
            case("two_and_a_half_d_cat_stays_off_at_the_next_start", st and st["renderer"] != "2.5d" and not st["stored"] and not st["loaded"], f"state {st}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


CHIBI_CODE = "ZQ2D-E2ECHB"


def chibi_codes(work):
    """The loopback plaza's answer for the chibi skin's share code: the skin our generator draws."""
    out = os.path.join(work, "chibi.json")
    subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "render-chibi.mjs"), out],
                   check=True, timeout=60)
    with open(out) as f:
        sprite = json.load(f)
    codes = os.path.join(work, "chibi-codes.json")
    with open(codes, "w") as f:
        json.dump({CHIBI_CODE: {"ok": True, "item": {"title": "动漫测试小人", "author": "@e2e", "shortCode": CHIBI_CODE,
                                                     "characterKind": "sprite_2d", "skin": {"furColor": "#f3a9be"},
                                                     "sprite2d": sprite}}}, f)
    return codes


def drive_chibi(run, artifacts):
    """A sprite skin that asks for the anime chibi variant, brought by its share code typed into
    the real wardrobe (answered by a loopback plaza), is drawn as a character of pelunar's kind in
    the real program, and types along with the user's keys."""
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    wid = d.pet_page_loaded(run)
    case("chibi_pet_page_loads", wid is not None)
    if not wid:
        return
    opened = open_wardrobe(run, "chibi_wardrobe_setup")
    if not opened:
        return
    _, wardrobe = opened
    typed_code = type_code(run.probe, wardrobe, CHIBI_CODE.lower())
    said = wardrobe_message(run.probe, "✓")
    case("chibi_share_code_imports_in_the_wardrobe", typed_code and said and CHIBI_CODE in said, f"message {said!r}")
    invoke(run.probe, "main", 2, "close_wardrobe_window")
    shown = d.run_until(lambda: (lambda s: s if s and s["shown"] else None)(chibi_state(run.probe)), 15.0, 0.3)
    case("chibi_skin_is_drawn_as_its_own_character", shown, f"state {chibi_state(run.probe)}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    subprocess.run(["xdotool", "key", "--delay", "120", "a", "s", "d", "f", "j", "k", "l", "e"], timeout=20)
    typed = chibi_state(run.probe)
    case("chibi_types_along_with_the_user", typed and typed["keys"] >= 6, f"state {typed}")
    shots.keep(wid, "chibi", artifacts)


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    settings = dict(d.BASE_SETTINGS, renderMode="2d", catBreed="pelunar", language="en-US", scale=1)
    # The 2.5D cat's choice lives in page storage, and the engine writes that to disk when it
    # likes: a later case sharing the suite's storage could start with the 2.5D cat still chosen.
    page_storage = lambda work: {"XDG_DATA_HOME": os.path.join(work, "data-home")}  # noqa: E731
    with d.Program(build, "pelunar", settings=settings, extra_env=page_storage, into=results) as run:
        drive_pelunar(run, artifacts)
    zarudu_off_survives_a_quick_quit(build, {**settings, "catBreed": "black"})
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-chibi-plaza-")
    try:
        with plaza(chibi_codes(work)) as (port, _), d.Program(build, "chibi", settings={**settings, "catBreed": "black"},
                                                              extra_env=plaza_env(port, page_storage), into=results) as run:
            drive_chibi(run, artifacts)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
