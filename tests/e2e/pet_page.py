#!/usr/bin/env python3
"""The pet page on the real desktop: the cat is drawn in the window's bottom-right corner with the
desktop showing around it, keys typed with xdotool reach the page through the global input road
and move the cat's paws, and an agent's hook event posted with `pimbrel --hook` puts a bubble
over the cat while the window grows upward for it, then gives the room back once it expired.
Screenshots are kept in <build>/e2e-artifacts/.

Usage: pet_page.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

results = []
# The 65% layout's 2D cat at the default scale 0.44, in the window's bottom-right corner.
CAT_W, CAT_H = round(420 * 0.44), round(440 * 0.44)
# A real coding agent's hook payload before a tool runs, with a short life so the test need not
# wait the working status's three minutes.
PRE_TOOL_USE = {"session_id": "e2e-session", "transcript_path": "/tmp/e2e.jsonl", "cwd": "/tmp",
                "permission_mode": "default", "hook_event_name": "PreToolUse", "tool_name": "Bash",
                "tool_input": {"command": "npm test", "description": "Run tests"}, "ttlMs": 12000}


# The pet window's size at the default scale (0.44) on the 65 keyboard, with nothing above the cat.
LAYOUT_SIZE = (round(420 * 0.44), round(440 * 0.44))


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Shots:
    """Screenshots of the root window in one folder; regions compared with ImageMagick."""

    def __init__(self, folder):
        self.folder = folder
        self.n = 0

    def take(self, name=None):
        self.n += 1
        path = os.path.join(self.folder, f"{name or 'shot'}-{self.n}.png")
        ok = subprocess.run(["import", "-window", "root", path], timeout=20, capture_output=True).returncode == 0
        return path if ok else None

    def keep(self, wid, name, artifacts, g=None):
        """A screenshot, and the window cut from it kept in artifacts as <name>.png (g: the window's
        geometry when the caller has it); gives the screenshot, None without one."""
        g = g or d.geometry(wid)
        shot = self.take(name)
        if shot:
            shutil.copy(self.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(self.folder, f"{name}-w.png")),
                        os.path.join(artifacts, f"{name}.png"))
        return shot

    @staticmethod
    def crop(src, box, dest):
        x, y, w, h = box
        subprocess.run(["convert", src, "-crop", f"{w}x{h}+{x}+{y}", "+repage", dest], timeout=20, check=True)
        return dest

    def differing(self, a, b, box):
        """How many pixels of the box differ between two screenshots (beyond a small fuzz)."""
        ca = self.crop(a, box, os.path.join(self.folder, "cmp-a.png"))
        cb = self.crop(b, box, os.path.join(self.folder, "cmp-b.png"))
        r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", ca, cb, "null:"], capture_output=True,
                           text=True, timeout=20)
        m = re.match(r"\s*([\d.e+]+)", r.stderr)
        return int(float(m.group(1))) if m else -1

    def ink_on_white(self, shot, box):
        """How many pixels of the box are dark and grey (not coloured) with white within 2 px:
        dark text on a white cap, not the cat's coloured fur or the grey desktop; -1 unread."""
        x, y, w, h = box
        raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, timeout=20).stdout
        if len(raw) < w * h * 3:
            return -1
        px = [raw[i:i + 3] for i in range(0, w * h * 3, 3)]
        white = [min(p) > 235 for p in px]
        n = 0
        for j in range(h):
            for i in range(w):
                p = px[j * w + i]
                if max(p) - min(p) < 24 and max(p) < 150 and any(
                        white[jj * w + ii] for jj in range(max(0, j - 2), min(h, j + 3))
                        for ii in range(max(0, i - 2), min(w, i + 3))):
                    n += 1
        return n

    def opaque_share(self, shot, box, desktop):
        """The share of the box's pixels that are not the desktop's colour."""
        crop = self.crop(shot, box, os.path.join(self.folder, "cmp-c.png"))
        r = subprocess.run(["convert", crop, "-fuzz", "6%", "-fill", "black", "-opaque", "rgb(%d,%d,%d)" % desktop,
                            "-fill", "white", "+opaque", "black", "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, timeout=20)
        try:
            return float(r.stdout.strip())
        except ValueError:
            return -1.0


def settled_geometry(wid, limit=8.0):
    def still():
        a = d.geometry(wid)
        time.sleep(0.4)
        return a if a == d.geometry(wid) and a["viewable"] else None
    return d.run_until(still, limit) or d.geometry(wid)


def ask_page(probe, do, selector, limit=5.0):
    """Asks the page's probe about an element ("rect" or "text") and gives its answer, the newest
    line after the question, without its prefix; None without an answer."""
    key = f"{do} {selector} "

    def answers():
        return [line for line in probe.lines() if line.startswith(key)]
    before = len(answers())
    probe.emit("main", "e2e-ping", {"do": do, "selector": selector})
    got = d.run_until(lambda: answers()[before:], limit)
    return got[-1][len(key):] if got else None


def element_rect(probe, selector):
    """(left, top, width, height) of an element in the page, None when it is not there."""
    fields = (ask_page(probe, "rect", selector) or "").split()
    return tuple(map(int, fields)) if len(fields) == 4 else None


def element_text(probe, selector):
    said = ask_page(probe, "text", selector)
    return json.loads(said) if said else None


def click_in_window(wid, rect):
    """A real click in the middle of a box of the window's page. The window takes the pointer
    there once it has seen the pointer over it."""
    left, top, width, height = rect
    g = d.geometry(wid)
    px, py = g["x"] + left + width // 2, g["y"] + top + height // 2
    desk = d.pointer_window(5, 5)
    d.run_until(lambda: d.pointer_window(px, py) != desk, 3.0, 0.1)
    subprocess.run(["xdotool", "click", "1"], timeout=10)


def cat_box(g, probe):
    """The cat's box on the screen: the page's stage when the page says where it is (the window
    may hold room above and beside the cat for the first-run pill), else the window's
    bottom-right corner."""
    stage = element_rect(probe, "#pet-stage")
    if stage and stage[2] > 0:
        left, top, width, height = stage
        return g["x"] + left, g["y"] + top, width, height
    return g["x"] + g["w"] - CAT_W, g["y"] + g["h"] - CAT_H, CAT_W, CAT_H


class Under:
    """A plain window (xev) laid under the pet window's area that counts the presses it gets,
    given the keyboard focus as a user's window below would have it."""

    def __init__(self, folder, g):
        self.path = os.path.join(folder, f"under-{time.monotonic_ns()}.log")
        self.log = open(self.path, "w")
        self.proc = subprocess.Popen(["xev", "-geometry", f"{g['w'] + 40}x{g['h'] + 40}+{g['x'] - 20}+{g['y'] - 20}",
                                      "-name", "Under-Window", "-event", "button"], stdout=self.log, stderr=subprocess.DEVNULL)
        self.wid = d.run_until(lambda: (d.out("xdotool", "search", "--onlyvisible", "--name", "^Under-Window$").split() or [None])[0], 5.0)
        if self.wid:
            subprocess.run(["xdotool", "windowactivate", "--sync", self.wid], timeout=10, capture_output=True)

    def presses(self):
        with open(self.path, errors="replace") as f:
            return f.read().count("ButtonPress event")

    def focused(self):
        return d.out("xdotool", "getwindowfocus").strip() == self.wid

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.log.close()


def click_reaches_the_window_under(wid, folder, point, case, name):
    """A real click at `point` (screen) lands in the window under the pet, which keeps the focus."""
    under = Under(folder, d.geometry(wid))
    try:
        ok_focus = d.run_until(under.focused, 5.0)
        desk = d.pointer_window(5, 5)
        subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1])], timeout=10)
        time.sleep(0.3)  # several watcher ticks: the window has decided
        subprocess.run(["xdotool", "click", "1"], timeout=10)
        got = d.run_until(lambda: under.presses() >= 1, 3.0)
        time.sleep(0.3)
        kept = under.focused()
        case(name, ok_focus and got and kept,
             f"at {point}, window {d.geometry(wid)}, presses below {under.presses()}, focus kept {kept} "
             f"(had it {ok_focus}), pointer window {d.pointer_window(*point)} vs desktop {desk}")
    finally:
        under.close()
        subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)


def drive(proc, build, probe, shots, port, env):
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    wid = d.find_window(proc.pid)
    case("pet_window_maps", wid is not None)
    if not wid:
        return
    loaded = probe.wait_for("loaded ", 20.0)
    case("pet_page_loads", loaded is not None, str(loaded))
    if not loaded:
        return
    probe.emit("main", "e2e-ping", {"do": "unblock"})
    case("probe_block_removed", probe.wait_for("unblocked", 5.0) is not None)

    # ---- the cat is drawn ----
    g = settled_geometry(wid)
    cx, cy, cw, ch = cat_box(g, probe)
    desktop = d.pixel(shots.take("desktop"), max(0, g["x"] - 8), g["y"] + g["h"] // 2)
    body = (cx + cw // 4, cy + ch // 4, cw // 2, ch // 2)

    def drawn():
        shot = shots.take("cat")
        return shot if shot and shots.opaque_share(shot, body, desktop) > 0.6 else None
    shot = d.run_until(drawn, 15.0, 0.3)
    share = shots.opaque_share(shot or shots.take("cat"), body, desktop)
    # Left of the cat the window lies over the desktop and shows it.
    clear_box = (g["x"] + 4, cy + ch // 3, max(8, cx - g["x"] - 8), ch // 3)
    clear = shots.opaque_share(shot, clear_box, desktop) if shot else -1
    case("cat_is_drawn_with_the_desktop_around_it", shot is not None and share > 0.6 and 0 <= clear < 0.02,
         f"body covered {share:.2f}, beside the cat {clear:.3f}, window {g}, desktop {desktop}")
    if shot:
        shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "window.png")),
                    os.path.join(artifacts, "cat.png"))

    # ---- typing moves the paws ----
    # The cat breathes and blinks on its own: what changes between two still screenshots is the
    # floor that typing must rise well above, in the lower part of the cat where the paws reach
    # the keyboard.
    paws = (cx, cy + ch // 2, cw, ch // 2)
    still_a = shots.take("still")
    time.sleep(0.3)
    still_b = shots.take("still")
    floor = shots.differing(still_a, still_b, paws)
    typing = subprocess.Popen(["xdotool", "type", "--delay", "400", "hello"])
    during = []
    while typing.poll() is None:
        s = shots.take("typing")
        if s:
            during.append(s)
    moved = max((shots.differing(still_b, s, paws) for s in during), default=-1)
    case("typing_hello_moves_the_paws", floor >= 0 and moved > max(60, 4 * floor),
         f"{moved} pixels changed where the paws are while typing, {floor} between still screenshots, "
         f"{len(during)} screenshots")
    if during:
        best = max(during, key=lambda s: shots.differing(still_b, s, paws))
        shutil.copy(shots.crop(best, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "w2.png")),
                    os.path.join(artifacts, "cat-typing.png"))

    # While the pill is up the window has room above the cat for it: beside the pill (and below
    # it, above the cat) nothing is drawn, and a click there belongs to the window under the pet.
    pill = element_rect(probe, "#tovuna-onboard-pill")
    if pill:
        g = settled_geometry(wid)
        left, top, width, height = pill
        if left >= 12:
            beside = (g["x"] + left // 2, g["y"] + top + height // 2)
        else:
            beside = (g["x"] + 6, g["y"] + top + height + 8)
        click_reaches_the_window_under(wid, shots.folder, beside, case, "click_beside_the_first_run_pill_reaches_the_window_below")

    # The first key moved the first-run pill on to its last step; the user closes it, and the
    # window gives the pill's room back.
    rect = element_rect(probe, "#tovuna-onboard-pill .onboard-dismiss")
    shown = rect is not None
    if shown:  # not shown when the page left the first-run pill out
        g = d.geometry(wid)
        click_in_window(wid, rect)
    gone = d.run_until(lambda: (lambda v: v if v["h"] < g["h"] else None)(d.geometry(wid)), 5.0) if shown else None
    if shown:
        case("closing_the_first_run_pill_gives_its_room_back", gone, f"pill button {rect}, window {d.geometry(wid)}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    # With nothing shown above or beside the cat the window is exactly the cat's box: each frame
    # recomposites the whole view, and a stale size read during the first sizing once left it 82 px
    # wide here.
    fitted = settled_geometry(wid)
    case("window_is_the_cats_box_once_nothing_shows_beside_it", (fitted["w"], fitted["h"]) == LAYOUT_SIZE,
         f"window {fitted}, the layout gives {LAYOUT_SIZE}")

    # Right of the tail, inside the window but with nothing drawn there: the click goes below.
    g = settled_geometry(wid)
    cx, cy, cw, ch = cat_box(g, probe)
    strip = (cx + cw - 8, cy + round(ch * 0.55))
    empty = shots.take("strip")
    bare = empty and d.near(d.pixel(empty, *strip), d.pixel(empty, g["x"] + g["w"] + 6, strip[1]), 12)
    if bare:
        click_reaches_the_window_under(wid, shots.folder, strip, case, "click_right_of_the_tail_reaches_the_window_below")
    else:
        case("click_right_of_the_tail_reaches_the_window_below", False,
             f"something is drawn at {strip}: {d.pixel(empty, *strip) if empty else None}")

    # ---- an agent's hook event: a bubble over the cat and room for it ----
    # The headroom talk goes into the page log, which a failure prints.
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "headroom|agent-event"})
    probe.wait_for("tracing ", 5.0)
    base = settled_geometry(wid)
    before = shots.take("before-bubble")
    hook = subprocess.run([os.path.join(build, "bin", "pimbrel"), "--hook", "--source", "claude"],
                          input=json.dumps(PRE_TOOL_USE), capture_output=True, text=True, timeout=10, env=env)
    case("hook_answers_the_agent", hook.returncode == 0 and hook.stdout.strip() == "{}",
         f"status {hook.returncode}, out {hook.stdout!r}, err {hook.stderr!r}")
    grown = d.run_until(lambda: (lambda v: v if v["h"] > base["h"] and v["y"] < base["y"] else None)(d.geometry(wid)), 5.0)
    # The page may ask a few times while the bubble takes its size: judge the window once still.
    if grown:
        grown = settled_geometry(wid, 3.0)
    case("window_grows_upward_for_the_bubble",
         grown and grown["y"] + grown["h"] == base["y"] + base["h"] and grown["x"] <= base["x"]
         and grown["x"] + grown["w"] >= base["x"] + base["w"],
         f"before {base}, after {d.geometry(wid)}")
    if grown:
        # The room the window took over the cat, where the desktop showed before.
        room = (base["x"], grown["y"], base["w"], base["y"] - grown["y"] + 20)

        def bubble_shown():
            s = shots.take("bubble")
            return s if s and shots.differing(before, s, room) > 400 else None
        bubble = d.run_until(bubble_shown, 5.0, 0.2)
        case("bubble_appears_over_the_cat", bubble is not None,
             f"{shots.differing(before, shots.take('bubble'), room)} pixels changed in the room above the cat {room}, "
             f"window {d.geometry(wid)}, bubble stack {element_rect(probe, '#agent-bubble-stack')}")
        if bubble:
            shutil.copy(shots.crop(bubble, (grown["x"], grown["y"], grown["w"], grown["h"]), os.path.join(shots.folder, "w3.png")),
                        os.path.join(artifacts, "bubble.png"))
            # Over the cat: the stack reaches across the cat's middle and ends just above its head
            # (within the top quarter of the cat's box), not far above or beside it.
            stack = element_rect(probe, "#agent-bubble-stack")
            stage = element_rect(probe, "#pet-stage")
            over = None
            if stack and stage:
                middle = stage[0] + stage[2] / 2
                bottom = stack[1] + stack[3]
                over = stack[0] <= middle + stage[2] / 4 and stack[0] + stack[2] >= middle - stage[2] / 4 \
                    and stage[1] - 4 <= bottom <= stage[1] + stage[3] / 4
            case("bubble_sits_over_the_cats_head", over, f"bubble stack {stack}, cat's stage {stage}")
        # The bubble lives 12 s (long enough to be seen on a loaded machine), then leaves; the window
        # gives its room back.
        back = d.run_until(lambda: (lambda v: v if (v["x"], v["y"], v["w"], v["h"]) == (base["x"], base["y"], base["w"], base["h"])
                                    else None)(d.geometry(wid)), 30.0, 0.2)
        left = None
        if back is None:
            left = element_rect(probe, "#agent-bubble-stack")
        case("window_shrinks_back_after_the_bubble_expires", back is not None and (base["w"], base["h"]) == LAYOUT_SIZE,
             f"base {base}, now {d.geometry(wid)}, bubble stack {left}, the layout gives {LAYOUT_SIZE}")
        if back:
            after = d.run_until(lambda: (lambda s: s if s and shots.differing(before, s, room) < 200 else None)(
                shots.take("after")), 5.0, 0.3)
            case("the_room_shows_the_desktop_again", after is not None)

    # ---- the tail key picker: a typed key chooses, a click on its bar reaches the page ----
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": "picker", "cmd": "open_tail_picker_from_menu", "args": {}})
    hint = "#tovuna-tail-picker .tail-picker-hint"
    opened = d.run_until(lambda: element_text(probe, hint), 10.0, 0.3)
    subprocess.run(["xdotool", "key", "q"], timeout=10)
    changed = d.run_until(lambda: (lambda t: t if t and t != opened else None)(element_text(probe, hint)), 5.0, 0.3)
    case("tail_picker_counts_a_typed_key", opened is not None and changed is not None, f"before {opened!r}, after {changed!r}")
    rect = element_rect(probe, "#tovuna-tail-picker .tail-picker-close")
    closed = None
    if rect and rect[2] > 0:
        click_in_window(wid, rect)
        closed = d.run_until(lambda: ask_page(probe, "text", hint) == "null", 5.0, 0.3)
    case("tail_picker_close_button_takes_the_click", closed, f"close button {rect}")
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)

    # ---- usage events stay on this machine ----
    # A right-click on the cat opens the menu and queues "panel_open"; its flush 12 s later asks
    # the friends service whether the user is signed in, and with nobody signed in no batch is sent.
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^(open_context_menu|social_status|social_rpc)$"})
    probe.wait_for("tracing ^(open_context_menu", 5.0)  # this trace, not the one above
    start = len(probe.lines())

    def traced(cmd):
        return [l for l in probe.lines()[start:] if l.startswith(f"trace invoke {cmd} ")]
    # Measured again: the bubbles above moved and resized the window since the cat was last found.
    # The window lets clicks through until the pet's watcher has seen the pointer over the cat (a
    # resting page's watcher looks about once a second): the click waits for the window to take
    # the pointer there, as a user's would land once the cat reacts.
    cx, cy, cw, ch = cat_box(settled_geometry(wid), probe)
    px, py = cx + cw // 2, cy + ch // 3
    desk = d.pointer_window(5, 5)
    taken = d.run_until(lambda: d.pointer_window(px, py) != desk, 5.0, 0.1)
    subprocess.run(["xdotool", "click", "3"], timeout=10)
    opened = d.run_until(lambda: traced("open_context_menu"), 5.0, 0.2)
    asked = d.run_until(lambda: traced("social_status"), 20.0, 0.3) if opened else None
    time.sleep(1.0)
    case("menu_opening_is_queued_and_its_flush_only_asks_the_sign_in",
         opened is not None and asked is not None and not traced("social_rpc"),
         f"window took the pointer {bool(taken)}, menu {bool(opened)}, social_status {bool(asked)}, social_rpc {traced('social_rpc')}")
    subprocess.run(["xdotool", "key", "Escape"], timeout=10)
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)

    typing_sounds_rest_between_keys(probe)
    typing_sounds_come_back_after_the_graph_closed(probe)

    case("program_still_running", proc.poll() is None, f"exited with {proc.poll()}")


SOUND_ASKED = [0]


def sound_state(probe, tap=False):
    """The page's sound engine as the probe reports it (a dict), or None. With tap, the probe
    listens on the engine's output and "peak" is the loudest frame heard since the last ask."""
    SOUND_ASKED[0] += 1
    tag = f"sound {SOUND_ASKED[0]} "
    probe.emit("main", "e2e-ping", {"do": "sound", "id": SOUND_ASKED[0], "tap": tap})
    line = probe.wait_for(tag, 5.0)
    if not line or line[len(tag):] == "none":
        return None
    return json.loads(line[len(tag):])


def typing_sounds_rest_between_keys(probe):
    """A key plays its sound with the context running; once the keys stop the context is suspended
    (its audio thread no longer renders silence) while the graph stays; the next key plays again
    from the same context, kept over the quiet spell rather than built again."""
    subprocess.run(["xdotool", "key", "--delay", "150", "a", "s", "d"], timeout=10)
    awake = d.run_until(lambda: (lambda s: s if s and s["state"] == "running" else None)(sound_state(probe, True)), 3.0)
    hushed = d.run_until(lambda: (lambda s: s if s and s["state"] == "suspended" else None)(sound_state(probe, True)), 8.0, 0.3)
    before = hushed["played"] if hushed else -1
    loudest = [0.0]

    def listen(s):
        # What reached the output since the last ask (the tap forgets it once told).
        loudest[0] = max(loudest[0], (s or {}).get("peak") or 0)
        return s
    subprocess.run(["xdotool", "key", "--delay", "150", "f", "g"], timeout=10)
    again = d.run_until(lambda: (lambda s: s if s and s["state"] == "running" and s["played"] > before else None)(
        listen(sound_state(probe, True))), 3.0)
    heard = d.run_until(lambda: (lambda s: s if loudest[0] > 0.05 else None)(listen(sound_state(probe, True))), 3.0, 0.1)
    case("typing_sounds_suspend_the_audio_context_between_keys_and_the_next_key_plays",
         awake is not None and hushed is not None and hushed["ctx"] and again is not None,
         f"after keys {awake}, after the hush {hushed}, after the next keys {again}")
    case("typing_sounds_after_the_hush_reach_the_output_from_the_one_audio_context_with_samples_read_once",
         again is not None and heard is not None and again["contexts"] == 1 and again["read"] == 21,
         f"after the next keys {again}, loudest frame heard {loudest[0]}")


def typing_sounds_come_back_after_the_graph_closed(probe):
    """Muting closes the audio graph; unmuted, the next keys play again from the samples read the
    first time (the new graph gets them at once, nothing is fetched or read anew)."""
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": "snd-get", "cmd": "get_settings"})
    line = probe.wait_for("reply e2e-snd-get", 5.0)
    current = json.loads(line.split(" ", 2)[2]) if line else {}

    def patch(muted):
        probe.emit("main", "e2e-ping", {"do": "invoke", "id": f"snd-mute-{muted}", "cmd": "update_settings",
                                        "args": {"patch": dict(current, soundMuted=muted)}})
        return probe.wait_for(f"reply e2e-snd-mute-{muted}", 5.0)
    muted = patch(True) and d.run_until(lambda: (lambda s: s if s and not s["ctx"] else None)(sound_state(probe)), 3.0)
    unmuted = patch(False)
    before = sound_state(probe)
    subprocess.run(["xdotool", "key", "--delay", "150", "h", "j"], timeout=10)
    again = d.run_until(lambda: (lambda s: s if s and s["ctx"] and before and s["played"] > before["played"] else None)(
        sound_state(probe, True)), 3.0)
    # The new graph plays the buffers the first one was given: listen on its output for one more key.
    sound_state(probe, True)
    subprocess.run(["xdotool", "key", "k"], timeout=10)
    heard = d.run_until(lambda: (lambda s: s if s and (s["peak"] or 0) > 0.05 else None)(sound_state(probe, True)), 3.0, 0.1)
    case("typing_sounds_play_again_after_the_audio_graph_closed_from_the_samples_read_once",
         bool(muted) and bool(unmuted) and again is not None and again["read"] == 21 and again["buffers"] >= 21
         and heard is not None and heard["contexts"] == 2,
         f"muted {muted}, before the keys {before}, after {again}, heard {heard}")


def painted_box(shot, desktop, folder):
    """The bounding box (x, y, w, h) of what is not the desktop's colour on a screenshot, and the share
    of that box's pixels it covers; None when the screen shows only the desktop."""
    mask = os.path.join(folder, "mask.png")
    subprocess.run(["convert", shot, "-fuzz", "6%", "-fill", "black", "-opaque", "rgb(%d,%d,%d)" % desktop,
                    "-fill", "white", "+opaque", "black", mask], timeout=20, check=True)
    r = subprocess.run(["convert", mask, "-format", "%@", "info:"], capture_output=True, text=True, timeout=20)
    m = re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", r.stdout.strip())
    if not m:
        return None
    w, h, x, y = map(int, m.groups())
    if w <= 1 or h <= 1:
        return None
    share = subprocess.run(["convert", mask, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, timeout=20).stdout.strip()
    return (x, y, w, h), float(share or 0)


def mapped_pet_window(pid):
    """The program's pet window once it is mapped, or None (one look, no waiting)."""
    for wid in d.out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        if "Tovuna" in d.out("xprop", "-id", wid, "WM_NAME", "_NET_WM_NAME"):
            return wid
    return None


def first_frame_holds_the_whole_cat(build):
    """From the program's start, screenshots as fast as they come: the first one that shows anything of
    the pet window must already show the whole cat where it stays (no empty, half-sized or moved frame
    first). The window-host probe draws nothing of its own. A returning user's start: the saved place
    is kept, and the window is mapped at the size the layout and scale give (420 x 440 at 0.44) and
    never resized on the way to the first frame."""
    at = (700, 380)
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "renderMode": "2d", "catBreed": "orange-tabby", "x": at[0], "y": at[1], "scale": 0.44,
                "keyboardLayout": "65"}
    layout_size = LAYOUT_SIZE
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_probe.js")
    def own_storage(work):
        # Page storage of its own: what earlier case files left in the suite's (a toolbox notice, a
        # gift) would show above the cat and grow the window for it.
        home = os.path.join(work, "data-home")
        os.makedirs(home, exist_ok=True)
        return {"XDG_DATA_HOME": home}

    with d.Program(build, "first-frame", settings=settings, probe_script=probe, extra_env=own_storage,
                   into=results) as run:
        folder = os.path.join(run.work, "shots")
        os.makedirs(folder)
        shots = Shots(folder)
        early = []  # (screenshot, the window's geometry right after it, or None before the map)
        wid = None
        end = time.monotonic() + 8.0
        while time.monotonic() < end:
            shot = shots.take("early")
            wid = wid or mapped_pet_window(run.proc.pid)
            g = d.geometry(wid) if wid else None
            if shot:
                early.append((shot, g))
        time.sleep(2.0)
        final = shots.take("final")
        desktop = d.pixel(final, 2, 2)
        settled = painted_box(final, desktop, folder)
        first = None
        mapped_sizes = []
        for shot, g in early:
            if g and g["viewable"]:
                mapped_sizes.append((g["w"], g["h"]))
            got = painted_box(shot, desktop, folder)
            if got:
                first = (shot, got)
                break
        detail = f"settled {settled}, first {first[1] if first else None} ({len(early)} early shots)"
        ok = settled is not None and first is not None
        if ok:
            (fx, fy, fw, fh), fshare = first[1]
            (sx, sy, sw, sh), sshare = settled
            # The cat breathes, blinks and sways its tail between the two: a tenth of its size leeway.
            tol_x, tol_y = max(8, sw // 10), max(8, sh // 10)
            ok = (abs(fx - sx) <= tol_x and abs(fy - sy) <= tol_y and abs(fx + fw - sx - sw) <= tol_x
                  and abs(fy + fh - sy - sh) <= tol_y and fshare >= 0.8 * sshare)
        case("first_frame_on_screen_holds_the_whole_cat", ok, detail)
        print(f"  first frame: {detail}", flush=True)
        g = d.geometry(wid) if wid else None
        case("pet_window_maps_at_its_saved_place_and_the_layouts_size_and_keeps_it_to_the_first_frame",
             g is not None and (g["x"], g["y"]) == at and (g["w"], g["h"]) == layout_size and mapped_sizes
             and all(size == layout_size for size in mapped_sizes),
             f"window {g}, sizes seen from the map to the first cat frame {sorted(set(mapped_sizes))}, "
             f"layout gives {layout_size}")


@contextlib.contextmanager
def shot_cat(build, name, load_case, show_key_bubbles):
    """The program with an orange tabby drawn in 2D and no sound, its page loaded and unblocked:
    gives (the run, its probe, shots, the settled window geometry, the artifacts folder), or None when the page did
    not load (the case `load_case` says so)."""
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": show_key_bubbles,
                "soundEnabled": False, "renderMode": "2d", "catBreed": "orange-tabby"}
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    with d.Program(build, name, settings=settings, into=results) as run:
        probe = run.probe
        shots = Shots(os.path.join(run.work, "shots"))
        os.makedirs(shots.folder)
        wid = d.find_window(run.proc.pid)
        loaded = probe.wait_for("loaded ", 20.0)
        case(load_case, wid is not None and loaded is not None, str(loaded))
        if not wid or not loaded:
            yield None
            return
        probe.emit("main", "e2e-ping", {"do": "unblock"})
        probe.wait_for("unblocked", 5.0)
        yield run, probe, shots, settled_geometry(wid), artifacts


def typed_keys_rise_in_bubbles(build):
    """With key bubbles on, each typed key rises above the keyboard in a white cap with its letter
    in dark ink, for the 940 ms a bubble lives."""
    with shot_cat(build, "keys", "key_bubble_page_loads", show_key_bubbles=True) as ready:
        if not ready:
            return
        _, probe, shots, g, artifacts = ready
        cx, cy, cw, ch = cat_box(g, probe)
        # The band above the keyboard where the bubbles rise, over the cat's body.
        rise = (cx, cy + ch * 45 // 100, cw, ch * 30 // 100)
        still = shots.take("still")
        still_ink = shots.ink_on_white(still, rise) if still else -1
        subprocess.run(["xdotool", "key", "--delay", "120", "a", "s", "d", "f", "BackSpace", "g"], timeout=20)
        typed = shots.take("typed")
        typed_ink = shots.ink_on_white(typed, rise) if typed else -1
        case("typed_keys_rise_in_bubbles_showing_their_letters", still_ink >= 0 and typed_ink >= still_ink + 40,
             f"{typed_ink} pixels of dark text on white above the keyboard just after typing, {still_ink} before")
        if typed:
            shutil.copy(shots.crop(typed, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "w.png")),
                        os.path.join(artifacts, "key-bubbles.png"))


def sleeping_cat_comes_from_its_kept_copy(build):
    """Asleep, the page blits a kept copy of the still cat; in this engine that copy must give the
    pixels a full redraw gives, and the sleeping cat must show on the screen whole."""
    with shot_cat(build, "rest", "rest_page_loads", show_key_bubbles=False) as ready:
        if not ready:
            return
        _, probe, shots, g, artifacts = ready
        probe.emit("main", "e2e-ping", {"do": "restcopy", "sleep": True})
        probe.wait_for("restcopy asleep", 5.0)
        time.sleep(3.0)  # the springs settle and the z's begin
        probe.emit("main", "e2e-ping", {"do": "restcopy"})
        said = probe.wait_for("restcopy {", 5.0)
        got = json.loads(said[len("restcopy "):]) if said else {}
        case("sleeping_cat_frame_from_the_kept_copy_matches_a_full_redraw",
             got.get("usedCopy") is True and got.get("diff") == 0 and got.get("opaque", 0) > 5000,
             f"{got}")
        cx, cy, cw, ch = cat_box(g, probe)
        desktop = d.pixel(shots.take("desktop"), max(0, g["x"] - 8), g["y"] + g["h"] // 2)
        shot = shots.take("asleep")
        body = (cx + cw // 4, cy + ch // 3, cw // 2, ch // 2)
        share = shots.opaque_share(shot, body, desktop) if shot else -1
        case("sleeping_cat_shows_whole_on_the_screen", share > 0.6, f"body covered {share:.2f}, window {g}")
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "window.png")),
                        os.path.join(artifacts, "sleeping-cat.png"))
        # While z's float up each frame restores only the boxes round them: the frames as drawn must
        # still be the full redraw's, pixel for pixel.
        probe.emit("main", "e2e-ping", {"do": "restzs", "frames": 14})
        said = probe.wait_for("restzs {", 15.0)
        zs = json.loads(said[len("restzs "):]) if said else {}
        case("sleeping_cat_frames_with_zs_match_a_full_redraw",
             zs.get("frames") == 14 and zs.get("withZs", 0) >= 8 and not any(zs.get("diffs", [1])), f"{zs}")
        # Once no z floats up the picture no longer changes: the loop waits for the next change
        # (at most 10 s) instead of drawing the same frame again, and leaves the canvas alone; the
        # cat stays on the screen all the same.
        probe.emit("main", "e2e-ping", {"do": "restquiet"})
        probe.wait_for("restquiet asked", 5.0)
        time.sleep(3.0)  # the last z's fade out
        probe.emit("main", "e2e-ping", {"do": "restquiet"})
        probe.wait_for("restquiet asked", 5.0)
        time.sleep(4.0)
        probe.emit("main", "e2e-ping", {"do": "restquiet", "count": True})
        said = probe.wait_for("restquiet {", 5.0)
        quiet = json.loads(said[len("restquiet "):]) if said else {}
        shot = shots.take("asleep-quiet")
        share = shots.opaque_share(shot, body, desktop) if shot else -1
        case("sleeping_cat_quiet_frames_leave_the_canvas_alone_and_show_the_cat",
             quiet.get("frames", 99) <= 1 and quiet.get("paints") == 0 and quiet.get("zs") == 0 and share > 0.6,
             f"{quiet}, body covered {share:.2f}")
        if shot:
            shutil.copy(shots.crop(shot, (g["x"], g["y"], g["w"], g["h"]), os.path.join(shots.folder, "window-quiet.png")),
                        os.path.join(artifacts, "sleeping-cat-quiet.png"))


def engine_processes_leave_their_size_alone_for_a_while(build):
    """The web engine's own processes each measure their size now and then (a walk through
    /proc/self/smaps, some 25-30 ms of CPU each time); every 30 s, as the engine does unless told,
    that walk was nearly all a hibernating cat's web process did and all its network process did.
    Traced from the page's load for 35 s (attached with strace, which sees every file they open),
    neither may open that file."""
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "renderMode": "2d", "catBreed": "orange-tabby"}
    with d.Program(build, "engine-memory", settings=settings, into=results) as run:
        loaded = run.probe.wait_for("loaded ", 20.0)
        def comm(pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    return f.read().strip()
            except OSError:
                return ""
        engine = [p for p in d.processes_of_run(run.probe.folder) if comm(p) in ("WebKitWebProces", "WebKitNetworkPr")]
        case("engine_memory_page_loads", loaded is not None and len(engine) >= 2, f"loaded {loaded}, engine {engine}")
        if not loaded or len(engine) < 2:
            return
        tracers = []
        for pid in engine:
            log = os.path.join(run.work, f"opens-{pid}.txt")
            tracers.append((pid, log, subprocess.Popen(["strace", "-f", "-e", "trace=openat,open", "-o", log, "-p", str(pid)],
                                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)))
        time.sleep(35.0)
        seen = {}
        attached = True
        for pid, log, tracer in tracers:
            tracer.terminate()
            _, err = tracer.communicate(timeout=10)
            attached = attached and "attached" in err
            try:
                with open(log) as f:
                    seen[pid] = sum(1 for line in f if "/proc/self/smaps" in line)
            except OSError:
                seen[pid] = None
        case("engine_processes_do_not_measure_their_size_every_30_s",
             attached and all(n == 0 for n in seen.values()),
             f"strace attached {attached}; reads of /proc/self/smaps in 35 s per process {seen}")


def main():
    build = os.path.abspath(sys.argv[1])
    port = free_port()
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False,
                "mcpEnabled": True, "mcpPort": port, "renderMode": "2d", "catBreed": "orange-tabby"}
    with d.Program(build, "page", settings=settings, first_run=True, into=results) as run:
        shots = os.path.join(run.work, "shots")
        os.makedirs(shots)
        drive(run.proc, build, run.probe, Shots(shots), port, dict(os.environ, TOVUNA_PROFILE_DIR=run.profile))
    first_frame_holds_the_whole_cat(build)
    typed_keys_rise_in_bubbles(build)
    sleeping_cat_comes_from_its_kept_copy(build)
    engine_processes_leave_their_size_alone_for_a_while(build)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
