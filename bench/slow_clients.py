#!/usr/bin/env python3
"""The agent server under slow local clients, in the real program on a desktop of its own: 64 clients
each send a request head one byte a second and connect again at once when they are cut off, while a
prompt client posts a hook event once a second; prints how many of the posts were answered (200)
and how often the slow ones were cut off. With --server overlay the same load goes to the overlay
server (32 slow clients, its places) and the prompt client asks for /obs/spec. With --trickle body
the slow clients send a whole head declaring a 4096-byte JSON body at once, then the body a byte a
second; with --trickle large-body a head declaring 100,000 bytes and the first 16 KiB of them at
once, then the rest a byte a second.

Usage: bench/slow_clients.py <build-dir> [--seconds 60] [--slow 64] [--server agent|overlay]
                             [--trickle head|body|large-body]"""
import argparse
import os
import select
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import driver as d  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setblocking(False)
    return s


def slow_load(port, count, done, cuts, opening=b"", byte=b"G"):
    """count connections sending `opening` at once, then trickling `byte` once a second, each
    reconnecting when cut off."""
    def open_one():
        s = connect(port)
        if opening:
            s.setblocking(True)
            s.sendall(opening)
            s.setblocking(False)
        return s
    socks = [open_one() for _ in range(count)]
    next_drip = time.monotonic()
    while not done.is_set():
        drip = time.monotonic() >= next_drip
        if drip:
            next_drip += 1.0
        readable, _, _ = select.select(socks, [], [], 0.02)
        for i, s in enumerate(socks):
            cut = False
            if s in readable:
                try:
                    cut = not s.recv(4096)
                except OSError:
                    cut = True
            if not cut and drip:
                try:
                    s.send(byte)
                except OSError:
                    cut = True
            if cut:
                s.close()
                cuts[0] += 1
                socks[i] = open_one()
    for s in socks:
        s.close()


def ask(port, request):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(request)
            s.shutdown(socket.SHUT_WR)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        return got.split(b"\r\n", 1)[0]
    except OSError:
        return b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--slow", type=int, default=0, help="slow clients (default: the server's places)")
    ap.add_argument("--server", choices=("agent", "overlay"), default="agent")
    ap.add_argument("--trickle", choices=("head", "body", "large-body"), default="head",
                    help="what the slow clients trickle: their heads, a body after a whole head, or the rest of a "
                         "large body after its first 16 KiB")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    port = free_port()
    # The four keys every record must carry, then the server's.
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False}
    if args.server == "agent":
        settings.update(mcpEnabled=True, mcpPort=port)
        slow = args.slow or 64
        body = b'{"hook_event_name":"Stop"}'
        request = (f"POST /hook?source=Bench HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    else:
        settings.update(obsEnabled=True, obsPort=port)
        slow = args.slow or 32
        request = f"GET /obs HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    desktop = d.Desktop()
    desktop.start()
    try:
        with d.Program(build, "slow-clients", settings=settings) as run:
            if not run.probe.wait_for("reply e2e-listening ", 40.0):
                sys.exit("the program did not start")
            if not d.run_until(lambda: ask(port, request).startswith(b"HTTP/1.1 200"), 20.0, 0.2):
                sys.exit(f"the {args.server} server did not answer on {port}")
            load = os.getloadavg()
            done, cuts = threading.Event(), [0]
            opening, byte = b"", b"G"
            if args.trickle != "head":
                method = "POST /hook" if args.server == "agent" else "POST /obs"
                large = args.trickle == "large-body"
                opening = (f"{method} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                           f"Content-Length: {100000 if large else 4096}\r\n\r\n").encode()
                opening += b" " * 16384 if large else b"{"
                byte = b" "
            loader = threading.Thread(target=slow_load, args=(port, slow, done, cuts, opening, byte))
            loader.start()
            time.sleep(1.0)
            answered = 0
            for i in range(args.seconds):
                at = time.monotonic()
                answered += ask(port, request).startswith(b"HTTP/1.1 200")
                time.sleep(max(0.0, at + 1.0 - time.monotonic()))
            done.set()
            loader.join()
            print(f"{args.server} server, {slow} slow reconnecting clients trickling their {args.trickle}: {answered} of {args.seconds} prompt "
                  f"requests answered; the slow ones were cut off {cuts[0]} times; load {load[0]:.1f}")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
