#!/usr/bin/env python3
"""Drives the real pimbrel on the X display run.sh prepared (DISPLAY set, window manager and
compositor running) and checks what a user would see: the pet window, its page, the bridge in
both directions and the transparency around the page's drawing.

Usage: driver.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
results = []
# The settings a case starts the program with unless it says otherwise: the pet above the other
# windows and taking clicks, no key bubbles, no sound.
BASE_SETTINGS = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": False}


def require_xlib(setup_case):
    """Runs the case under Debian's interpreter when the one on PATH lacks the X bindings
    (python3-xlib); fails the suite with setup_case when neither has them."""
    try:
        import Xlib  # noqa: F401
    except ImportError:
        if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
        print(f"FAIL {setup_case}: python3-xlib is not installed")
        print("SUITE-RESULT 0 1")
        sys.exit(1)


def read_json(path):
    """A JSON file's value, or None while it is missing or not (yet) whole."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run_until(condition, limit=10.0, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def artifacts(build):
    """The folder the case files keep their screenshots in (made when missing)."""
    folder = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


def out(*cmd):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    return r.stdout if r.returncode == 0 else ""


def case(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


class Probe:
    """The page side of the test probe: page.log lines "<label>\t<text>"."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "page.log")
        shutil.copy(os.path.join(HERE, "probe.js"), os.path.join(folder, "probe.js"))
        os.mkfifo(os.path.join(folder, "emit"))

    def lines(self, label="main"):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                # Every line ends with its newline: a long one may be read while it is still being
                # written, and is not there yet.
                rows = [l[:-1].split("\t", 1) for l in f if l.endswith("\n")]
        except FileNotFoundError:
            return []
        return [r[1] for r in rows if len(r) == 2 and r[0] == label]

    def wait_for(self, prefix, limit=10.0):
        return run_until(lambda: next((l for l in self.lines() if l.startswith(prefix)), None), limit)

    def emit(self, label, event, payload):
        # O_RDWR too: the program holds the read end; this never blocks.
        fd = os.open(os.path.join(self.folder, "emit"), os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, f"{label}\t{event}\t{json.dumps(payload)}\n".encode())
        os.close(fd)


def find_window(pid):
    def search():
        ids = out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
        for wid in ids:
            if "Tovuna" in out("xprop", "-id", wid, "WM_NAME", "_NET_WM_NAME"):
                return wid
        return None
    return run_until(search, 20.0, 0.1)


def pet_page_loaded(run, limit=20.0):
    """The pet window once its page said it loaded, with the page's start-up gate lifted; None if not."""
    wid = find_window(run.proc.pid)
    if not wid or not run.probe.wait_for("loaded ", limit):
        return None
    run.probe.emit("main", "e2e-ping", {"do": "unblock"})
    run.probe.wait_for("unblocked", 5.0)
    return wid


def geometry(wid):
    info = out("xwininfo", "-id", wid)
    g = {}
    for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                      ("w", "Width"), ("h", "Height")):
        m = re.search(rf"{name}:\s+(-?\d+)", info)
        g[key] = int(m.group(1)) if m else None
    g["viewable"] = "IsViewable" in info
    return g


def pixel(png, x, y):
    txt = out("convert", png, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8", "txt:-")
    m = re.search(r"\((\d+),(\d+),(\d+)", txt.splitlines()[-1] if txt else "")
    return tuple(int(v) for v in m.groups()) if m else None


def near(a, b, tolerance=12):
    return a is not None and b is not None and all(abs(p - q) <= tolerance for p, q in zip(a, b))


def pointer_window(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], timeout=10)
    m = re.search(r"WINDOW=(\d+)", out("xdotool", "getmouselocation", "--shell"))
    return m.group(1) if m else None


def compositor_running():
    """True when a compositing manager owns _NET_WM_CM_S<screen> (asked of libX11 directly)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        return False
    try:
        atom = x11.XInternAtom(dpy, f"_NET_WM_CM_S{x11.XDefaultScreen(dpy)}".encode(), 0)
        return x11.XGetSelectionOwner(dpy, atom) != 0
    finally:
        x11.XCloseDisplay(dpy)


def processes_with_env(name, value):
    """Pids whose environment holds name=value: the program and the web engine's helper
    processes, which may sit in sandboxes of their own, outside its process group."""
    found = []
    needle = f"{name}={value}".encode()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return sorted(found)


def processes_of_run(marker):
    """Pids of the run whose probe folder is `marker`."""
    return processes_with_env("PIMBREL_E2E_PROBE", marker)


def web_process_tiers(run):
    """The script engine's two optimising-tier switches in each of the run's web processes, oldest
    first (the pet's page is the first one the program starts), joined as "DFG/FTL": "false" where a
    tier is left out, "true" where the process runs with it."""
    found = []
    for pid in processes_of_run(run.env["PIMBREL_E2E_PROBE"]):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                started = int(f.read().rsplit(")", 1)[1].split()[19])
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        except OSError:
            continue
        found.append((started, "/".join(env.get(name, b"unset").decode() for name in (b"JSC_useDFGJIT", b"JSC_useFTLJIT"))))
    return [v for _, v in sorted(found)]


def stop_program(proc, marker):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if not run_until(lambda: not processes_of_run(marker), 5.0):
        for pid in processes_of_run(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Desktop:
    """For the benches: Xvfb + session bus + openbox + xcompmgr on a display nobody uses (from :150
    up; the suite's run.sh sets up its own from :97), stopped in reverse. compositor=False leaves
    xcompmgr out: a desktop that blends no windows."""

    def __init__(self, compositor=True):
        self.started = []
        self.compositor = compositor

    def start(self):
        display = 150
        while os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            display += 1
        os.environ["DISPLAY"] = f":{display}"
        os.environ.pop("WAYLAND_DISPLAY", None)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "+extension",
                                              "Composite", "-nolisten", "tcp"], **quiet))
        if not run_until(lambda: subprocess.run(["xdpyinfo"], **quiet).returncode == 0, 10.0):
            sys.exit("Xvfb did not start")
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True)
        if bus.returncode == 0:
            address, bus_pid = bus.stdout.split()[:2]
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
            self.started.append(int(bus_pid))
        self.started.append(subprocess.Popen(["openbox", "--sm-disable"], **quiet))
        run_until(lambda: "window id" in out("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 10.0)
        if not self.compositor:
            return
        self.started.append(subprocess.Popen(["xcompmgr"], **quiet))
        if not run_until(compositor_running, 5.0):
            sys.exit("xcompmgr did not start compositing")

    def stop(self):
        for p in reversed(self.started):
            try:
                if isinstance(p, int):
                    os.kill(p, 15)
                else:
                    p.terminate()
                    p.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired, PermissionError):
                pass


class FrontWindow:
    """For the benches: the ordinary window in front of a desktop, as every user has one: a GTK
    window with a focused text entry (on the accessibility bus, as GTK programs are), or an xterm,
    at the bottom left; activate() makes it the active window."""

    def __init__(self, kind):
        self.kind, self.proc, self.wid = kind, None, None
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if kind == "gtk":
            self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "login_window.py"), "Notes"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                         bufsize=1)
            if not self.proc.stdout.readline().startswith("ready "):
                sys.exit("the GTK front window did not start")
        else:
            if not shutil.which("xterm"):
                sys.exit("--front xterm needs xterm")
            self.proc = subprocess.Popen(["xterm", "-geometry", "60x8", "-title", "Notes"], env=env, **quiet)
        self.wid = run_until(lambda: (out("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid))
                                        .split() or [None])[0], 10.0, 0.1)
        if not self.wid:
            sys.exit(f"the {kind} front window did not map")
        subprocess.run(["xdotool", "windowmove", "--sync", self.wid, "20", "520"], **quiet)

    def activate(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.wid], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        if self.kind == "gtk":
            self.proc.stdin.write("plain\n")
            self.proc.stdin.flush()
            self.proc.stdout.readline()

    def describe(self):
        return {"gtk": "a GTK window with a focused text entry", "xterm": "an xterm"}[self.kind]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class DownloadFolder:
    """The user's download folder, named as the desktop names it (user-dirs.dirs): pass it as a
    program's extra_env; `path` is the folder once the program's work folder exists."""

    def __init__(self):
        self.path = None

    def __call__(self, work):
        self.path = os.path.join(work, "Downloads-e2e")
        config = os.path.join(work, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{self.path}"\n')
        return {"XDG_CONFIG_HOME": config}


def click_revealed(reveal, wid):
    """A real click in the middle of an element whose "left top width height" (page pixels) a
    probe's reveal answered, in window `wid`; False when the element was not there."""
    fields = (reveal or "").split()
    if len(fields) != 4:
        return False
    left, top, width, height = map(int, fields)
    g = geometry(wid)
    subprocess.run(["xdotool", "mousemove", str(g["x"] + left + width // 2), str(g["y"] + top + height // 2)], timeout=10)
    time.sleep(0.15)
    subprocess.run(["xdotool", "click", "1"], timeout=10)
    time.sleep(0.3)
    return True


class Program:
    """The program on a profile of its own in a fresh work folder, with the test probe. As a
    context manager it stops the program and, when a case failed meanwhile, prints the program's
    output and the end of the page log; a step that raised counts as one failed case. The folder
    is removed last.

    settings: written as the profile's settings.json when given. extra_env: a dict, or a function
    of the work folder giving one (it may make folders there). probe_script: another probe page
    script than probe.js. in_work: start the program with the work folder as its directory.
    first_run: the page storage starts empty, as on a user's first start (the first-run pill shows).
    into: the list the case file's cases go to (this module's results by default). profile: a folder
    of the caller's to use as the profile (kept after the run). storage: {key: value} put into the
    pages' storage before a page first reads it (as an earlier session left it; values other than
    strings as JSON)."""

    def __init__(self, build, name, settings=None, extra_env=None, probe_script=None, in_work=False, first_run=False,
                 into=None, profile=None, storage=None):
        self.name = name
        self.results = results if into is None else into
        self.failed_before = self.results.count(False)
        self.work = tempfile.mkdtemp(prefix=f"pimbrel-e2e-{name}-")
        # A profile folder of the caller's outlives the run (a restart starts on it again).
        self.profile = profile or os.path.join(self.work, "profile")
        probe_dir = os.path.join(self.work, "probe")
        os.makedirs(self.profile, exist_ok=profile is not None)
        os.makedirs(probe_dir)
        if settings is not None:
            with open(os.path.join(self.profile, "settings.json"), "w") as f:
                json.dump(settings, f)
        self.probe = Probe(probe_dir)
        if probe_script:
            shutil.copy(probe_script, os.path.join(probe_dir, "probe.js"))
        # The probe runs before the page: what it puts into storage first is there when the page reads it.
        seeded = dict(storage or {})
        if not first_run:
            # The first-run pill belongs to the pet page's own case file; elsewhere the program
            # starts as for a user who has closed it before.
            seeded = {"tovuna_onboard_v1": "done", **seeded}
        if seeded:
            script = os.path.join(probe_dir, "probe.js")
            with open(script) as f:
                body = f.read()
            lines = [f"try {{ localStorage.setItem({json.dumps(k)}, {json.dumps(v if isinstance(v, str) else json.dumps(v))}); }}"
                     " catch (e) { /* no storage */ }" for k, v in seeded.items()]
            with open(script, "w") as f:
                f.write("\n".join(lines) + "\n" + body)
        more = dict(extra_env(self.work) if callable(extra_env) else (extra_env or {}))
        # The panel signs the cat up with the friends service on first use: unless a case brings
        # its own service, that goes to a closed loopback port, never out of the machine.
        more.setdefault("TOVUNA_SOCIAL_URL", "http://127.0.0.1:9")
        if first_run:
            # Page storage of its own: run as root the engine keeps it under the data home.
            more.setdefault("XDG_DATA_HOME", os.path.join(self.work, "data-home"))
        # The suite's build of the desktop library carries the probes; the product one has none.
        self.env = dict(os.environ, TOVUNA_PROFILE_DIR=self.profile, PIMBREL_E2E_PROBE=probe_dir,
                        PIMBREL_DESKTOP_LIB=os.path.join(build, "lib", "libpimbrel_desktop_e2e.so"), **more)
        self.log_path = os.path.join(self.work, "pimbrel.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([os.path.join(build, "bin", "pimbrel")], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True, cwd=self.work if in_work else None)

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if error is not None:
            self.results.append(False)
            print(f"FAIL {self.name}_driver: {error!r}", flush=True)
        stop_program(self.proc, self.probe.folder)
        self.log.close()
        if self.results.count(False) > self.failed_before:
            with open(self.log_path, errors="replace") as f:
                sys.stdout.write("--- pimbrel output ---\n" + f.read()[-4000:])
            print("--- page.log ---\n" + "\n".join(self.probe.lines()[-40:]))
        shutil.rmtree(self.work, ignore_errors=True)
        return isinstance(error, Exception)


def summary(of=None):
    """Prints the case file's result line; the exit status to return."""
    cases = results if of is None else of
    passed = sum(1 for r in cases if r)
    print(f"SUITE-RESULT {passed} {len(cases) - passed}")
    return 0 if passed == len(cases) else 1


def main():
    if sys.argv[1:] == ["--wait-compositor"]:
        return 0 if run_until(compositor_running, 5.0) else 1
    build = os.path.abspath(sys.argv[1])
    exe = os.path.join(build, "bin", "pimbrel")

    # The executable itself must stay free of the desktop libraries (--hook and --mcp start fast).
    linked = out("ldd", exe)
    heavy = [l.split()[0] for l in linked.splitlines() if re.search(r"gtk|webkit|libX11|javascriptcore", l)]
    case("executable_links_no_desktop_library", bool(linked) and not heavy, f"links {heavy}")

    with Program(build, "main") as run:
        drive(run.proc, run.probe)
    return summary()


def drive(proc, probe):
    wid = find_window(proc.pid)
    case("main_window_maps", wid is not None, "no visible window of the program")
    if wid is None:
        return
    # "main" opens fitted to the cat at the default scale, which is smaller than the table's
    # 420x440 in both directions.
    def fitted():
        g = geometry(wid)
        return g if g["viewable"] and 0 < g["w"] < 420 and 0 < g["h"] < 440 else None
    g = run_until(fitted, 5.0)
    g = g or geometry(wid)
    case("main_window_fitted_to_the_cat", 0 < g["w"] < 420 and 0 < g["h"] < 440, f"got {g['w']}x{g['h']}")

    state = run_until(lambda: (lambda s: s if "_NET_WM_STATE_ABOVE" in s and "SKIP_TASKBAR" in s else None)(
        out("xprop", "-id", wid, "_NET_WM_STATE")), 5.0) or out("xprop", "-id", wid, "_NET_WM_STATE")
    case("main_window_above_and_off_taskbar",
         "_NET_WM_STATE_ABOVE" in state and "_NET_WM_STATE_SKIP_TASKBAR" in state, state.strip())

    props = out("xprop", "-id", wid, "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS")
    extents = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+)", props)
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", props)
    motif_fields = [int(v, 16) for v in motif.group(1).split(", ")] if motif else []
    undecorated = (extents and [int(v) for v in extents.group(1).split(",")] == [0, 0, 0, 0]
                   and len(motif_fields) >= 3 and motif_fields[0] & 2 and motif_fields[2] == 0)
    case("main_window_undecorated", bool(undecorated), props.strip())

    visual = out("xwininfo", "-id", wid)
    case("main_window_has_alpha_visual", "Depth: 32" in visual, "window depth is not 32")

    loaded = probe.wait_for("loaded ", 20.0)
    case("page_loads_from_custom_scheme", loaded == "loaded pimbrel://app/index.html label=main", str(loaded))

    version = probe.wait_for("reply e2e-version ")
    unknown = probe.wait_for("reply e2e-unknown ")
    unknown_error = json.loads(unknown.split(" ", 2)[2]).get("error", "") if unknown else ""
    case("invoke_round_trips_through_dispatcher", version == 'reply e2e-version "0.6.3"', str(version))
    case("unknown_command_gets_error_reply", "no_such_command" in unknown_error, str(unknown))

    missing = probe.wait_for("fetch-missing ")
    case("missing_asset_is_404", missing == "fetch-missing 404", str(missing))
    csp = probe.wait_for("csp ") or ""
    case("html_carries_content_security_policy",
         "script-src 'self'" in csp and "connect-src" in csp and "http://127.0.0.1:*" in csp, csp)
    # The pet page compiles WebAssembly (the 3D models' geometry decoder) and nothing else: no eval.
    case("pet_page_policy_allows_webassembly_but_no_eval", "script-src" in csp and "'wasm-unsafe-eval'" in csp
         and "'unsafe-eval'" not in csp, csp)
    violation = probe.wait_for("csp-violation ")
    loopback = probe.wait_for("loopback-fetch done")
    loopback_blocked = any("127.0.0.1" in l for l in probe.lines() if l.startswith("csp-violation"))
    case("policy_refuses_foreign_connections_only",
         violation is not None and "192.0.2.1" in violation and loopback and not loopback_blocked,
         f"{violation} / loopback blocked={loopback_blocked}")

    # Events from a thread other than the main one: the probe thread emits through the bridge.
    listening = probe.wait_for("reply e2e-listening ")
    got = None
    if listening:
        probe.emit("main", "e2e-ping", {"n": 7, "text": "ü\u2028</script>"})
        got = probe.wait_for("event e2e-ping ")
    case("background_thread_event_reaches_page",
         got is not None and json.loads(got.split(" ", 2)[2]) == {"n": 7, "text": "ü\u2028</script>"}, str(got))

    drawn = probe.wait_for("drawn")
    shot = os.path.join(probe.folder, "shot.png")
    ok_shot = False
    detail = "page never drew"
    if drawn:
        # Give the compositor a frame or two after the page's own.
        def screenshot_shows_block():
            if subprocess.run(["import", "-window", "root", shot], timeout=20).returncode != 0:
                return None
            return pixel(shot, cx, cy) if near(pixel(shot, cx, cy), (255, 0, 0)) else None
        cx, cy = g["x"] + g["w"] // 2, g["y"] + g["h"] // 2
        run_until(screenshot_shows_block, 5.0, 0.2)
        desktop = pixel(shot, g["x"] - 6, g["y"] - 6) if g["x"] >= 6 and g["y"] >= 6 else pixel(shot, g["x"] + g["w"] + 6, g["y"] + g["h"] + 6)
        # The cat sits in the bottom-right corner; the top-left corner is clear page.
        corner = pixel(shot, g["x"] + 4, g["y"] + 4)
        centre = pixel(shot, cx, cy)
        ok_shot = near(centre, (255, 0, 0)) and near(corner, desktop, 4)
        detail = f"centre {centre}, corner {corner}, desktop {desktop}"
    case("screenshot_shows_desktop_around_page_drawing", ok_shot, detail)

    # The page's click-through calls reach the window host. Which parts of the pet window take the
    # pointer is the pet window watcher's (it puts its own region back); pet_window.py checks that
    # clicks pass through outside the cat and reach the page on it.
    probe.emit("main", "e2e-ping", {"do": "ignore"})
    ignored = probe.wait_for("reply e2e-ignore ")
    probe.emit("main", "e2e-ping", {"do": "accept"})
    accepted = probe.wait_for("reply e2e-accept ")
    case("page_click_through_calls_answer",
         ignored == "reply e2e-ignore null" and accepted == "reply e2e-accept null",
         f"ignore={ignored} accept={accepted}")

    case("program_still_running", proc.poll() is None, f"exited with {proc.poll()}")


if __name__ == "__main__":
    sys.exit(main())
