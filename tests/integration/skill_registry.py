#!/usr/bin/env python3
"""Two loopback HTTPS skill sources for the skills tests (and the end-to-end cases).

Makes a throwaway authority (tls_server.make_authority; TOVUNA_CA_FILE points at it) and serves
the files below --dir/a and --dir/b from two HTTPS servers, plus a third server under an
authority nobody trusts that serves --dir/a too. The test writes registry.json and the packages
into those folders while the servers run. Every request path is counted per server: GET /hits
on any server answers the counts as JSON, GET /agents the user agents seen. Prints one JSON line {"a": port, "b": port,
"stranger": port, "ca": file} and serves until stdin closes.
"""
import argparse
import http.server
import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_server  # noqa: E402

HITS = {}
AGENTS = set()
LOCK = threading.Lock()


def files_handler(name, root):
    class Files(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, body, kind="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/hits":
                with LOCK:
                    self.send(200, json.dumps(HITS).encode(), "application/json")
                return
            if path == "/agents":
                with LOCK:
                    self.send(200, json.dumps(sorted(AGENTS)).encode(), "application/json")
                return
            with LOCK:
                HITS[f"{name}{path}"] = HITS.get(f"{name}{path}", 0) + 1
                AGENTS.add(self.headers.get("User-Agent", ""))
            local = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not local.startswith(os.path.abspath(root) + os.sep) or not os.path.isfile(local):
                self.send(404, b"no such file")
                return
            with open(local, "rb") as f:
                self.send(200, f.read(), "application/json")

    return Files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    folder = os.path.abspath(args.dir)
    for sub in ("a", "b"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    trusted = tls_server.make_authority(folder, "trusted")
    stranger = tls_server.make_authority(folder, "stranger")
    good = tls_server.make_leaf(folder, "loopback", trusted, dns=["localhost"], ips=["127.0.0.1"])
    foreign = tls_server.make_leaf(folder, "foreign", stranger, dns=["localhost"], ips=["127.0.0.1"])
    servers = {
        "a": tls_server.serve(files_handler("a", os.path.join(folder, "a")), good),
        "b": tls_server.serve(files_handler("b", os.path.join(folder, "b")), good),
        "stranger": tls_server.serve(files_handler("stranger", os.path.join(folder, "a")), foreign),
    }
    ports = {name: s.server_address[1] for name, s in servers.items()}
    ports["ca"] = trusted[0]
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
