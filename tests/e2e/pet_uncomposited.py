#!/usr/bin/env python3
"""The pet on an X desktop that composites nothing (a window manager, no compositing manager): the
program draws the cat through its layered window, so the desktop shows around the cat (no black
box), clicks beside the cat reach the window below, a click on the cat is the cat's, a right click
opens the menu and a drag moves the cat and keeps its place; a full-screen window takes the cat
below it and gives it back. Runs on a desktop of its own (Xvfb +
openbox, no xcompmgr), whatever display run.sh set up. Screenshots go to <build>/e2e-artifacts/.

Usage: pet_uncomposited.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, click_reaches_the_window_under, element_rect  # noqa: E402
from fullscreen_yield import Window, monitors  # noqa: E402

case = d.case
ROOT = (58, 122, 90)  # the desktop's colour: anything else around the cat is the window's


def layered_window():
    ids = d.out("xdotool", "search", "--onlyvisible", "--class", "PimbrelWin7LayeredClass").split()
    return ids[0] if ids else None


def bounding_rects(wid):
    """The window's bounding shape as the X server has it: a list of (x, y, w, h)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]

    class XRect(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("w", ctypes.c_ushort), ("h", ctypes.c_ushort)]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRect)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
    dpy = xlib.XOpenDisplay(None)
    if not dpy:
        return []
    try:
        count, order = ctypes.c_int(0), ctypes.c_int(0)
        rects = xext.XShapeGetRectangles(dpy, int(wid), 0, ctypes.byref(count), ctypes.byref(order))  # ShapeBounding
        out = [(rects[i].x, rects[i].y, rects[i].w, rects[i].h) for i in range(count.value)]
        if rects:
            xlib.XFree(rects)
        return out
    finally:
        xlib.XCloseDisplay(dpy)


def shaped_to_the_cat(wid):
    """The shape once a frame came: some rectangles, covering less than the whole window."""
    g = d.geometry(wid)
    rects = bounding_rects(wid)
    area = sum(w * h for _, _, w, h in rects)
    return rects if rects and 0 < area < g["w"] * g["h"] * 0.8 else None


def shape_holds(rects, x, y):
    return any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects)


def settings_of(run):
    try:
        with open(os.path.join(run.profile, "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def drive(run, artifacts):
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    probe = run.probe
    main = d.pet_page_loaded(run)
    case("uncomposited_pet_page_loads", main is not None)
    if not main:
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^(zuno-native-tap|open_context_menu|zuno-win7-contextmenu)$"})
    lw = d.run_until(layered_window, 10.0, 0.2)
    case("uncomposited_layered_window_opens", lw is not None, d.out("xdotool", "search", "--class", "Pimbrel"))
    if not lw:
        return
    rects = d.run_until(lambda: shaped_to_the_cat(lw), 15.0, 0.3)
    case("uncomposited_window_is_shaped_to_the_cat", rects, f"{len(bounding_rects(lw))} rectangles")
    if not rects:
        return
    time.sleep(0.5)
    g = d.geometry(lw)
    shot = shots.take("uncomposited")
    crop = shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "uncomposited-w.png"))
    shutil.copy(crop, os.path.join(artifacts, "pet-uncomposited.png"))
    # Around the cat the desktop shows; on the cat, the cat (not the desktop, not a black box).
    corners = [d.pixel(shot, g["x"] + dx, g["y"] + dy) for dx, dy in ((2, 2), (g["w"] - 3, 2), (2, g["h"] - 3))]
    black = subprocess.run(["convert", crop, "-fuzz", "4%", "-fill", "white", "-opaque", "black", "-fill", "black",
                            "+opaque", "white", "-negate", "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, timeout=20).stdout.strip()
    painted = shots.opaque_share(shot, (g["x"], g["y"], g["w"], g["h"]), ROOT)
    case("uncomposited_desktop_shows_around_the_cat",
         all(d.near(c, ROOT) for c in corners) and 0.02 < painted < 0.8,
         f"corners {corners}, painted share {painted:.3f}, black share {black}, window {g}")

    # A spot beside the cat (outside the shape) and one on it, in screen coordinates.
    beside = next(((g["x"] + x, g["y"] + y) for y in range(4, g["h"], 12) for x in range(4, g["w"], 12)
                   if not shape_holds(rects, x, y)), None)
    # The cat's head: the widest run of the shape a third of the way down.
    row = int(g["h"] * 0.3)
    head = max((r for r in rects if r[1] <= row < r[1] + r[3]), key=lambda r: r[2], default=rects[0])
    inside = [(head[0] + head[2] // 2, row)]
    click_reaches_the_window_under(lw, shots.folder, beside, case, "uncomposited_click_beside_the_cat_falls_through")

    cx, cy = g["x"] + inside[0][0], g["y"] + inside[0][1]
    desk = d.pointer_window(5, 5)
    taken = d.run_until(lambda: d.pointer_window(cx, cy) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "click", "1"], timeout=10)
    tapped = probe.wait_for("trace event zuno-native-tap", 5.0)
    case("uncomposited_click_on_the_cat_taps_it", taken and tapped, f"pointer window {d.pointer_window(cx, cy)}")

    subprocess.run(["xdotool", "click", "3"], timeout=10)
    told = probe.wait_for("trace event zuno-win7-contextmenu", 5.0)
    asked = probe.wait_for("trace invoke open_context_menu", 5.0)
    menu = d.run_until(lambda: d.out("xdotool", "search", "--onlyvisible", "--name", "^托芙娜$").split(), 5.0, 0.2)
    case("uncomposited_right_click_opens_the_menu", told and asked and menu, f"event {told}, invoke {asked}, menu {menu}")
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    time.sleep(1.0)

    # A drag by hand: the cat follows, and its place is saved.
    before = settings_of(run)
    start = d.geometry(lw)
    d.run_until(lambda: d.pointer_window(cx, cy) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    for step in range(1, 13):
        subprocess.run(["xdotool", "mousemove", str(cx - 8 * step), str(cy - 5 * step)], timeout=10)
        time.sleep(0.04)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
    moved = d.run_until(lambda: (lambda n: n if abs(n["x"] - start["x"]) >= 40 else None)(d.geometry(lw)), 5.0, 0.2)
    saved = d.run_until(lambda: (lambda s: s if (s.get("x"), s.get("y")) != (before.get("x"), before.get("y")) else None)(settings_of(run)),
                        5.0, 0.3)
    follows = moved and d.run_until(lambda: abs(d.geometry(main)["x"] - d.geometry(lw)["x"]) <= 2, 3.0, 0.2)
    case("uncomposited_drag_moves_the_cat_and_keeps_its_place", moved and saved and follows,
         f"window {start} -> {d.geometry(lw)}, main {d.geometry(main)}, saved {before.get('x')},{before.get('y')} -> "
         f"{settings_of(run).get('x')},{settings_of(run).get('y')}")
    yields_to_full_screen(run, main, lw, shots, artifacts)
    in_page_menu(run, main, lw, shots, artifacts)
    treat_takes_the_whole_window(run, lw)
    middle_button_moves_the_pet_during_treats(run, main, lw)
    windows_keep_their_order(run, main, lw, shots, artifacts)


def stacking_order():
    """The managed windows bottom to top, as the window manager stacks them."""
    return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", d.out("xprop", "-root", "_NET_CLIENT_LIST_STACKING"))]


def kept_above(wid):
    return "_NET_WM_STATE_ABOVE" in d.out("xprop", "-id", wid, "_NET_WM_STATE")


def windows_keep_their_order(run, main, lw, shots, artifacts):
    """The cat's layered window rises when always-on-top comes back and when the pet is shown
    again; the open wardrobe stays above it, and window "main" with the page's controls (the
    treat pouch's bar) stays above the cat."""
    probe = run.probe

    def invoke(name, cmd, args):
        probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
        return probe.wait_for(f"reply e2e-{name} ", 5.0)

    invoke("order-wardrobe", "open_wardrobe_window", {"visualBounds": [100, 300]})
    wardrobe = d.run_until(lambda: (d.out("xdotool", "search", "--onlyvisible", "--name", "^托芙娜换装$").split() or [None])[0],
                           10.0, 0.2)
    invoke("order-keep", "set_wardrobe_keep_open", {"keep": True})
    if not bounding_rects(main):
        invoke("order-feed", "start_treat_feed_from_menu", {})
    controls = d.run_until(lambda: bounding_rects(main) or None, 10.0, 0.2)
    if not wardrobe or not controls:
        case("uncomposited_windows_keep_their_order_setup", False, f"wardrobe {wardrobe}, main shape {controls}")
        return
    ids = {"layered": int(lw), "main": int(main), "wardrobe": int(wardrobe)}

    def order(*names):
        """Whether the named windows are stacked in this order, bottom to top."""
        stack = stacking_order()
        at = [stack.index(ids[n]) if ids[n] in stack else -1 for n in names]
        return -1 not in at and at == sorted(at)

    def seen():
        return " < ".join(n for i in stacking_order() for n, v in ids.items() if v == i)

    steps = []
    steps.append(("treats", d.run_until(lambda: order("layered", "main", "wardrobe"), 5.0, 0.2), seen()))
    for on in (False, True):
        invoke(f"order-top-{on}", "update_settings", {"patch": {"alwaysOnTop": on}})
        ok = d.run_until(lambda: kept_above(lw) == on and kept_above(main) == on and order("layered", "main", "wardrobe"),
                         5.0, 0.2)
        steps.append((f"always on top {on}", ok, seen()))
    invoke("order-hide", "set_pet_visible_from_menu", {"visible": False})
    d.run_until(lambda: not d.geometry(lw)["viewable"], 5.0, 0.2)
    invoke("order-show", "set_pet_visible_from_menu", {"visible": True})
    shown = d.run_until(lambda: d.geometry(lw)["viewable"], 5.0, 0.2)
    time.sleep(1.0)
    steps.append(("shown again", shown and order("layered", "wardrobe")
                  and (not bounding_rects(main) or order("layered", "main")), seen()))
    shot = shots.take("uncomposited-order")
    if shot:
        shutil.copy(shot, os.path.join(artifacts, "pet-uncomposited-order.png"))
    case("uncomposited_windows_keep_their_order", all(ok for _, ok, _ in steps),
         "; ".join(f"{name}: {'ok' if ok else 'wrong'} ({stack})" for name, ok, stack in steps))
    invoke("order-close", "close_wardrobe_window", {})


def yields_to_full_screen(run, main, lw, shots, artifacts):
    """The cat's layered window yields to a full-screen window of another program as window "main"
    does: its keep-above dropped and stacked just below that window (main between the two), so
    the full-screen window shows where the cat was; it takes the top back when that ends. A
    borderless window over the whole monitor, which the window manager keeps among the ordinary
    windows, takes it below as well with yieldOnFullscreen on."""
    probe = run.probe

    def invoke(name, cmd, args):
        probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
        line = probe.wait_for(f"reply e2e-{name} ", 5.0)
        return json.loads(line.split(" ", 2)[2]) if line else None

    # An open menu holds the pet's place: the menu the right click opened goes first.
    invoke("fs-menu", "close_context_menu", {})
    d.run_until(lambda: not d.out("xdotool", "search", "--onlyvisible", "--name", "^托芙娜$").split(), 5.0, 0.2)
    # The presentation guard would hide the pet during full screen: off, to see the yield alone.
    record = invoke("fs-get", "get_settings", {}) or {}
    invoke("fs-set", "update_settings", {"patch": dict(record, autoHideOnMeeting=False, yieldOnFullscreen=True)})
    g = d.geometry(lw)
    cat = (g["x"], g["y"], g["w"], g["h"])

    def below(other):
        """layered < main < other, bottom to top, and the layered window not kept above."""
        stack = stacking_order()
        at = [stack.index(int(w)) if int(w) in stack else -1 for w in (lw, main, other)]
        return -1 not in at and at == sorted(at) and not kept_above(lw)

    def on_top(other):
        stack = stacking_order()
        return kept_above(lw) and int(other) in stack and int(lw) in stack and stack.index(int(other)) < stack.index(int(lw))

    def seen(other):
        names = {int(lw): "layered", int(main): "main", int(other): "other"}
        return " < ".join(names[i] for i in stacking_order() if i in names) + f", layered above {kept_above(lw)}"

    mon = next((m for m in monitors() if m[0] <= g["x"] < m[0] + m[2] and m[1] <= g["y"] < m[1] + m[3]), (0, 0, 1280, 800))
    windows = (("full_screen_window", lambda: Window("Film - Player", "mpv", (max(g["x"] - 60, 0), max(g["y"] - 60, 0), 360, 320))),
               # One pixel in from every edge: one exactly the monitor's size the window manager takes for full screen.
               ("borderless_cover", lambda: Window("Slides", "viewer", (mon[0] + 1, mon[1] + 1, mon[2] - 2, mon[3] - 2), undecorated=True)))
    for name, make in windows:
        other = make()
        try:
            if other.wid is None:
                case(f"uncomposited_{name}_takes_the_cat_below_it", False, "the window did not show")
                continue
            if name == "full_screen_window":
                d.run_until(lambda: on_top(other.wid), 5.0, 0.2)
                other.wm("-b", "add,fullscreen")
            else:
                subprocess.run(["xdotool", "windowactivate", "--sync", str(other.wid)], capture_output=True, timeout=10)
            went = d.run_until(lambda: below(other.wid), 5.0, 0.2)
            time.sleep(0.8)
            stayed = below(other.wid)
            shot = shots.take(f"uncomposited-{name}")
            og = d.geometry(str(other.wid))
            # Where the cat was, only the other window's own plain background shows.
            ground = d.pixel(shot, og["x"] + 4, og["y"] + og["h"] - 5) if shot else None
            painted = shots.opaque_share(shot, cat, ground) if shot and ground else -1
            if shot:
                shutil.copy(shot, os.path.join(artifacts, f"pet-uncomposited-{name}.png"))
            case(f"uncomposited_{name}_takes_the_cat_below_it", went and stayed and 0 <= painted < 0.01,
                 f"{seen(other.wid)}; cat's box {cat} painted {painted:.3f} over {ground}")
            if name == "full_screen_window":
                other.wm("-b", "remove,fullscreen")
                back = d.run_until(lambda: on_top(other.wid), 5.0, 0.2)
                case("uncomposited_leaving_full_screen_gives_the_cat_the_top_back", back, seen(other.wid))
        finally:
            other.close()
    back = d.run_until(lambda: kept_above(lw), 5.0, 0.2)
    case("uncomposited_closing_the_cover_gives_the_cat_the_top_back", back, f"layered above {kept_above(lw)}")
    invoke("fs-back", "update_settings", {"patch": dict(record, yieldOnFullscreen=False)})


def middle_button_moves_the_pet_during_treats(run, main, lw):
    """While treats are fed the left button belongs to the pouch; the middle button drags the
    pet meanwhile, and its new place is saved."""
    before = settings_of(run)
    start = d.geometry(lw)
    cx, cy = start["x"] + start["w"] // 2, start["y"] + start["h"] // 2
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy)], timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousedown", "2"], timeout=10)
    for step in range(1, 13):
        subprocess.run(["xdotool", "mousemove", str(cx + 7 * step), str(cy - 4 * step)], timeout=10)
        time.sleep(0.04)
    time.sleep(0.2)
    subprocess.run(["xdotool", "mouseup", "2"], timeout=10)
    moved = d.run_until(lambda: (lambda n: n if abs(n["x"] - start["x"]) >= 40 else None)(d.geometry(lw)), 5.0, 0.2)
    saved = d.run_until(lambda: (lambda s: s if (s.get("x"), s.get("y")) != (before.get("x"), before.get("y")) else None)(settings_of(run)),
                        5.0, 0.3)
    follows = moved and d.run_until(lambda: abs(d.geometry(main)["x"] - d.geometry(lw)["x"]) <= 2, 3.0, 0.2)
    # The move ended with the button: the pet stays where it was let go.
    time.sleep(0.5)
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    time.sleep(0.5)
    stayed = moved and abs(d.geometry(lw)["x"] - moved["x"]) <= 2
    case("uncomposited_middle_button_drags_the_pet_while_treats_are_fed", moved and saved and follows and stayed,
         f"window {start} -> {d.geometry(lw)}, main {d.geometry(main)}, saved {before.get('x')},{before.get('y')} -> "
         f"{settings_of(run).get('x')},{settings_of(run).get('y')}")


def treat_takes_the_whole_window(run, lw):
    """While treats are fed the whole window takes the pointer, beside the cat too, and its
    presses go to the pouch."""
    probe = run.probe
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-win7-treat-pointer$"})
    probe.wait_for("tracing ^zuno-win7-treat-pointer", 5.0)
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": "feed", "cmd": "start_treat_feed_from_menu", "args": {}})
    g = d.geometry(lw)
    rects = bounding_rects(lw)
    beside = next(((g["x"] + x, g["y"] + y) for y in range(4, g["h"], 12) for x in range(4, g["w"], 12)
                   if not shape_holds(rects, x, y)), None)
    desk = d.pointer_window(5, 5)
    covered = d.run_until(lambda: d.pointer_window(*beside) not in (desk, None), 10.0, 0.3)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    down = probe.wait_for("trace event zuno-win7-treat-pointer", 5.0)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10)
    case("uncomposited_treat_feeding_takes_the_pointer_beside_the_cat", covered and down and '"down"' in down,
         f"at {beside}: pointer window {d.pointer_window(*beside)} (desktop {desk}), event {down}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)


def in_page_menu(run, main, lw, shots, artifacts):
    """Where the menu window cannot open, the menu inside the pet window shows over the cat: window
    "main" is shaped to it (and takes its clicks), and back to nothing once it closes."""
    probe = run.probe
    probe.emit("main", "e2e-ping", {"do": "refuse", "cmd": "open_context_menu", "error": "no menu window"})
    probe.wait_for("refusing open_context_menu", 5.0)
    time.sleep(1.0)
    g = d.geometry(lw)
    rects = bounding_rects(lw)
    row = int(g["h"] * 0.3)
    head = max((r for r in rects if r[1] <= row < r[1] + r[3]), key=lambda r: r[2], default=rects[0])
    cx, cy = g["x"] + head[0] + head[2] // 2, g["y"] + row
    desk = d.pointer_window(5, 5)
    d.run_until(lambda: d.pointer_window(cx, cy) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "click", "3"], timeout=10)
    box = d.run_until(lambda: (lambda r: r if r and r[2] > 0 else None)(element_rect(probe, "#pet-menu")), 5.0, 0.3)
    shaped = d.run_until(lambda: bounding_rects(main) or None, 5.0, 0.2)
    mg = d.geometry(main)
    shot = shots.take("uncomposited-menu")
    menu_px = d.pixel(shot, mg["x"] + box[0] + box[2] // 2, mg["y"] + box[1] + 6) if box and shot else None
    shutil.copy(shot, os.path.join(artifacts, "pet-uncomposited-menu.png")) if shot else None
    case("uncomposited_in_page_menu_shows_over_the_cat", box and shaped and menu_px and not d.near(menu_px, ROOT),
         f"menu {box}, main shape {shaped}, pixel {menu_px}, main {mg}")
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    closed = d.run_until(lambda: not bounding_rects(main), 5.0, 0.2)
    case("uncomposited_closed_menu_leaves_main_out_of_sight", closed, f"main shape {bounding_rects(main)}")


def composited(build):
    """Where a compositor runs the pet keeps its transparent window, unless the variable forces the
    layered one (as a user may on a desktop whose compositor cannot blend it)."""
    for forced, wanted in ((None, False), ("1", True)):
        env = {"PIMBREL_WIN7_ULW": forced} if forced else {}
        with d.Program(build, f"composited-{forced or 'auto'}", extra_env=env) as run:
            main = d.pet_page_loaded(run)
            seen = main and d.run_until(layered_window, 6.0, 0.3) is not None
            case(f"composited_{'forced' if forced else 'auto'}_layered_window_{'opens' if wanted else 'stays_off'}",
                 main is not None and seen == wanted, f"compositor {d.compositor_running()}, layered {layered_window()}")


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    if d.compositor_running():
        composited(build)
    desktop = d.Desktop(compositor=False)
    try:
        desktop.start()
        case("uncomposited_desktop_has_no_compositor", not d.compositor_running())
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % ROOT], timeout=10)
        with d.Program(build, "uncomposited") as run:
            drive(run, artifacts)
    finally:
        desktop.stop()
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
