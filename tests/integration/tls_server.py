#!/usr/bin/env python3
"""Real loopback servers for the outgoing HTTP client's tests.

Makes a throwaway certificate authority with openssl (its certificate is what TOVUNA_CA_FILE
points at), then serves:
  https    a server certified by that authority for 127.0.0.1 and localhost
  foreign  the same routes under a certificate from an authority nobody trusts
  misnamed the same routes under a trusted certificate for another host name
  http     the same routes in plain HTTP
  proxy    a CONNECT proxy that counts its tunnels
and prints one JSON line with the ports and the authority's file, then serves until stdin closes.

Routes (any server): /bytes?n=N, /status?code=C, /redirect?to=URL[&code=302],
/trickle?n=N&chunk=C&delay=MS, /stall-head?ms=MS, /echo (method, headers and body as JSON),
/hits (requests seen per path and proxy tunnels, as JSON).

Also used as a module: make_authority() and serve_https() are shared with the release server.
"""
import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HITS = {}
HITS_LOCK = threading.Lock()


def count(key):
    with HITS_LOCK:
        HITS[key] = HITS.get(key, 0) + 1


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name):
    """A self-signed authority: (certificate file, key file)."""
    key = os.path.join(folder, name + "-ca.key")
    cert = os.path.join(folder, name + "-ca.pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name + " test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    return cert, key


def make_leaf(folder, name, authority, dns=(), ips=()):
    """A server certificate signed by `authority` for the given names: (certificate, key)."""
    ca_cert, ca_key = authority
    key = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    cert = os.path.join(folder, name + ".pem")
    ext = os.path.join(folder, name + ".ext")
    alt = ",".join([f"DNS:{d}" for d in dns] + [f"IP:{i}" for i in ips])
    with open(ext, "w") as f:
        f.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
            "-out", csr, "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)
    return cert, key


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # an ssl.SSLContext: the handshake runs on the connection's own thread

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request.settimeout(10)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-reply is part of the tests


def serve(handler, cert_pair=None):
    server = ThreadingServer(("127.0.0.1", 0), handler)
    if cert_pair:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(*cert_pair)
        server.tls = ctx
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Routes(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        count(url.path)
        if url.path == "/bytes":
            self.send_body(200, b"x" * int(q.get("n", "0")))
        elif url.path == "/status":
            code = int(q.get("code", "404"))
            self.send_body(code, b"" if code in (204, 304) else q.get("body", "status body").encode())
        elif url.path == "/redirect":
            self.send_body(int(q.get("code", "302")), b"", extra=[("Location", q["to"])])
        elif url.path == "/trickle":
            n, chunk, delay = int(q.get("n", "0")), int(q.get("chunk", "1024")), int(q.get("delay", "0"))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            try:
                while sent < n:
                    part = min(chunk, n - sent)
                    self.wfile.write(b"y" * part)
                    self.wfile.flush()
                    sent += part
                    time.sleep(delay / 1000)
            except OSError:
                pass
        elif url.path == "/stall-head":
            time.sleep(int(q.get("ms", "5000")) / 1000)
            self.send_body(200, b"late")
        elif url.path == "/echo":
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            reply = {"method": self.command, "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
            self.send_body(200, json.dumps(reply).encode(), "application/json")
        elif url.path == "/hits":
            with HITS_LOCK:
                self.send_body(200, json.dumps(HITS).encode(), "application/json")
        else:
            self.send_body(404, b"no such route")


class ConnectProxy(http.server.BaseHTTPRequestHandler):
    """CONNECT only: opens the tunnel to a loopback port and copies bytes both ways."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def upstream_port(self, host, port):
        """The loopback port a tunnel to host:port reaches, or None (refused)."""
        return port if host in ("127.0.0.1", "localhost") else None

    def do_CONNECT(self):
        count("proxy-tunnel")
        host, _, port = self.path.rpartition(":")
        target = self.upstream_port(host, int(port)) if port.isdigit() else None
        if target is None:
            self.send_error(403)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", target), timeout=5)
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        client = self.connection
        sockets = [client, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 30)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    trusted = make_authority(args.dir, "trusted")
    stranger = make_authority(args.dir, "stranger")
    good = make_leaf(args.dir, "loopback", trusted, dns=["localhost"], ips=["127.0.0.1"])
    foreign = make_leaf(args.dir, "foreign", stranger, dns=["localhost"], ips=["127.0.0.1"])
    misnamed = make_leaf(args.dir, "misnamed", trusted, dns=["elsewhere.invalid"])
    servers = {
        "https": serve(Routes, good),
        "foreign": serve(Routes, foreign),
        "misnamed": serve(Routes, misnamed),
        "http": serve(Routes),
        "proxy": serve(ConnectProxy),
    }
    ports = {name: s.server_address[1] for name, s in servers.items()}
    # A port nothing listens on: bound, never listening, kept until exit.
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    ports["dead"] = dead.getsockname()[1]
    ports["ca"] = trusted[0]
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
