#!/usr/bin/env python3
"""Opens one page in a WebKitGTK web view (the engine the program's windows use) and prints the
page's title once it starts with "done ", then exits; "timeout" after the limit.

Usage: image_engine_webkit.py <url> [limit seconds]. Needs a display."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main():
    url = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
    window = Gtk.Window()
    view = WebKit2.WebView()
    window.add(view)
    window.set_default_size(400, 300)
    window.show_all()

    def titled(v, _param):
        title = v.get_title() or ""
        if title.startswith("done "):
            print(title[len("done "):], flush=True)
            Gtk.main_quit()

    def give_up():
        print("timeout", flush=True)
        Gtk.main_quit()
        return False

    view.connect("notify::title", titled)
    GLib.timeout_add(int(limit * 1000), give_up)
    view.load_uri(url)
    Gtk.main()


if __name__ == "__main__":
    main()
