#!/usr/bin/env python3
"""A loopback stand-in for the update service's hot-update paths, for the hot-update tests.

Serves the files of --root over HTTPS under a throwaway authority (its certificate is what
TOVUNA_CA_FILE points at): GET /<path> answers the file root/<path>, 404 when there is none.
Also serves the same files under an authority nobody trusts ("foreign") and under a trusted
certificate for another host name ("misnamed"). GET /hits answers the requests seen per path as
JSON. Prints one JSON line with the ports and the authority's file, then serves until stdin closes.
"""
import argparse
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_server import make_authority, make_leaf, serve  # noqa: E402

HITS = {}
LOCK = threading.Lock()
ROOT = "."


class Files(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/hits":
            with LOCK:
                body = json.dumps(HITS).encode()
            return self.answer(200, body)
        with LOCK:
            HITS[path] = HITS.get(path, 0) + 1
        file = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(os.path.abspath(ROOT)) or not os.path.isfile(file):
            return self.answer(404, b"not found")
        with open(file, "rb") as f:
            self.answer(200, f.read())

    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    global ROOT
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True, help="where the certificates go")
    ap.add_argument("--root", required=True, help="the files served")
    args = ap.parse_args()
    ROOT = os.path.abspath(args.root)
    os.makedirs(args.dir, exist_ok=True)
    trusted = make_authority(args.dir, "trusted")
    stranger = make_authority(args.dir, "stranger")
    good = make_leaf(args.dir, "loopback", trusted, dns=["localhost"], ips=["127.0.0.1"])
    foreign = make_leaf(args.dir, "foreign", stranger, dns=["localhost"], ips=["127.0.0.1"])
    misnamed = make_leaf(args.dir, "misnamed", trusted, dns=["elsewhere.invalid"])
    servers = {"https": serve(Files, good), "foreign": serve(Files, foreign), "misnamed": serve(Files, misnamed)}
    ports = {name: s.server_address[1] for name, s in servers.items()}
    ports["ca"] = trusted[0]
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
