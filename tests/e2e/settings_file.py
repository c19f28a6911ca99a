#!/usr/bin/env python3
"""settings.json edited from outside while the real pet runs: a readable change reaches the
window, a truncated write leaves the pet as it was (with a copy kept aside and one log line),
and an editor that empties the file before writing it again gets its second step applied. Then
the cat drawn only in 3D, asked for in 2D by the settings page, the file and an agent (a real
`pimbrel --mcp` process). And the start reads a saved settings.json once.

Usage: settings_file.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import ctypes
import json
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

results = d.results
case = d.case


def invoke(probe, name, cmd, args):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args})
    line = probe.wait_for(f"reply e2e-{name} ")
    return json.loads(line.split(" ", 2)[2]) if line else None


def settled(wid):
    def still():
        a = d.geometry(wid)
        time.sleep(0.3)
        return a if a == d.geometry(wid) else None
    return d.run_until(still, 5.0) or d.geometry(wid)


def drive(run):
    proc, probe = run.proc, run.probe
    path = os.path.join(run.profile, "settings.json")
    wid = d.find_window(proc.pid)
    case("settings_pet_window_maps", wid is not None)
    if not wid or not probe.wait_for("loaded ", 20.0) or not probe.wait_for("reply e2e-listening "):
        case("settings_pet_page_listens", False)
        return
    record = invoke(probe, "start", "get_settings", {})
    if not isinstance(record, dict) or "scale" not in record:
        case("settings_are_readable", False, str(record))
        return
    small = settled(wid)

    # A readable outside change: the cat grows.
    bigger = dict(record, scale=0.64)
    text = json.dumps(bigger, indent=2, ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    grown = d.run_until(lambda: (lambda g: g if g["w"] >= 420 * 0.6 and g["h"] >= 440 * 0.6 else None)(d.geometry(wid)), 8.0)
    big = settled(wid)
    now = invoke(probe, "after-edit", "get_settings", {})
    case("outside_edit_reaches_the_window", bool(grown) and (now or {}).get("scale") == 0.64,
         f"{small} -> {d.geometry(wid)}, scale {(now or {}).get('scale')}")

    # The same record cut in half: nothing changes, a copy is kept, one line says so.
    half = text[: len(text) // 2]
    with open(path, "w", encoding="utf-8") as f:
        f.write(half)
    time.sleep(2.5)
    kept = settled(wid)
    now = invoke(probe, "after-truncate", "get_settings", {})
    case("truncated_write_keeps_the_pet_as_it_was",
         (now or {}).get("scale") == 0.64 and kept["w"] == big["w"] and kept["h"] == big["h"] and proc.poll() is None,
         f"scale {(now or {}).get('scale')}, window {big} -> {kept}")
    asides = [n for n in os.listdir(run.profile) if n.startswith("settings.json.corrupt-")]
    copies = [open(os.path.join(run.profile, n), encoding="utf-8").read() for n in asides]
    with open(path, encoding="utf-8") as f:
        left = f.read()
    case("truncated_write_is_kept_aside_once", copies == [half] and left == half, f"aside {asides}, file {left[:40]!r}")
    with open(run.log_path, errors="replace") as f:
        said = [l for l in f if "[pimbrel] settings: unreadable change of settings.json kept as" in l]
    case("truncated_write_is_reported_at_once", len(said) == 1 and asides and asides[0] in said[0], str(said))

    # An editor that empties the file, then writes it: the second step is the change.
    back = dict(record, scale=0.44)
    with open(path, "w", encoding="utf-8") as f:
        f.flush()
        os.fsync(f.fileno())
        time.sleep(0.6)
        f.write(json.dumps(back, indent=2))
    shrunk = d.run_until(lambda: (lambda g: g if g["w"] < big["w"] and g["h"] < big["h"] else None)(d.geometry(wid)), 8.0)
    now = invoke(probe, "after-two-steps", "get_settings", {})
    case("two_step_write_applies_its_second_step", bool(shrunk) and (now or {}).get("scale") == 0.44,
         f"window {d.geometry(wid)}, scale {(now or {}).get('scale')}")
    drive_builtin_cats(run, wid, now or back)
    drive_three_d_only_cat(run, path, now or back)
    case("settings_program_still_running", proc.poll() is None, f"exited with {proc.poll()}")


def fur_pixels(shot, g, colour, tolerance=40):
    """How many pixels of the window's area are near `colour`."""
    txt = d.out("convert", shot, "-crop", f"{g['w']}x{g['h']}+{g['x']}+{g['y']}", "+repage", "-depth", "8", "txt:-")
    n = 0
    for m in re.finditer(r"\((\d+),(\d+),(\d+)", txt):
        if all(abs(int(v) - c) <= tolerance for v, c in zip(m.groups(), colour)):
            n += 1
    return n


def drive_builtin_cats(run, wid, record):
    """The eight built-in cats come from the program's own table; one of them is drawn."""
    probe = run.probe
    cats = invoke(probe, "builtin-cats", "get_cats", {})
    cats = cats if isinstance(cats, list) else []
    ids = [c.get("id") for c in cats]
    want = ["black", "ragdoll", "orange-tabby", "calico", "tuxedo", "siamese", "pelunar", "rarov"]
    ragdoll = next((c for c in cats if c.get("id") == "ragdoll"), {})
    case("builtin_cats_listed", ids[:8] == want and all(c.get("builtin") is True for c in cats[:8])
         and ragdoll.get("name") == "布偶猫" and ragdoll.get("headWidth") == 1.01 and ragdoll.get("tailStyle") == "plume",
         str(ids))
    # The orange tabby, drawn: its fur colour fills part of the window.
    shot = os.path.join(run.work, "orange-tabby.png")
    invoke(probe, "orange", "update_settings", {"patch": dict(record, catBreed="orange-tabby", renderMode="2d")})

    def drawn():
        if subprocess.run(["import", "-window", "root", shot], timeout=20).returncode != 0:
            return None
        g = d.geometry(wid)
        n = fur_pixels(shot, g, (0xf2, 0xa4, 0x52))
        return n if n > 200 else None
    found = d.run_until(drawn, 8.0, 0.3)
    case("builtin_orange_tabby_is_drawn_in_its_fur", bool(found), f"{found} fur pixels, shot {shot}")


def mcp_call(run, name, arguments):
    """One tool call through a real `pimbrel --mcp` process on the program's profile."""
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "e2e", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": name, "arguments": arguments}},
    ]
    exe = os.path.join(os.path.abspath(sys.argv[1]), "bin", "pimbrel")
    done = subprocess.run([exe, "--mcp"], input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True,
                          text=True, timeout=20, env=dict(os.environ, TOVUNA_PROFILE_DIR=run.profile))
    for line in done.stdout.splitlines():
        reply = json.loads(line)
        if reply.get("id") == 2:
            result = reply.get("result", {})
            return result.get("isError", True), result.get("content", [{}])[0].get("text", "")
    return True, done.stdout + done.stderr


def drive_three_d_only_cat(run, path, record):
    """"rarov" is drawn only in 3D; asked for in 2D, each road into the program settles it its way."""
    probe = run.probe
    asked = [0]

    def running(name):
        # A fresh id per ask: the probe's log keeps every reply, and the first one of an id wins.
        asked[0] += 1
        return invoke(probe, f"{name}-{asked[0]}", "get_settings", {}) or {}

    def pair(s):
        return (s.get("catBreed"), s.get("renderMode"))

    # The settings page sends rarov with 2D: the cat gives way to black.
    page = invoke(probe, "rarov-page", "update_settings", {"patch": dict(record, catBreed="rarov", renderMode="2d")})
    case("page_update_of_rarov_in_2d_gives_black", isinstance(page, dict) and pair(page) == ("black", "2d")
         and pair(running("after-page")) == ("black", "2d"), str(page)[:200])

    # The file names rarov with 2D: the running pet starts on the default cat.
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(dict(record, catBreed="rarov", renderMode="2d", mcpEnabled=True), indent=2))
    loaded = d.run_until(lambda: (lambda s: s if pair(s) == ("ragdoll", "2d") else None)(running("after-file")), 8.0)
    case("file_with_rarov_in_2d_loads_ragdoll", bool(loaded), str(pair(running("after-file-check"))))

    # An agent names only the cat: it gets the cat, and the render mode follows into 3D; the
    # running pet reloads the agent process's write.
    err, text = mcp_call(run, "update_settings", {"catBreed": "Rarov"})
    agent = {} if err else json.loads(text)
    followed = d.run_until(lambda: (lambda s: s if pair(s) == ("rarov", "3d") else None)(running("after-agent")), 8.0)
    case("agent_naming_rarov_in_2d_gets_3d", not err and pair(agent) == ("rarov", "3d") and bool(followed),
         f"{text[:160]} / running {pair(running('after-agent-check'))}")
    # ... and one that names 2D gets it, with black.
    err, text = mcp_call(run, "update_settings", {"renderMode": "2d"})
    agent = {} if err else json.loads(text)
    flat = d.run_until(lambda: (lambda s: s if pair(s) == ("black", "2d") else None)(running("after-agent-2d")), 8.0)
    case("agent_naming_2d_with_rarov_gets_black", not err and pair(agent) == ("black", "2d") and bool(flat),
         f"{text[:160]} / running {pair(running('after-agent-2d-check'))}")


class OpenCounter:
    """Counts the opens of the profile's settings.json (inotify), from before the program starts."""
    IN_OPEN, IN_CLOSE = 0x20, 0x08 | 0x10

    def __init__(self):
        self.fd = -1
        self.count = 0

    def watch(self, work):
        # Called by the driver once the profile holds the file, before the program starts.
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        path = os.path.join(work, "profile", "settings.json").encode()
        # The closes too: two unread events alike are merged into one, so two opens in a row with
        # nothing between them would count once.
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path, self.IN_OPEN | self.IN_CLOSE) < 0:
            raise OSError(ctypes.get_errno(), "inotify on settings.json")
        return {}

    def opens(self):
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return self.count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                self.count += bool(mask & self.IN_OPEN)
                at += 16 + length


def start_reads_settings_once(build):
    saved = {"x": 300, "y": 200, "scale": 0.5, "catBreed": "black", "alwaysOnTop": True, "clickThroughLocked": False,
             "showKeyBubbles": True, "soundEnabled": True}
    counter = OpenCounter()
    with d.Program(build, "settings-read-once", settings=saved, extra_env=counter.watch, into=results) as run:
        up = d.run_until(lambda: "[pimbrel] start: the pet is up" in open(run.log_path, errors="replace").read(), 20.0)
        loaded = up and run.probe.wait_for("loaded ", 20.0)
        case("settings_start_reads_the_file_once", bool(loaded) and counter.opens() == 1,
             f"pet up {bool(up)}, page loaded {bool(loaded)}, settings.json opened {counter.opens()} times")
    os.close(counter.fd)


def main():
    build = os.path.abspath(sys.argv[1])
    start_reads_settings_once(build)
    with d.Program(build, "settings", into=results) as run:
        drive(run)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
