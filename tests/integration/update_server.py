#!/usr/bin/env python3
"""A release server for the updater's tests, speaking what the program expects of its release
hosts: "/releases/latest.json" on the official and mirror hosts, "/tovuna/releases/latest.json" on
the backup host, release files below them, and any document path for the repository's source.

Every host is its own HTTPS server on a loopback port, certified for 127.0.0.1 by a throwaway
authority (its file is what TOVUNA_CA_FILE names); "foreign" serves the official files under an
authority nobody trusts. Each serves the folder <dir>/<host>/ as it stands, so a test writes the
release document, the signed metadata and the packages there. The file <dir>/<host>.mode switches
the host's behaviour for every request until it changes:
  ok (or no file)  the files
  html             an HTML page with status 200
  404              status 404
  trickle          the files at about 2 KiB every 100 ms
  stall            the reply head, then nothing
  truncate         half of each file, then the connection closes
Each request is appended to <dir>/requests.log as one JSON line {host, path, firstRun}.

Prints one JSON line with the ports ({"official": p, ...}, "ca": file, "dead": port), then serves
until its standard input closes.
"""
import argparse
import http.server
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_server  # noqa: E402

HOSTS = ("official", "mirror", "backup", "foreign")
LOG_LOCK = threading.Lock()


def handler_for(root, name, base):
    class Files(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def mode(self):
            try:
                with open(os.path.join(base, name + ".mode")) as f:
                    return f.read().strip() or "ok"
            except OSError:
                return "ok"

        def reply(self, status, body, content_type="application/octet-stream", length=None):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body) if length is None else length))
            self.end_headers()

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            with LOG_LOCK, open(os.path.join(base, "requests.log"), "a") as log:
                log.write(json.dumps({"host": name, "path": self.path,
                                      "firstRun": self.headers.get("X-Pimbrel-First-Run")}) + "\n")
            mode = self.mode()
            if mode == "html":
                page = b"<html><body>maintenance</body></html>"
                self.reply(200, page, "text/html")
                self.wfile.write(page)
                return
            if mode == "404":
                self.reply(404, b"")
                return
            file = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not file.startswith(root + os.sep) or not os.path.isfile(file):
                self.reply(404, b"")
                return
            with open(file, "rb") as f:
                body = f.read()
            if mode == "stall":
                self.reply(200, body)
                self.wfile.flush()
                time.sleep(60)
                return
            if mode == "truncate":
                self.reply(200, body)
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.reply(200, body)
            if mode == "trickle":
                try:
                    for at in range(0, len(body), 2048):
                        self.wfile.write(body[at:at + 2048])
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass
                return
            self.wfile.write(body)

    return Files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    base = os.path.abspath(args.dir)
    certs = os.path.join(base, "certs")
    os.makedirs(certs, exist_ok=True)
    trusted = tls_server.make_authority(certs, "trusted")
    stranger = tls_server.make_authority(certs, "stranger")
    good = tls_server.make_leaf(certs, "loopback", trusted, dns=["localhost"], ips=["127.0.0.1"])
    foreign = tls_server.make_leaf(certs, "foreign", stranger, dns=["localhost"], ips=["127.0.0.1"])
    ports = {}
    for name in HOSTS:
        root = os.path.join(base, "official" if name == "foreign" else name)
        os.makedirs(root, exist_ok=True)
        server = tls_server.serve(handler_for(root, name, base), foreign if name == "foreign" else good)
        ports[name] = server.server_address[1]
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    ports["dead"] = dead.getsockname()[1]
    ports["ca"] = trusted[0]
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
