#!/usr/bin/env python3
"""The tray icon end to end: the real pimbrel on the X display run.sh prepared, on a private
D-Bus session of its own with a small StatusNotifierWatcher written here. The watcher takes the
item's registration; calling the item's Activate toggles the pet window, ContextMenu opens the
"menu" window at the point; and with no watcher on the bus the program still starts.

Usage: tray.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    from gi.repository import Gio, GLib
except ImportError:
    # The interpreter on PATH may lack the GObject bindings; Debian's own has them.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("FAIL tray_setup: python3-gi is not installed")
    print("SUITE-RESULT 0 1")
    sys.exit(1)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import panel  # noqa: E402
from driver import case, out, results, run_until  # noqa: E402

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def window_titled(pid, title):
    """A viewable window of the process whose title is exactly `title`."""
    for wid in out("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        name = out("xprop", "-id", wid, "_NET_WM_NAME")
        if name.split("=", 1)[-1].strip() == f'"{title}"':
            return wid
    return None


def _info(wid):
    values = {}
    for line in out("xwininfo", "-id", wid).splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return values


def origin(wid):
    values = _info(wid)
    return values.get("Absolute upper-left X"), values.get("Absolute upper-left Y")


class Watcher:
    """A StatusNotifierWatcher on the private bus, recording every registration."""

    def __init__(self, address):
        self.items = []
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_get, None)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), None, Gio.DBusCallFlags.NONE, -1, None)

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def on_get(self, conn, sender, path, iface, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [i[1] for i in self.items]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    def call_item(self, method, x, y):
        sender, _ = self.items[-1]
        self.bus.call_sync(sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                           GLib.Variant("(ii)", (x, y)), None, Gio.DBusCallFlags.NONE, 5000, None)

    def menu_item_id(self, label, prefix=False):
        """The id of the native menu's entry labelled `label` (or starting with it), as the host
        reads the menu."""
        sender, _ = self.items[-1]
        reply = self.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        stack = [reply.unpack()[1]]
        while stack:
            node_id, props, children = stack.pop()
            text = props.get("label", "")
            if text == label or (prefix and text.startswith(label)):
                return node_id
            stack.extend(children)
        return None

    def click_menu_item(self, node_id):
        """What a tray host sends when the user clicks a native menu entry."""
        sender, _ = self.items[-1]
        self.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (node_id, "clicked", GLib.Variant("i", 0), 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)

    def submenu(self, label):
        """The entries of the native submenu labelled `label`: (id, label, toggle-state) each."""
        sender, _ = self.items[-1]
        reply = self.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        stack = [reply.unpack()[1]]
        while stack:
            node_id, props, children = stack.pop()
            if props.get("label", "") == label:
                return [(c[0], c[1].get("label", ""), c[1].get("toggle-state", 0)) for c in children]
            stack.extend(children)
        return None

    def item_property(self, name):
        sender, _ = self.items[-1]
        reply = self.bus.call_sync(sender, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]


def lock_is_held(path):
    """True when another process holds the flock (we take and drop it otherwise)."""
    import fcntl
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


# A session bus that starts no service on request: only what a case puts on it answers there. An
# accessibility bus started from it would announce itself on the display (the root window's
# AT_SPI_BUS, removed again when it goes down) beside the suite's own, and the suite's
# accessibility registry started meanwhile never comes up: every later start of it times out and
# no focused field reaches the privacy guard for the rest of the run.
PRIVATE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(work, any_user=False):
    """A private session bus; `any_user`: programs of other accounts may connect too."""
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(PRIVATE_BUS_CONFIG.replace("<allow own=\"*\"/>", "<allow own=\"*\"/>\n    <allow user=\"*\"/>")
                if any_user else PRIVATE_BUS_CONFIG)
    r = subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1", "--print-pid=1"],
                       capture_output=True, text=True, timeout=20)
    address, pid = r.stdout.split("\n")[:2]
    return address.strip(), int(pid)


class Session:
    """A fresh work folder with a private session bus in it, the watcher above on that bus and the
    GLib loop that serves the watcher: the tray of one case file. As a context manager it stops the
    loop and the bus and removes the folder last. env: the program's environment for that bus."""

    def __init__(self, name):
        self.work = tempfile.mkdtemp(prefix=f"pimbrel-e2e-{name}-")
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        self.bus_pid = None
        try:
            self.address, self.bus_pid = start_bus(self.work)
            self.watcher = Watcher(self.address)
        except BaseException:
            self.close()
            raise
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def close(self):
        self.loop.quit()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        self.close()


def start_program(exe, work, address, name, again=False):
    env = dict(os.environ, TOVUNA_PROFILE_DIR=os.path.join(work, name), DBUS_SESSION_BUS_ADDRESS=address,
               XDG_RUNTIME_DIR=os.path.join(work, name + "-run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=again)
    log = open(os.path.join(work, name + (".again" if again else "") + ".log"), "a" if again else "w")
    return subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tool_call(port, n):
    body = json.dumps({"jsonrpc": "2.0", "id": n, "method": "tools/call",
                       "params": {"name": "update_settings", "arguments": {"opacity": 0.9 if n % 2 else 1.0}}}).encode()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        conn.request("POST", "/mcp", body, {"Content-Type": "application/json", "Host": f"127.0.0.1:{port}"})
        reply = conn.getresponse()
        ok = reply.status == 200 and b'"result"' in reply.read()
        conn.close()
        return ok
    except OSError:
        return False


def dump_threads(pid, log_path):
    """Once per run, when PIMBREL_E2E_DUMP names a folder: every thread's stack of a program that
    has not ended after a quit, taken with gdb before the exit guard ends it."""
    folder = os.environ.get("PIMBREL_E2E_DUMP")
    if not folder or not shutil.which("gdb") or getattr(dump_threads, "done", False):
        return
    dump_threads.done = True
    os.makedirs(folder, exist_ok=True)
    r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], capture_output=True, text=True,
                       timeout=120)
    name = os.path.join(folder, f"quit-{pid}-{int(time.time())}")
    with open(name + ".txt", "w") as f:
        f.write(r.stdout + r.stderr)
    shutil.copy(log_path, name + ".log")


def quit_with_agent_calls_in_flight(watcher, proc, port, log_path, lock_path):
    """A tray quit while agents keep calling tools that change the settings (each waits on the
    main thread): the program still ends at once, not when its exit guard gives up."""
    case("agent_tool_call_answers", tool_call(port, 0))
    stop_calls = threading.Event()
    answered = [0]

    # The flood ends after 60 s whatever happens: a program that falls behind must not be fed for good.
    flood_until = time.monotonic() + 60

    def caller(k):
        n = k
        while not stop_calls.is_set() and time.monotonic() < flood_until:
            if tool_call(port, n):
                answered[0] += 1
            n += 8
    callers = [threading.Thread(target=caller, args=(k,), daemon=True) for k in range(8)]
    for t in callers:
        t.start()
    time.sleep(1.0)
    quit_id = watcher.menu_item_id("退出 Pimbrel")
    case("quit_is_in_the_menu_of_the_next_start", quit_id is not None)
    if quit_id is None:
        stop_calls.set()
        return
    # A settings change updates the entries in place: the id the host read a second ago still
    # names the quit entry (a rebuild under new ids dropped clicks on the open menu).
    time.sleep(1.0)
    case("quit_keeps_its_menu_id_while_agents_change_settings",
         watcher.menu_item_id("退出 Pimbrel") == quit_id and answered[0] > 0,
         f"id {quit_id} -> {watcher.menu_item_id('退出 Pimbrel')}, {answered[0]} calls answered")
    # Should an id still go stale, look the entry up again and click until one lands. A click that landed gives up the single-instance lock at once (the quit's first
    # step), so the exit is timed from there: it must come within 3 s, never at the exit guard's
    # 10 s (a main loop with a backlog of menu rebuilds ahead of its quit once took that long).
    status, took, landed = None, None, None
    clicks_until = time.monotonic() + 20
    while landed is None and time.monotonic() < clicks_until:
        for _ in range(50):
            if time.monotonic() >= clicks_until:
                break
            try:
                watcher.click_menu_item(watcher.menu_item_id("退出 Pimbrel"))
                break
            except Exception:  # noqa: BLE001 (a stale id)
                time.sleep(0.02)
        if run_until(lambda: not lock_is_held(lock_path), 3, 0.01):
            landed = time.monotonic()
            break
    try:
        status = proc.wait(4)
    except subprocess.TimeoutExpired:
        dump_threads(proc.pid, log_path)
        try:
            status = proc.wait(12)
        except subprocess.TimeoutExpired:
            pass
    if landed is not None and status is not None:
        took = time.monotonic() - landed
        print(f"# the quit under the flood ended {took:.2f} s after it landed", flush=True)
    stop_calls.set()
    for t in callers:
        t.join(25)
    with open(log_path, errors="replace") as f:
        log = f.read()
    case("quit_with_agent_calls_in_flight_ends_at_once",
         status == 0 and took is not None and took < 3 and "ending the process" not in log,
         f"status {status}, quit landed {landed is not None}, ended {took if took is None else round(took, 1)} s after, "
         f"{answered[0]} calls answered before")


def display_submenu(exe, work):
    """On two RandR monitors the tray's "选择显示器" lists both displays and free placement, the
    choice ticked; choosing the left display from it moves the pet there and ticks it."""
    from pet_window import SplitScreen, screen_size
    sw, sh = screen_size()
    screens = SplitScreen()
    address, bus = start_bus(work)
    proc = None
    try:
        screens.split(sw, sh)
        watcher = Watcher(address)
        proc = start_program(exe, work, address, "displays")
        pet = run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna"), 30)
        registered = run_until(lambda: watcher.items, 15)
        if not pet or not registered:
            case("display_submenu_setup", False, f"pet {pet} registrations {watcher.items}")
            return
        entries = run_until(lambda: (lambda e: e if e and len(e) == 3 else None)(watcher.submenu("选择显示器")), 10) or []
        labels = [label for _, label, _ in entries]
        case("display_submenu_lists_both_displays_and_free_placement",
             len(entries) == 3 and "主显示器" in labels[0] and labels[1].endswith("显示器 2") and labels[2] == "自由摆放",
             f"entries {entries}")
        case("display_submenu_ticks_free_placement_at_first",
             len(entries) == 3 and [t for _, _, t in entries] == [0, 0, 1], f"entries {entries}")
        if len(entries) != 3:
            return
        # The primary display is the right half; the second entry is the left one.
        watcher.click_menu_item(entries[1][0])
        on_left = run_until(lambda: (lambda x, y: x is not None and x + _info(pet)["Width"] <= sw // 2)(*origin(pet)), 10)
        case("display_chosen_in_the_tray_moves_the_pet", bool(on_left), f"pet at {origin(pet)} {_info(pet)}")
        ticked = run_until(lambda: (lambda e: e if e and [t for _, _, t in e] == [0, 1, 0] else None)(
            watcher.submenu("选择显示器")), 10)
        case("display_submenu_ticks_the_chosen_display", bool(ticked), f"entries {watcher.submenu('选择显示器')}")
        with open(os.path.join(work, "displays", "settings.json")) as f:
            stored = json.load(f).get("windowsDisplayId")
        case("display_chosen_in_the_tray_is_saved", stored is not None and "@0," in stored, f"windowsDisplayId {stored}")
        # The ticks came with a new menu: its entries carry new ids.
        entries = watcher.submenu("选择显示器") or []
        if len(entries) != 3:
            return
        watcher.click_menu_item(entries[2][0])
        free = run_until(lambda: (lambda e: e if e and [t for _, _, t in e] == [0, 0, 1] else None)(
            watcher.submenu("选择显示器")), 10)
        case("free_placement_from_the_tray_ticks_it", bool(free), f"entries {watcher.submenu('选择显示器')}")
    finally:
        if proc:
            stop(proc)
        screens.close()
        try:
            os.kill(bus, signal.SIGTERM)
        except ProcessLookupError:
            pass


def main():
    build = os.path.abspath(sys.argv[1])
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-tray-")
    bus_pids, procs = [], []
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    try:
        display_submenu(exe, work)

        # Without a watcher: the start goes on and the pet appears.
        address, pid = start_bus(work)
        bus_pids.append(pid)
        bare = start_program(exe, work, address, "bare")
        procs.append(bare)
        case("starts_without_a_tray_host", run_until(lambda: window_titled(bare.pid, "托芙娜 Tovuna") and bare.poll() is None, 30))
        stop(bare)

        address, pid = start_bus(work)
        bus_pids.append(pid)
        watcher = Watcher(address)
        proc = start_program(exe, work, address, "hosted")
        procs.append(proc)
        pet = run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna"), 30)
        case("pet_window_maps", pet)

        def log_text():
            with open(os.path.join(work, "hosted.log"), errors="replace") as f:
                return f.read()
        case("start_says_where_the_pet_is", run_until(lambda: "[pimbrel] start: the pet is up: window" in log_text(), 10),
             log_text()[-600:])
        registered = run_until(lambda: watcher.items, 15)
        case("item_registers_with_the_watcher", registered and registered[-1][1].startswith("org.kde.StatusNotifierItem-"),
             f"registrations {watcher.items}")
        if not registered or not pet:
            return
        case("item_says_who_it_is", watcher.item_property("Id") == "zuno-tray"
             and "0.6.3" in watcher.item_property("ToolTip")[3], f"tooltip {watcher.item_property('ToolTip')}")
        case("item_exports_its_menu", watcher.item_property("Menu") == "/MenuBar")

        watcher.call_item("Activate", 10, 10)
        case("activate_hides_the_pet", run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna") is None, 10))
        watcher.call_item("Activate", 10, 10)
        case("activate_again_shows_it", run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna"), 10))

        # 1280x800 screen, click at the bottom right: the menu's right edge keeps 10 px, it sits
        # low (the point is in the lower two thirds), 576 logical px tall.
        watcher.call_item("ContextMenu", 1200, 790)
        menu = run_until(lambda: window_titled(proc.pid, "托芙娜"), 20)
        case("context_menu_opens_the_menu_window", menu)
        if menu:
            at = run_until(lambda: (lambda p: p if p == (926, 214) else None)(origin(menu)), 5) or origin(menu)
            case("menu_opens_at_the_point", at == (926, 214), f"menu at {at}")
            watcher.call_item("ContextMenu", 1200, 790)
            case("second_context_menu_hides_it", run_until(lambda: window_titled(proc.pid, "托芙娜") is None, 10))

            # The panel's x closes the menu through the program; a tray right-click opens it again
            # (a menu hidden behind the program's back would take two right-clicks).
            time.sleep(1.0)
            watcher.call_item("ContextMenu", 1200, 790)
            menu = run_until(lambda: window_titled(proc.pid, "托芙娜"), 20)
            # The x is the header's last button, in the panel's top right corner (12 px in, 34 px).
            size = run_until(lambda: (lambda g: g if g.get("Width") else None)(_info(menu)), 5) if menu else None
            box = (size["Width"] - 12 - 34, 10, 34, 34) if size else None
            closed = False
            if box:
                time.sleep(1.0)  # the page has drawn its header
                panel.click_at(menu, box)
                closed = run_until(lambda: window_titled(proc.pid, "托芙娜") is None, 10)
            reopened = None
            if closed:
                watcher.call_item("ContextMenu", 1200, 790)
                reopened = run_until(lambda: window_titled(proc.pid, "托芙娜"), 10)
            case("menu_closed_with_x_opens_again_from_the_tray", bool(box) and bool(closed) and bool(reopened),
                 f"menu {menu}, close button at {box}, closed {closed}, reopened {reopened}")
            if reopened:
                watcher.call_item("ContextMenu", 1200, 790)
                run_until(lambda: window_titled(proc.pid, "托芙娜") is None, 10)
        case("program_still_runs", proc.poll() is None)

        # Pause from the tray, then start again: the pet comes back where it stood, unpaused.
        before = _info(pet)
        pause = watcher.menu_item_id("暂停监听并隐藏（游戏反作弊护航）", prefix=True)
        if pause is not None:
            watcher.click_menu_item(pause)
            case("pause_hides_the_pet", run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna") is None, 10))
            case("tray_says_paused", run_until(lambda: "躲猫猫" in watcher.item_property("ToolTip")[3], 10),
                 f"tooltip {watcher.item_property('ToolTip')}")
            second = start_program(exe, work, address, "hosted", again=True)
            procs.append(second)
            try:
                status = second.wait(15)
            except subprocess.TimeoutExpired:
                status = None
            case("second_start_hands_over_and_ends", status == 0, f"status {status}")
            back = run_until(lambda: window_titled(proc.pid, "托芙娜 Tovuna"), 10)
            case("second_start_brings_the_pet_back", back)
            if back:
                def in_place():
                    # The window may have grown for bubble room (up, left and right, clipped by
                    # the screen); the cat stands on the same bottom line inside the old span.
                    now = _info(back)
                    if len(now) < 4:
                        return None
                    x, y, w, h = (now[k] for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
                    bx, by, bw, bh = (before[k] for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
                    return now if (y + h == by + bh and x <= bx and x + w >= bx + bw) else None
                at = run_until(in_place, 5)
                case("pet_comes_back_where_it_stood", at, f"now {_info(back)}, was {before}")
            case("second_start_ends_the_pause", run_until(lambda: "躲猫猫" not in watcher.item_property("ToolTip")[3], 10),
                 f"tooltip {watcher.item_property('ToolTip')}")
        else:
            case("pause_item_is_in_the_menu", False, "no pause_guard entry")

        # A cat chosen in the tray's cat menu is the one the settings file keeps.
        profile = os.path.join(work, "hosted")
        calico = watcher.menu_item_id("🌸 三花猫")
        case("cat_menu_offers_calico", calico is not None)
        if calico is not None:
            watcher.click_menu_item(calico)

            def stored_breed():
                try:
                    with open(os.path.join(profile, "settings.json")) as f:
                        return json.load(f).get("catBreed")
                except (OSError, ValueError):
                    return None
            case("cat_chosen_in_the_tray_is_saved", run_until(lambda: stored_breed() == "calico", 10), f"catBreed {stored_breed()}")

        # A pause shortcut written to the settings file is the one the input hook binds: the
        # old one stops pausing, the new one pauses and resumes.
        def paused():
            return "躲猫猫" in watcher.item_property("ToolTip")[3]
        try:
            with open(os.path.join(profile, "settings.json")) as f:
                record = json.load(f)
        except (OSError, ValueError):
            record = None
        case("settings_file_is_there_to_edit", record is not None)
        if record is not None:
            record["pauseHotkey"] = "Ctrl+Alt+K"
            with open(os.path.join(profile, "settings.json"), "w") as f:
                json.dump(record, f)
            time.sleep(2)  # the file watcher's reload
            subprocess.run(["xdotool", "key", "alt+shift+p"], timeout=10)
            time.sleep(1)
            case("old_pause_shortcut_no_longer_pauses", not paused(), f"tooltip {watcher.item_property('ToolTip')}")
            subprocess.run(["xdotool", "key", "ctrl+alt+k"], timeout=10)
            case("new_pause_shortcut_pauses", run_until(paused, 10), f"tooltip {watcher.item_property('ToolTip')}")
            time.sleep(1.0)  # presses closer than the hotkey's repeat gap count as one
            subprocess.run(["xdotool", "key", "ctrl+alt+k"], timeout=10)
            case("new_pause_shortcut_resumes", run_until(lambda: not paused(), 10), f"tooltip {watcher.item_property('ToolTip')}")

        # Quit from the tray's own menu: the process and every web process end, the lock is free
        # and the next start owns it.
        web = [p for p in driver.processes_with_env("TOVUNA_PROFILE_DIR", profile) if p != proc.pid]
        case("web_processes_run_beside_the_pet", len(web) > 0, f"{web}")
        quit_id = watcher.menu_item_id("退出 Pimbrel")
        case("quit_is_in_the_menu", quit_id is not None)
        if quit_id is not None:
            watcher.click_menu_item(quit_id)
            try:
                status = proc.wait(15)
            except subprocess.TimeoutExpired:
                status = None
            case("quit_from_the_tray_ends_the_process", status == 0, f"status {status}")
            case("quit_ends_every_web_process",
                 run_until(lambda: not driver.processes_with_env("TOVUNA_PROFILE_DIR", profile), 10),
                 f"left {driver.processes_with_env('TOVUNA_PROFILE_DIR', profile)}")
            lock = os.path.join(work, "hosted-run", "pimbrel", "Pimbrel.SingleInstance.lock")
            case("quit_releases_the_lock", not lock_is_held(lock))
            # The next start serves agents, so a tray quit can meet tool calls in flight.
            port = free_port()
            with open(os.path.join(profile, "settings.json")) as f:
                record = json.load(f)
            record.update(mcpEnabled=True, mcpPort=port)
            with open(os.path.join(profile, "settings.json"), "w") as f:
                json.dump(record, f)
            known = len(watcher.items)
            nxt = start_program(exe, work, address, "hosted", again=True)
            procs.append(nxt)
            case("next_start_owns_the_lock", run_until(lambda: lock_is_held(lock) and nxt.poll() is None, 20)
                 and run_until(lambda: window_titled(nxt.pid, "托芙娜 Tovuna"), 30))
            # A tray quit while eight agents flood settings changes: the quit lands and ends the process.
            if run_until(lambda: len(watcher.items) > known, 15):
                quit_with_agent_calls_in_flight(watcher, nxt, port, os.path.join(work, "hosted.again.log"), lock)
    finally:
        for p in procs:
            stop(p)
        for pid in bus_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        loop.quit()
        if not all(results):
            for name in ("bare", "hosted"):
                path = os.path.join(work, name + ".log")
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        sys.stdout.write(f"--- {name} output ---\n" + f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
        driver.summary()


if __name__ == "__main__":
    main()
    sys.exit(0 if results and all(results) else 1)
