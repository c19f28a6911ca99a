#!/usr/bin/env python3
"""A plain GTK 3 window another program would show: chosen title, class, place and size, with or
without a frame. Lines on stdin change it: "move X Y W H", "quit". Prints "ready <pid>" once
mapped. Usage: plain_window.py <title> <class> X Y W H [undecorated]"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, klass = sys.argv[1], sys.argv[2]
x, y, w, h = (int(v) for v in sys.argv[3:7])
win = Gtk.Window(title=title)
win.set_wmclass(klass.lower(), klass)
win.set_decorated("undecorated" not in sys.argv[7:])
win.set_default_size(w, h)
win.move(x, y)
win.connect("destroy", Gtk.main_quit)


def on_line(channel, _cond):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    parts = line.split()
    if parts[:1] == ["move"] and len(parts) == 5:
        nx, ny, nw, nh = (int(v) for v in parts[1:])
        win.move(nx, ny)
        win.resize(nw, nh)
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
win.connect("map-event", lambda *_: print(f"ready {os.getpid()}", flush=True) and False)
win.show_all()
Gtk.main()
