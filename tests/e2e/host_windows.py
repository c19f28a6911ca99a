#!/usr/bin/env python3
"""The window host's answers to the desktop, on the X display run.sh prepared: a window
manager's close hides the menu window instead of destroying it, the menu window carries its
size bounds to the window manager, and downloads a page starts are refused, nothing saved.

Usage: host_windows.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>".
"""
import ctypes
import json
import os
import sys

import driver
from driver import case, out, run_until

HERE = os.path.dirname(os.path.abspath(__file__))


def home_in(work):
    """Home, downloads and configuration inside `work`."""
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "Downloads"), exist_ok=True)
    return {"HOME": home, "XDG_DOWNLOAD_DIR": os.path.join(home, "Downloads"), "XDG_CONFIG_HOME": os.path.join(home, ".config")}


def ask(probe, payload):
    probe.emit("main", "e2e-ping", payload)


def reply(probe, rid, limit=15.0):
    line = probe.wait_for(f"reply e2e-{rid} ", limit)
    return json.loads(line.split(" ", 2)[2]) if line else "no reply"


def windows_titled(pid, title, visible_only):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
    # Exactly: the pet window's title starts with the menu's.
    return [w for w in out(*args).split() if f'= "{title}"' in out("xprop", "-id", w, "_NET_WM_NAME")]


def send_delete_window(wid):
    """WM_DELETE_WINDOW, as a window manager's close button sends it."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    dpy = x11.XOpenDisplay(None)
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(wid)
    ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.l[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def saved_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
                  if "pimbrel-e2e" in f)


def main():
    build = os.path.abspath(sys.argv[1])
    with driver.Program(build, "host", extra_env=home_in, probe_script=os.path.join(HERE, "host_probe.js"), in_work=True) as run:
        drive(run.proc, run.probe, run.work)
    return driver.summary()


def drive(proc, probe, work):
    listening = reply(probe, "listening", 30.0)
    case("probe_listens", listening != "no reply", str(listening))
    if listening == "no reply":
        return

    ask(probe, {"do": "invoke", "id": "menu", "cmd": "open_context_menu", "args": {}})
    opened = reply(probe, "menu")
    menu = run_until(lambda: (windows_titled(proc.pid, "托芙娜", True) or [None])[0], 20.0)
    case("menu_window_opens", opened is None and menu is not None, f"reply {opened}, window {menu}")
    if menu:
        hints = out("xprop", "-id", menu, "WM_NORMAL_HINTS")
        case("menu_window_bounds_reach_the_window_manager",
             "minimum size: 320 by 440" in hints and "maximum size: 960 by 920" in hints, hints.strip())

        send_delete_window(menu)
        hidden = run_until(lambda: not windows_titled(proc.pid, "托芙娜", True), 10.0)
        kept = menu in windows_titled(proc.pid, "托芙娜", False)
        case("window_manager_close_hides_the_menu_and_keeps_it", hidden and kept,
             f"hidden={hidden} window still there={kept}")
        ask(probe, {"do": "invoke", "id": "menu2", "cmd": "open_context_menu", "args": {}})
        again = reply(probe, "menu2")
        shown = run_until(lambda: menu in windows_titled(proc.pid, "托芙娜", True), 10.0)
        case("closed_menu_opens_again_as_the_same_window", again is None and shown, f"reply {again} shown={shown}")

    log_path = os.path.join(work, "pimbrel.log")

    def refusals():
        with open(log_path, errors="replace") as f:
            return [l.strip() for l in f if l.startswith("[pimbrel] download:")]
    # One at a time: a second click may replace a first one still on its way.
    for n, what in enumerate(("own", "blob"), 1):
        ask(probe, {"do": "download", "what": what})
        clicked = probe.wait_for(f"download clicked {what}")
        refused = run_until(lambda: len(refusals()) >= n, 15.0)
        # Give a download that slipped through the time to land before looking for it.
        run_until(lambda: False, 1.0)
        saved = saved_files(work)
        case(f"download_of_{what}_link_is_refused_and_nothing_saved", clicked and refused and not saved,
             f"clicked={clicked} refusals={refusals()} saved={saved}")
    case("program_still_running", proc.poll() is None, f"exited with {proc.poll()}")


if __name__ == "__main__":
    sys.exit(main())
