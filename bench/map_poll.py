#!/usr/bin/python3
"""The screen's picture of one rectangle, read every POLL_MS until stdin closes: the first read is
the picture before anything maps there, and every later line says how many of the rectangle's
pixels differ from it ("<ms since start> <pixels>"). Run by pet_page_desktop_cpu.py --map-picture
with the system's python (it needs GDK's introspection). Usage: map_poll.py X Y W H"""
import os
import sys
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

POLL_MS = 10


def grab(root, x, y, w, h):
    pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    return pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()


def main():
    x, y, w, h = (int(v) for v in sys.argv[1:5])
    root = Gdk.get_default_root_window()
    base, stride, channels = grab(root, x, y, w, h)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    print("ready", flush=True)
    start = time.monotonic()
    while not done.is_set():
        now, _, _ = grab(root, x, y, w, h)
        differ = 0
        for row in range(h):
            at = row * stride
            a, b = base[at:at + w * channels], now[at:at + w * channels]
            if a == b:
                continue
            for i in range(0, w * channels, channels):
                if abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 24:
                    differ += 1
        print(f"{1000 * (time.monotonic() - start):.0f} {differ}", flush=True)
        time.sleep(POLL_MS / 1000)
    os._exit(0)


if __name__ == "__main__":
    main()
