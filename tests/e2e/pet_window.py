#!/usr/bin/env python3
"""The pet window on the real desktop, first on one screen, then on two monitors side by side
(RandR monitors on the one Xvfb screen): clicks beside the cat reach a full-screen window below,
clicks on the cat reach the page, dragging the cat against the right edge of a display makes it
peek flush with that edge, the window stays above others, and on one screen the page's settings
(always on top, scale) are carried out on the window.

Usage: pet_window.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

results = []


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], timeout=10)


def screen_size():
    m = re.search(r"dimensions:\s+(\d+)x(\d+)", d.out("xdpyinfo"))
    return int(m.group(1)), int(m.group(2))


class SplitScreen:
    """Two RandR monitors side by side on the one Xvfb screen: the right half takes the screen's
    output and is the primary display, the left half is a monitor without an output (as a second
    card's screen would be to this server). Restored on close."""

    names = (b"PIMBREL-E2E-LEFT", b"PIMBREL-E2E-RIGHT")

    class Monitor(ctypes.Structure):
        _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                    ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("mwidth", ctypes.c_int), ("mheight", ctypes.c_int),
                    ("outputs", ctypes.POINTER(ctypes.c_ulong))]

    class Resources(ctypes.Structure):
        _fields_ = [("timestamp", ctypes.c_ulong), ("config_timestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                    ("crtcs", ctypes.POINTER(ctypes.c_ulong)), ("noutput", ctypes.c_int),
                    ("outputs", ctypes.POINTER(ctypes.c_ulong))]

    def __init__(self):
        x11, xr = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXrandr.so.2")
        vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        x11.XOpenDisplay.restype, x11.XOpenDisplay.argtypes = vp, [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype, x11.XDefaultRootWindow.argtypes = ul, [vp]
        x11.XInternAtom.restype, x11.XInternAtom.argtypes = ul, [vp, ctypes.c_char_p, i]
        x11.XSync.argtypes = [vp, i]
        x11.XCloseDisplay.argtypes = [vp]
        xr.XRRGetMonitors.restype = ctypes.POINTER(self.Monitor)
        xr.XRRGetMonitors.argtypes = [vp, ul, i, ctypes.POINTER(i)]
        xr.XRRAllocateMonitor.restype, xr.XRRAllocateMonitor.argtypes = ctypes.POINTER(self.Monitor), [vp, i]
        xr.XRRSetMonitor.argtypes = [vp, ul, ctypes.POINTER(self.Monitor)]
        xr.XRRDeleteMonitor.argtypes = [vp, ul, ul]
        xr.XRRGetOutputPrimary.restype, xr.XRRGetOutputPrimary.argtypes = ul, [vp, ul]
        xr.XRRSetOutputPrimary.argtypes = [vp, ul, ul]
        xr.XRRGetScreenResources.restype = ctypes.POINTER(self.Resources)
        xr.XRRGetScreenResources.argtypes = [vp, ul]
        self.x11, self.xr = x11, xr
        self.dpy = x11.XOpenDisplay(None)
        self.root = x11.XDefaultRootWindow(self.dpy)

    def monitors(self):
        n = ctypes.c_int()
        m = self.xr.XRRGetMonitors(self.dpy, self.root, 0, ctypes.byref(n))
        return [(m[k].x, m[k].y, m[k].width, m[k].height, bool(m[k].primary)) for k in range(n.value)]

    def split(self, width, height):
        output = self.xr.XRRGetScreenResources(self.dpy, self.root)[0].outputs[0]
        half = width // 2
        for name, x, outputs, primary in ((self.names[0], 0, [], 0), (self.names[1], half, [output], 1)):
            m = self.xr.XRRAllocateMonitor(self.dpy, len(outputs))
            m[0].name = self.x11.XInternAtom(self.dpy, name, 0)
            m[0].primary, m[0].x, m[0].y, m[0].width, m[0].height = primary, x, 0, half, height
            m[0].mwidth, m[0].mheight = half * 254 // 960, height * 254 // 960
            for k, o in enumerate(outputs):
                m[0].outputs[k] = o
            self.xr.XRRSetMonitor(self.dpy, self.root, m)
        self.previous_primary = self.xr.XRRGetOutputPrimary(self.dpy, self.root)
        self.xr.XRRSetOutputPrimary(self.dpy, self.root, output)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        if hasattr(self, "previous_primary"):
            self.xr.XRRSetOutputPrimary(self.dpy, self.root, self.previous_primary)
        for name in self.names:
            self.xr.XRRDeleteMonitor(self.dpy, self.root, self.x11.XInternAtom(self.dpy, name, 0))
        self.x11.XSync(self.dpy, 0)
        self.x11.XCloseDisplay(self.dpy)


class Below:
    """A plain window under the pet that reports the button presses it receives."""

    def __init__(self, folder, geometry):
        self.path = os.path.join(folder, "xev.log")
        self.log = open(self.path, "w")
        self.proc = subprocess.Popen(["xev", "-geometry", geometry, "-event", "button"], stdout=self.log,
                                     stderr=subprocess.DEVNULL)

    def presses(self):
        with open(self.path, errors="replace") as f:
            return f.read().count("ButtonPress event")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.log.close()


class ForeignShape:
    """Another X client that reads and resets the pet window's input shape (SHAPE extension)."""
    SHAPE_INPUT, SHAPE_SET = 2, 0

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xext = ctypes.CDLL("libXext.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xext.XShapeCombineMask.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_ulong, ctypes.c_int]
        self.xext.XShapeGetRectangles.restype = ctypes.c_void_p
        self.xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.dpy = self.x11.XOpenDisplay(None)

    def rects(self, wid):
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        p = self.xext.XShapeGetRectangles(self.dpy, int(wid, 0), self.SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
        if p:
            self.x11.XFree(p)
        return count.value

    def give_whole_window_input(self, wid):
        # No mask: the input shape is the whole window again.
        self.xext.XShapeCombineMask(self.dpy, int(wid, 0), self.SHAPE_INPUT, 0, 0, 0, self.SHAPE_SET)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def shape_reset_is_put_back(wid, case):
    """Far from the cat the window lets every click through; when another program gives the
    whole window input again, the watcher sees it and lets clicks through again."""
    xdo("mousemove", 5, 5)
    shape = ForeignShape()
    try:
        through = d.run_until(lambda: shape.rects(wid) == 0, 3.0)
        time.sleep(1.0)  # a still desktop: the watcher has long read the window
        shape.give_whole_window_input(wid)
        taken = shape.rects(wid) > 0
        back = d.run_until(lambda: shape.rects(wid) == 0, 3.0)
        case("input_shape_reset_by_another_program_is_put_back", bool(through and taken and back),
             f"through first {through}, reset took {taken}, through again {back} ({shape.rects(wid)} rects)")
    finally:
        shape.close()


def frame_of(wid):
    """The window manager's frame around the pet: what the pointer reports over the pet."""
    m = re.search(r"Parent window id: (0x[0-9a-f]+)", d.out("xwininfo", "-children", "-id", wid))
    return str(int(m.group(1), 16)) if m else None


# The 65% layout's 2D cat is 420 x 440 page pixels at scale 1, drawn at the default scale 0.44
# in the bottom-right corner of the window; its body ellipse is centred at 48% of that box.
CAT_W, CAT_H = 420 * 0.44, 440 * 0.44


def settled_geometry(wid):
    """The window once it stopped changing: the page grows it for its first-run banner."""
    def still():
        a = d.geometry(wid)
        time.sleep(0.3)
        return a if a == d.geometry(wid) else None
    return d.run_until(still, 5.0) or d.geometry(wid)


def cat_body(g):
    return g["x"] + g["w"] - round(CAT_W * 0.52), g["y"] + g["h"] - round(CAT_H * 0.52)


def invoke(probe, name, cmd, args):
    """A command sent by the page through the probe; its reply value, or None."""
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
    line = probe.wait_for(f"reply e2e-{name} ")
    return json.loads(line.split(" ", 2)[2]) if line else None


def menu_window(pid):
    """The menu window ("托芙娜") of the program when it is shown."""
    for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^托芙娜$").split():
        return wid
    return None


def right_click_opens_the_menu(proc, probe, at, frame, below, case, name):
    """A real right click at `at` reaches the page (not the window below) and opens the menu
    window; the menu is closed again through the page's command."""
    before = below.presses()
    downs = len([l for l in probe.lines() if l.startswith("mousedown 2 ")])
    taken = d.run_until(lambda: d.pointer_window(*at) == frame, 3.0)
    xdo("click", 3)
    page_got = d.run_until(lambda: len([l for l in probe.lines() if l.startswith("mousedown 2 ")]) > downs, 3.0)
    shown = d.run_until(lambda: menu_window(proc.pid), 10.0)
    case(name, taken and page_got and shown and below.presses() == before,
         f"window took it {taken}, page saw the right button {bool(page_got)}, menu window {shown}, "
         f"presses below {below.presses()} (was {before})")
    if shown:
        invoke(probe, f"close-{name}", "close_context_menu", {})
        d.run_until(lambda: menu_window(proc.pid) is None, 5.0)


def under_pointer():
    """The top-level window the pointer is over, without moving it."""
    m = re.search(r"WINDOW=(\d+)", d.out("xdotool", "getmouselocation", "--shell"))
    return m.group(1) if m else None


def a_resting_cat_still_takes_the_pointer(probe, wid, frame, below, case):
    """Deep asleep, the cat lets the watcher rest far from the pointer until the pointer moves.
    A pointer led over the cat in small steps, as a hand does, makes the window take the click on
    the cat at once; one warped there by a program, within the slow tick of about a second."""
    for how in ("led", "warped"):
        xdo("mousemove", 5, 5)
        d.run_until(lambda: under_pointer() != frame, 3.0)
        invoke(probe, f"rest-{how}", "trim_idle_memory", {})
        time.sleep(2.5)  # well into the rest
        g = settled_geometry(wid)
        cx, cy = cat_body(g)
        if how == "led":
            # Relative moves go through the server's input path as a mouse's do (the hook sees
            # them); an absolute move is a warp, which it does not.
            for k in range(1, 11):
                xdo("mousemove_relative", "--", (cx - 5) * k // 10 - (cx - 5) * (k - 1) // 10,
                    (cy - 5) * k // 10 - (cy - 5) * (k - 1) // 10)
                time.sleep(0.02)
        else:
            xdo("mousemove", cx, cy)
        started = time.monotonic()
        limit = 0.5 if how == "led" else 1.5
        taken = d.run_until(lambda: under_pointer() == frame, 3.0, 0.02)
        took = time.monotonic() - started
        before = below.presses()
        downs = len([l for l in probe.lines() if l.startswith("mousedown ")])
        xdo("click", 1)
        page_got = d.run_until(lambda: len([l for l in probe.lines() if l.startswith("mousedown ")]) > downs, 3.0)
        case(f"a_resting_cat_takes_a_click_once_the_pointer_is_{how}_over_it",
             bool(taken) and took < limit and bool(page_got) and below.presses() == before,
             f"window took the pointer {bool(taken)} {took:.2f} s after it got there, page saw the press {bool(page_got)}, "
             f"presses below {below.presses()} (was {before})")


def after_typing_the_mask_still_follows_the_cat(probe, wid, frame, below, case):
    """A burst of typing moves the paws back and forth; the window's mask holds the cells they
    visit for a moment and lets go of them after. Right after the burst a click on the body is
    the page's, and a few seconds later a click beside the cat goes to the window below."""
    g = settled_geometry(wid)
    outside = (g["x"] + 10, g["y"] + g["h"] // 2)
    xdo("mousemove", *outside)
    subprocess.run(["xdotool", "key", "--delay", "100", *list("asdfjklqweruiopzxcvn")], timeout=30)
    cx, cy = cat_body(g)
    downs = len([l for l in probe.lines() if l.startswith("mousedown ")])
    before = below.presses()
    taken = d.run_until(lambda: d.pointer_window(cx, cy) == frame, 3.0)
    xdo("click", 1)
    page_got = d.run_until(lambda: len([l for l in probe.lines() if l.startswith("mousedown ")]) > downs, 3.0)
    case("right_after_typing_a_click_on_the_cat_reaches_the_page", bool(taken) and bool(page_got) and below.presses() == before,
         f"window took it {bool(taken)}, page saw the press {bool(page_got)}, presses below {below.presses()} (was {before})")
    time.sleep(3.0)  # the paws rest; the cells they left are let go
    before = below.presses()
    through = d.run_until(lambda: d.pointer_window(*outside) != frame, 3.0)
    xdo("click", 1)
    reached = d.run_until(lambda: below.presses() > before, 3.0)
    case("after_typing_a_click_beside_the_cat_reaches_the_window_below", bool(through) and bool(reached),
         f"pointer over {d.pointer_window(*outside)} (pet frame {frame}), presses below {below.presses()} (was {before})")


def a_press_beside_the_window_right_after_the_cat_is_no_drag(wid, frame, below, case):
    """The pointer rests on the cat, then in one quick stroke (faster than the watcher's tick) goes
    off the pet window and presses there: the press is the window below's, and the cat stays
    where it is (a fast flick used to drag it from where the pointer was a tick before)."""
    g = settled_geometry(wid)
    cx, cy = cat_body(g)
    xdo("mousemove", cx, cy)
    d.run_until(lambda: d.pointer_window(cx, cy) == frame, 3.0)
    time.sleep(0.3)
    before = below.presses()
    out_x = max(g["x"] - 80, 5)
    xdo("mousemove", out_x, cy, "mousedown", "1")
    for k in range(1, 6):
        xdo("mousemove", out_x - 12 * k, cy - 6 * k)
        time.sleep(0.02)
    time.sleep(0.3)
    xdo("mouseup", "1")
    time.sleep(0.5)
    now = d.geometry(wid)
    case("a_press_beside_the_pet_window_right_after_the_cat_drags_nothing",
         (now["x"], now["y"]) == (g["x"], g["y"]) and below.presses() > before,
         f"pet {g} -> {now}, presses below {below.presses()} (was {before})")


def painted_points(wid, folder):
    """The points of the window where something is drawn: a screenshot of the window's area
    compared with the colour just outside it."""
    g = d.geometry(wid)
    shot = os.path.join(folder, "peek.png")
    subprocess.run(["import", "-window", "root", shot], timeout=20, check=True)
    outside = d.pixel(shot, g["x"] - 4, g["y"] + g["h"] // 2)
    txt = d.out("convert", shot, "-crop", f"{g['w']}x{g['h']}+{g['x']}+{g['y']}", "+repage", "-depth", "8", "txt:-")
    points = set()
    for line in txt.splitlines()[1:]:
        m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            x, y, *rgb = map(int, m.groups())
            if not d.near(tuple(rgb), outside, 40):
                points.add((x, y))
    return g, points


def settings_reach_the_window(wid, probe, case):
    """A settings record saved by the page is carried out on the pet window."""
    if not probe.wait_for("reply e2e-listening "):
        case("settings_probe_listens", False)
        return
    record = invoke(probe, "get", "get_settings", {})
    if not isinstance(record, dict) or "alwaysOnTop" not in record:
        case("settings_are_readable", False, str(record))
        return
    state = lambda: d.out("xprop", "-id", wid, "_NET_WM_STATE")  # noqa: E731
    off = invoke(probe, "off", "update_settings", {"patch": dict(record, alwaysOnTop=False)})
    dropped = d.run_until(lambda: "_NET_WM_STATE_ABOVE" not in state(), 5.0)
    case("always_on_top_off_reaches_the_window", isinstance(off, dict) and dropped, f"{off} / {state().strip()}")

    before = settled_geometry(wid)
    bigger = dict(record, alwaysOnTop=True, scale=round(record["scale"] + 0.2, 2))
    on = invoke(probe, "bigger", "update_settings", {"patch": bigger})
    above = d.run_until(lambda: "_NET_WM_STATE_ABOVE" in state(), 5.0)
    # The window takes the cat's new size at its anchor, then the page grows it again for its
    # banner: what shows from outside is a new rectangle that holds the larger cat.
    cat_w, cat_h = 420 * bigger["scale"], 440 * bigger["scale"]
    grown = d.run_until(lambda: (lambda v: v if v != before and v["w"] >= cat_w and v["h"] >= cat_h else None)(
        settled_geometry(wid)), 8.0)
    case("always_on_top_on_and_a_larger_scale_reach_the_window", isinstance(on, dict) and above and bool(grown),
         f"{on} / {state().strip()} / {before} -> {d.geometry(wid)}")
    invoke(probe, "back", "update_settings", {"patch": dict(record, alwaysOnTop=True)})
    d.run_until(lambda: (lambda v: v["w"] <= before["w"])(d.geometry(wid)), 5.0)


def drive(proc, work, probe, split):
    tag = "two_monitors_" if split else ""

    def case(name, ok, detail=""):
        results.append(ok)
        print(f"{'PASS' if ok else 'FAIL'} {tag}{name}" + ("" if ok or not detail else f": {detail}"), flush=True)

    wid = d.find_window(proc.pid)
    case("pet_window_maps", wid is not None)
    if not wid:
        return
    sw, sh = screen_size()
    g = d.run_until(lambda: (lambda v: v if v["w"] and v["w"] < 400 and v["viewable"] else None)(d.geometry(wid)), 10.0)
    case("pet_window_takes_its_layout_size", bool(g), f"geometry {d.geometry(wid)}")
    if not g:
        return
    if split:
        # The cat starts in the bottom-right corner of the primary display: the right half.
        case("pet_starts_on_the_primary_display", g["x"] >= sw // 2 and g["x"] + g["w"] <= sw, f"geometry {g}")
    if not probe.wait_for("loaded ", 20.0):
        case("pet_page_loads", False)
        return
    below = Below(work, f"{sw}x{sh}+0+0")
    try:
        d.run_until(lambda: "window id" in d.out("xwininfo", "-name", "Event Tester"), 5.0)
        frame = d.run_until(lambda: frame_of(wid), 5.0)
        g = settled_geometry(wid)
        case("pet_window_stays_above_a_full_screen_window",
             d.geometry(wid)["viewable"] and "_NET_WM_STATE_ABOVE" in d.out("xprop", "-id", wid, "_NET_WM_STATE"),
             d.out("xprop", "-id", wid, "_NET_WM_STATE").strip())

        # Beside the cat, below the page's banner band: the window lets the pointer through.
        outside = (g["x"] + 10, g["y"] + g["h"] // 2)
        through = d.run_until(lambda: d.pointer_window(*outside) != frame, 3.0)
        xdo("click", 1)
        reached = d.run_until(lambda: below.presses() >= 1, 3.0)
        case("click_outside_cat_reaches_window_below", through and reached,
             f"pointer over {d.pointer_window(*outside)} (pet frame {frame}), presses below {below.presses()}")

        cx, cy = cat_body(g)
        before = below.presses()
        downs = len([l for l in probe.lines() if l.startswith("mousedown ")])
        taken = d.run_until(lambda: d.pointer_window(cx, cy) == frame, 3.0)
        xdo("click", 1)
        page_got = d.run_until(lambda: len([l for l in probe.lines() if l.startswith("mousedown ")]) > downs, 3.0)
        last = next((l for l in reversed(probe.lines()) if l.startswith("mousedown ")), "")
        case("click_on_cat_reaches_the_page", taken and page_got and below.presses() == before,
             f"window took it {taken}, page saw {last!r}, presses below {below.presses()} (was {before})")
        if not split:
            a_press_beside_the_window_right_after_the_cat_is_no_drag(wid, frame, below, case)
            after_typing_the_mask_still_follows_the_cat(probe, wid, frame, below, case)
        if not split:
            right_click_opens_the_menu(proc, probe, cat_body(g), frame, below, case, "right_click_on_cat_opens_the_menu_window")
            shape_reset_is_put_back(wid, case)
            a_resting_cat_still_takes_the_pointer(probe, wid, frame, below, case)

        # Drag the cat by its body until its box hangs past the right edge of a display: on one
        # screen its right edge; on two, the left display's right edge, reached from the right one.
        edge = sw // 2 if split else sw
        g = settled_geometry(wid)
        cx, cy = cat_body(g)
        target_x, target_y = edge - 4, cy - 150
        xdo("mousemove", cx, cy)
        d.run_until(lambda: d.pointer_window(cx, cy) == frame, 3.0)
        xdo("mousedown", 1)
        for k in range(1, 21):
            xdo("mousemove", cx + (target_x - cx) * k // 20, cy + (target_y - cy) * k // 20)
            time.sleep(0.02)  # a pointer moving at a hand's pace
        xdo("mousemove", target_x, target_y)
        time.sleep(0.4)  # longer than the preview's hold before an edge is taken
        xdo("mouseup", 1)
        # The cat's box sits in the window's bottom-right corner: the window's right edge is its.
        flush = d.run_until(lambda: (lambda v: v["x"] + v["w"] == edge)(d.geometry(wid)), 5.0)
        after = d.geometry(wid)
        case("drag_to_right_edge_peeks_flush", bool(flush), f"geometry {after}, edge at x={edge}")
        case("pet_window_is_keep_above_after_the_drag",
             "_NET_WM_STATE_ABOVE" in d.out("xprop", "-id", wid, "_NET_WM_STATE"))
        if flush and not split:
            # The peeking cat leans in from the edge: its painted point farthest from the middle
            # of the window (the head, well inside what is drawn) takes a right click.
            xdo("mousemove", 5, 5)
            time.sleep(1.0)  # the lean is an animation
            pg, points = painted_points(wid, work)
            inner = [p for p in points if all((p[0] + dx, p[1] + dy) in points for dx in (-3, 0, 3) for dy in (-3, 0, 3))]
            if inner:
                mx, my = pg["w"] * 0.84, pg["h"] * 0.5
                hx, hy = max(inner, key=lambda p: ((p[0] - mx) / pg["w"]) ** 2 + ((p[1] - my) / pg["h"]) ** 2)
                right_click_opens_the_menu(proc, probe, (pg["x"] + hx, pg["y"] + hy), frame, below, case,
                                           "right_click_on_the_peeking_head_reaches_the_page")
            else:
                case("right_click_on_the_peeking_head_reaches_the_page", False, f"nothing painted in {pg}")
        if not split:
            settings_reach_the_window(wid, probe, case)
    finally:
        below.close()


def run_program(build, split):
    with d.Program(build, "pet", into=results) as run:
        drive(run.proc, run.work, run.probe, split)
        results.append(run.proc.poll() is None)
        if run.proc.poll() is not None:
            print(f"FAIL {'two_monitors_' if split else ''}program_still_running: exited with {run.proc.poll()}")


def main():
    build = os.path.abspath(sys.argv[1])
    run_program(build, split=False)
    sw, sh = screen_size()
    screens = SplitScreen()
    try:
        screens.split(sw, sh)
        split = d.run_until(lambda: len(screens.monitors()) == 2, 3.0)
        results.append(bool(split))
        if split:
            run_program(build, split=True)
        else:
            print(f"FAIL two_monitors_setup: monitors {screens.monitors()}")
    finally:
        screens.close()
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
