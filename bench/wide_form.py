#!/usr/bin/env python3
"""A GTK 3 form of many widgets (labels and entries in a scrolled grid) on the accessibility bus,
the focus in a plain entry: what the privacy guard's deep search walks. Prints "ready <pid>".
Usage: wide_form.py [widgets, default 1000]"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
win = Gtk.Window(title="Wide form")
win.set_default_size(800, 600)
grid = Gtk.Grid()
first = None
for i in range(count // 2):
    grid.attach(Gtk.Label(label=f"Field {i}"), 0, i, 1, 1)
    entry = Gtk.Entry()
    grid.attach(entry, 1, i, 1, 1)
    first = first or entry
scroll = Gtk.ScrolledWindow()
scroll.add(grid)
win.add(scroll)
win.connect("destroy", Gtk.main_quit)
win.show_all()
first.grab_focus()
GLib.idle_add(lambda: print(f"ready {os.getpid()}", flush=True) and False)
Gtk.main()
