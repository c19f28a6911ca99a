"""Loopback HTTPS file sources for the tests of what the program downloads (interface updates,
plugins, skills): folders served over HTTPS under throwaway authorities, every request counted.

files_handler(root, name="") serves the files below `root`; GET /hits answers the counts (keyed
"<name><path>") as JSON and GET /agents the user agents seen, on any server. certificates(folder)
makes a trusted authority (its certificate is what TOVUNA_CA_FILE points at) and one nobody
trusts, with leaves for 127.0.0.1 and localhost under each and a trusted leaf for another host
name. announce(servers, ca) prints the one JSON line of ports (and "ca") the tests read, then
serves until standard input closes.
"""
import http.server
import json
import os
import sys
import threading
import urllib.parse

from tls_server import make_authority, make_leaf, serve  # noqa: F401  (serve: for the scripts)

HITS = {}
AGENTS = set()
LOCK = threading.Lock()


def files_handler(root, name=""):
    root = os.path.abspath(root)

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
            if path in ("/hits", "/agents"):
                with LOCK:
                    body = json.dumps(HITS if path == "/hits" else sorted(AGENTS)).encode()
                self.send(200, body, "application/json")
                return
            with LOCK:
                HITS[name + path] = HITS.get(name + path, 0) + 1
                AGENTS.add(self.headers.get("User-Agent", ""))
            local = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not local.startswith(root + os.sep) or not os.path.isfile(local):
                self.send(404, b"no such file")
                return
            with open(local, "rb") as f:
                self.send(200, f.read(), "application/json" if local.endswith(".json") else "application/octet-stream")

    return Files


def certificates(folder):
    """{"ca": trusted authority's certificate file, "good", "foreign", "misnamed": leaf pairs}."""
    os.makedirs(folder, exist_ok=True)
    trusted = make_authority(folder, "trusted")
    stranger = make_authority(folder, "stranger")
    return {"ca": trusted[0],
            "good": make_leaf(folder, "loopback", trusted, dns=["localhost"], ips=["127.0.0.1"]),
            "foreign": make_leaf(folder, "foreign", stranger, dns=["localhost"], ips=["127.0.0.1"]),
            "misnamed": make_leaf(folder, "misnamed", trusted, dns=["elsewhere.invalid"])}


def announce(servers, ca):
    ports = {name: s.server_address[1] for name, s in servers.items()}
    ports["ca"] = ca
    print(json.dumps(ports), flush=True)
    sys.stdin.read()
