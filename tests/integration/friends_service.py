#!/usr/bin/env python3
"""A friends service on loopback for the friends client's tests: sign-up, the token refresh, the
pet_social RPC (profile: initialName, name, breed, dnd and mood; home, invite, redeem, next_interaction;
anything else echoes its payload),
the long poll pet_social_wait (held up to its timeoutMs, or "hold_ms" when set, until an
interaction is queued) and the account's deletion, with bearer tokens checked. POST /control
scripts faults: {"unauthorized": n} answers the next n RPCs with 401, {"next": {"status": code,
"body": text}} answers the next RPC so, {"wait_next": [{"status", "body"}, ...]} the next long
polls, {"wait_missing": true} answers every long poll 404, {"contacts": [...]} replaces the home's contacts; {"push": interaction} queues an
interaction for the next long poll or next_interaction; {"requests": [...]} sets the home's friend
requests; {"inviter": {"id", "name"}} names who made the invites (preview). The friends' rooms keep
their messages: history {petId} lists them, send adds one (its clientId dropped when seen before),
read remembers how far; travel_postcards {limit} lists the rooms' postcards and gifts, newest first; redeem makes the inviter a friend, accept makes the requester one, request
and reject are remembered. GET /log lists the requests seen (path, Authorization header, body),
GET /tunnels counts the proxy's CONNECT requests. {"hold": {"path", "ms"}} answers the next
request to that path ms late (worked out when it came; the service serves others meanwhile).
Every access token issued stays good until the account is deleted.

With --tls (and --dir for its files) the same service is also served over TLS, under a
certificate for 127.0.0.1, localhost and friends.test from a throwaway authority made with
openssl, beside a CONNECT proxy and a dead port: the proxy reaches the TLS service as
friends.test (a name only it can resolve) and as localhost at the dead port (the proxy's side of
the network has the service where the machine has none); every other tunnel is refused.

Prints one JSON line {"http": port} ({"http", "https", "proxy", "dead", "ca"} with --tls) and serves
until stdin closes.
"""
import argparse
import http.server
import json
import os
import secrets
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_server  # noqa: E402

STATE = {"access": None, "refresh": None, "profile": {"id": "pet-1", "name": "", "breed": "ragdoll", "mood": "",
                                                      "dnd": False},
         "unauthorized": 0, "next": None, "log": [], "redeemed": [], "queue": [], "wait_next": [],
         "wait_missing": False, "hold_ms": None, "requests": [], "rooms": {}, "read": {}, "client_ids": set(),
         "inviter": {"id": "pet-9", "name": "Inviter"}, "sent_requests": [], "valid": set(), "hold": None}
DEFAULT_CONTACTS = [{"id": "f1", "name": "<b>Mochi</b>", "friend": True, "unread": 2}]


def contacts():
    if STATE.get("contacts") is None:
        STATE["contacts"] = [dict(c) for c in DEFAULT_CONTACTS]
    return STATE["contacts"]


def befriend(peer_id, name):
    rows = contacts()
    if not any(c.get("id") == peer_id for c in rows):
        rows.append({"id": peer_id, "name": name, "friend": True, "unread": 0, "breed": "calico", "mood": "🐟 刚加上"})
LOCK = threading.Condition()


def issue():
    STATE["access"] = "eyJhbGciOi." + secrets.token_hex(8) + "-x_y"
    STATE["refresh"] = "r-" + secrets.token_hex(8)
    STATE["valid"].add(STATE["access"])  # an earlier access token stays good until the account goes
    return {"access_token": STATE["access"], "refresh_token": STATE["refresh"], "expires_in": 3600}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, value):
        data = value if isinstance(value, bytes) else json.dumps(value).encode()
        held = getattr(self, "held_ms", 0)
        if held:  # called with LOCK held: other requests are served meanwhile
            self.held_ms = 0
            deadline = time.time() + held / 1000.0
            while deadline - time.time() > 0:
                LOCK.wait(deadline - time.time())
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up a held long poll

    def do_GET(self):
        if self.path == "/tunnels":  # CONNECT tunnels the proxy opened (or refused)
            with tls_server.HITS_LOCK:
                return self.reply(200, tls_server.HITS.get("proxy-tunnel", 0))
        with LOCK:
            self.reply(200, STATE["log"])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"null")
        except ValueError:
            body = None
        auth = self.headers.get("Authorization")
        with LOCK:
            if self.path == "/control":
                if "push" in body:
                    STATE["queue"].append(body.pop("push"))
                    LOCK.notify_all()
                STATE.update(body)
                return self.reply(200, {})
            STATE["log"].append({"path": self.path, "authorization": auth, "body": body,
                                 "agent": self.headers.get("User-Agent")})
            if STATE["hold"] and STATE["hold"].get("path") == self.path:
                self.held_ms = STATE["hold"].get("ms", 0)
                STATE["hold"] = None
            bearer = bool(auth) and auth.startswith("Bearer ") and auth[7:] in STATE["valid"]
            if self.path == "/auth/v1/signup":
                return self.reply(200, issue())
            if self.path == "/auth/v1/token?grant_type=refresh_token":
                if STATE["refresh"] and body == {"refresh_token": STATE["refresh"]}:
                    return self.reply(200, issue())
                return self.reply(400, {"message": "invalid refresh token"})
            if self.path == "/account/delete":
                if not bearer:
                    return self.reply(401, {"message": "authentication required"})
                STATE["access"] = STATE["refresh"] = None
                STATE["valid"].clear()
                return self.reply(200, {"deleted": True})
            if self.path not in ("/rest/v1/rpc/pet_social", "/rest/v1/rpc/pet_social_wait"):
                return self.reply(404, {"message": "not found"})
            if STATE["unauthorized"] > 0:
                STATE["unauthorized"] -= 1
                return self.reply(401, {"message": "jwt expired"})
            if not bearer:
                return self.reply(401, {"message": "authentication required"})
            if self.path == "/rest/v1/rpc/pet_social_wait":
                return self.long_poll(body)
            if STATE["next"]:
                scripted, STATE["next"] = STATE["next"], None
                return self.reply(scripted["status"], scripted["body"].encode())
            op, payload = body.get("operation"), body.get("payload")
            profile = STATE["profile"]
            if op == "profile":
                if "initialName" in payload:
                    profile["name"] = payload["initialName"]
                for key in ("breed", "name", "dnd", "mood"):
                    if key in payload:
                        profile[key] = payload[key]
                return self.reply(200, profile)
            if op == "home":
                return self.reply(200, {"profile": profile, "contacts": contacts(), "requests": STATE["requests"]})
            peer = payload.get("petId") if isinstance(payload, dict) else None
            if op == "history" and peer:
                return self.reply(200, {"messages": STATE["rooms"].get(peer, [])})
            if op == "send" and peer:
                room = STATE["rooms"].setdefault(peer, [])
                if payload.get("clientId") not in STATE["client_ids"]:
                    STATE["client_ids"].add(payload.get("clientId"))
                    room.append({"id": "m%d" % (sum(len(r) for r in STATE["rooms"].values()) + 1),
                                 "senderId": profile["id"], "kind": payload.get("kind") or "text",
                                 "body": payload.get("body") or "", "createdAt": int(time.time() * 1000)})
                return self.reply(200, {"ok": True})
            if op == "travel_postcards":
                cards = [dict(m, recipientId=room_id if m.get("senderId") == profile["id"] else profile["id"])
                         for room_id, room in STATE["rooms"].items() for m in room
                         if m.get("kind") in ("travel_postcard", "travel_reply")]
                cards.sort(key=lambda m: m.get("createdAt") or 0, reverse=True)
                return self.reply(200, {"postcards": cards[:int(payload.get("limit") or 30)]})
            if op == "read" and peer:
                STATE["read"][peer] = payload.get("through")
                for c in contacts():
                    if c.get("id") == peer:
                        c["unread"] = 0
                return self.reply(200, {"ok": True})
            if op == "preview":
                return self.reply(200, {"inviterId": STATE["inviter"]["id"], "inviterName": STATE["inviter"]["name"]})
            if op == "request" and peer:
                STATE["sent_requests"].append(peer)
                return self.reply(200, {"ok": True})
            if op in ("accept", "reject") and peer:
                asked = next((r for r in STATE["requests"] if r.get("id") == peer), None)
                STATE["requests"] = [r for r in STATE["requests"] if r.get("id") != peer]
                if op == "accept" and asked:
                    befriend(peer, asked.get("name") or peer)
                return self.reply(200, {"ok": True})
            if op == "invite":
                return self.reply(200, {"token": "c" * 64})
            if op == "next_interaction":
                return self.reply(200, STATE["queue"].pop(0) if STATE["queue"] else None)
            if op == "redeem":
                STATE["redeemed"].append(payload.get("token"))
                befriend(STATE["inviter"]["id"], STATE["inviter"]["name"])
                return self.reply(200, {"ok": True})
            return self.reply(200, {"echo": payload})

    def long_poll(self, body):
        """Called with LOCK held; the wait releases it."""
        if STATE["wait_missing"]:
            return self.reply(404, {"message": "not found"})
        if STATE["wait_next"]:
            scripted = STATE["wait_next"].pop(0)
            return self.reply(scripted["status"], scripted["body"].encode())
        held = (body or {}).get("timeoutMs", 0)
        if STATE["hold_ms"] is not None:
            held = min(held, STATE["hold_ms"])
        LOCK.wait_for(lambda: STATE["queue"], timeout=held / 1000.0)
        return self.reply(200, STATE["queue"].pop(0) if STATE["queue"] else None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir")
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {"http": server.server_address[1]}
    if args.tls:
        authority = tls_server.make_authority(args.dir, "friends")
        leaf = tls_server.make_leaf(args.dir, "friends-service", authority, dns=["localhost", "friends.test"],
                                    ips=["127.0.0.1"])
        ports["https"] = tls_server.serve(Handler, leaf).server_address[1]
        dead = socket.socket()  # bound, never listening, kept until exit
        dead.bind(("127.0.0.1", 0))
        ports["dead"] = dead.getsockname()[1]

        class Proxy(tls_server.ConnectProxy):
            def upstream_port(self, host, port):
                if host == "friends.test" or (host == "localhost" and port == ports["dead"]):
                    return ports["https"]
                return None
        ports["proxy"] = tls_server.serve(Proxy).server_address[1]
        ports["ca"] = authority[0]
    print(json.dumps(ports), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
