#!/usr/bin/env python3
"""A small GTK 3 window with a plain entry and a password entry, as a login form has, exposed on
the accessibility bus. Lines on stdin move the focus: "plain" or "password". Prints "ready <pid>"
once shown. Usage: login_window.py [title]"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

win = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Sign in")
win.set_default_size(360, 140)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
name_label = Gtk.Label(label="User name")
plain = Gtk.Entry()
plain.get_accessible().set_name("User name")
pass_label = Gtk.Label(label="Password")
secret = Gtk.Entry()
secret.set_visibility(False)
for w in (name_label, plain, pass_label, secret):
    box.pack_start(w, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)


def on_line(channel, _cond):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    target = {"plain": plain, "password": secret}.get(line.strip())
    if target:
        win.present()
        target.grab_focus()
        print(f"focused {line.strip()}", flush=True)
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
win.show_all()
plain.grab_focus()
GLib.idle_add(lambda: print(f"ready {os.getpid()}", flush=True) and False)
Gtk.main()
