#!/usr/bin/env python3
"""Restart as administrator end to end. The pet runs as an ordinary user (nobody) on a private
session bus with the tray watcher of tray.py; a stand-in pkexec first on its PATH hands each
request to this script (a real prompt needs an interactive polkit agent), which runs the command
as root the way pkexec does: a clean environment, root's home (a folder of its own here) and
PKEXEC_UID. Clicking the tray's "以管理员身份重启（捕获游戏键鼠）" must start exactly "env <the session's five
variables> <exe> --wait-pid <pid> --handoff-event <name>"; the user's pet then exits, and the root
copy takes the single-instance lock, shows its own tray as already elevated, and leaves every
file of the user's profile and runtime folder the user's.

Usage: admin_restart.py <build-dir>. Prints PASS/FAIL per case and "SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tray  # noqa: E402  (imports the GObject bindings, or re-runs under Debian's python)
import driver  # noqa: E402
from driver import case, run_until  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

USER = 65534
HANDED_ON = ["DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "TOVUNA_PROFILE_DIR"]

# Runs as the user: leaves the request (argv, NUL-separated) in the spool, waits for the answer
# (the elevated command's exit status) and ends with it, as pkexec ends with its program's.
STAND_IN = """#!/bin/sh
spool='{spool}'
printf '%s\\0' "$@" > "$spool/.req.$$" && mv "$spool/.req.$$" "$spool/req.$$"
while [ ! -f "$spool/done.$$" ]; do sleep 0.05; done
exit "$(cat "$spool/done.$$")"
"""


class Elevator:
    """This script's half of the stand-in: runs each request as root, once."""

    def __init__(self, spool, root_home):
        self.spool, self.root_home = spool, root_home
        self.requests, self.procs = [], []
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            for name in sorted(os.listdir(self.spool)):
                if not name.startswith("req."):
                    continue
                path = os.path.join(self.spool, name)
                with open(path, "rb") as f:
                    argv = [a.decode() for a in f.read().split(b"\0")[:-1]]
                os.unlink(path)
                self.requests.append(argv)
                env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": self.root_home, "USER": "root",
                       "LOGNAME": "root", "SHELL": "/bin/sh", "PKEXEC_UID": str(USER)}
                log = open(os.path.join(self.spool, "..", "elevated.log"), "w")
                proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
                self.procs.append(proc)
                threading.Thread(target=self.answer, args=(proc, name[4:]), daemon=True).start()
            time.sleep(0.05)

    def answer(self, proc, tag):
        code = proc.wait()
        with open(os.path.join(self.spool, f"done.{tag}"), "w") as f:
            f.write(str(code if code >= 0 else 128 - code))


def own(path, mode=0o755):
    os.makedirs(path, exist_ok=True)
    os.chown(path, USER, USER)
    os.chmod(path, mode)
    return path


def item_props(watcher, label):
    sender, _ = watcher.items[-1]
    reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    stack = [reply.unpack()[1]]
    while stack:
        node_id, props, children = stack.pop()
        if props.get("label") == label:
            return node_id, props
        stack.extend(children)
    return None, None


def labels(watcher):
    sender, _ = watcher.items[-1]
    reply = watcher.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    stack, found = [reply.unpack()[1]], []
    while stack:
        _, props, children = stack.pop()
        found.append(props.get("label"))
        stack.extend(children)
    return found


def not_the_users(top):
    """Every path under `top` (itself included) that the user does not own."""
    found = []
    for folder, dirs, files in os.walk(top):
        for p in [folder] + [os.path.join(folder, n) for n in files]:
            try:
                if os.lstat(p).st_uid != USER:
                    found.append(p)
            except FileNotFoundError:
                pass
    return found


def process_uid(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Uid:"):
                    return int(line.split()[2])
    except OSError:
        pass
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    run(build)
    return driver.summary()


def program_copy(build, work):
    """The program where the other user can run it: a build inside a private folder (a fresh
    clone under a 0700 temporary folder, a home) is out of its reach, so the case runs a copy laid
    out as an install is (bin/ and lib/ side by side, root's)."""
    prog = os.path.join(work, "program")
    for sub in ("bin", "lib"):
        os.makedirs(os.path.join(prog, sub))
    exe = os.path.join(prog, "bin", "pimbrel")
    shutil.copy2(os.path.join(build, "bin", "pimbrel"), exe)
    for name in os.listdir(os.path.join(build, "lib")):
        if name.startswith("libpimbrel_desktop"):
            shutil.copy2(os.path.join(build, "lib", name), os.path.join(prog, "lib", name))
    return exe


def run(build):
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-admin-")
    os.chmod(work, 0o755)
    exe = program_copy(build, work)
    spool = own(os.path.join(work, "spool"), 0o777)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "pkexec"), "w") as f:
        f.write(STAND_IN.format(spool=spool))
    os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
    home, profile = own(os.path.join(work, "home")), own(os.path.join(work, "profile"))
    run_dir = own(os.path.join(work, "run"), 0o700)
    settings = os.path.join(profile, "settings.json")
    with open(settings, "w") as f:
        json.dump({"language": "zh-CN", "alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True,
                   "soundEnabled": False}, f)
    os.chown(settings, USER, USER)
    root_home = os.path.join(work, "root-home")
    os.makedirs(root_home)
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": home, "DISPLAY": os.environ["DISPLAY"],
           "XDG_RUNTIME_DIR": run_dir, "TOVUNA_PROFILE_DIR": profile, "LANG": "C.UTF-8",
           "XAUTHORITY": os.path.join(home, ".Xauthority"),  # none: the display takes every local client
           "XDG_DATA_HOME": own(os.path.join(home, "data")), "XDG_CONFIG_HOME": own(os.path.join(home, "config")),
           "XDG_CACHE_HOME": own(os.path.join(home, "cache")), "PIMBREL_NOT_HANDED_ON": "1"}
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    bus_pid, user_pet, elevator = None, None, Elevator(spool, root_home)
    try:
        address, bus_pid = tray.start_bus(work, any_user=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        watcher = tray.Watcher(address)
        with open(os.path.join(work, "user.log"), "w") as log:
            user_pet = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT, user=USER, group=USER,
                                        extra_groups=[], start_new_session=True, cwd=home)
        case("user_pet_registers_its_tray", bool(run_until(lambda: watcher.items, 40)))
        if not watcher.items:
            return
        first_sender = watcher.items[-1][0]
        node, props = run_until(lambda: (lambda r: r if r[0] is not None else None)(item_props(watcher, "以管理员身份重启（捕获游戏键鼠）")), 10) \
            or (None, None)
        case("restart_item_is_offered", node is not None and props.get("enabled", True), f"{props} {labels(watcher)}")
        if node is None:
            return
        watcher.click_menu_item(node)
        case("one_elevated_start_is_asked", run_until(lambda: elevator.requests, 15) and len(elevator.requests) == 1,
             f"{elevator.requests}")
        if not elevator.requests:
            return
        argv = elevator.requests[0]
        names = [a.split("=", 1)[0] for a in argv[1:1 + len(HANDED_ON)]]
        tail = argv[1 + len(HANDED_ON):]
        case("it_is_env_with_the_sessions_variables_only", argv[0] == "/usr/bin/env" and names == HANDED_ON
             and f"TOVUNA_PROFILE_DIR={profile}" in argv and not any("PIMBREL_NOT_HANDED_ON" in a for a in argv), f"{argv}")
        case("then_the_program_with_the_hand_off_switches",
             tail[:3] == [exe, "--wait-pid", str(user_pet.pid)] and len(tail) == 5 and tail[3] == "--handoff-event", f"{tail}")

        ended = run_until(lambda: user_pet.poll() is not None, 15)
        case("user_pet_hands_over_and_exits", bool(ended) and user_pet.returncode == 0, f"{user_pet.returncode}")
        elevated = elevator.procs[0] if elevator.procs else None
        case("elevated_copy_runs_as_root", elevated is not None and elevated.poll() is None
             and process_uid(elevated.pid) == 0)
        # The copy's own tray: a second registration, whose item says it already runs elevated.
        second = run_until(lambda: watcher.items and watcher.items[-1][0] != first_sender, 40)
        case("elevated_copy_registers_its_tray", bool(second))
        if second:
            got = run_until(lambda: (lambda r: r if r[0] is not None else None)(item_props(watcher, "✓ 已管理员运行（游戏键鼠就绪）")), 10)
            case("its_item_says_elevated_and_is_off", bool(got) and got[1].get("enabled") is False, f"{got}")
        lock = os.path.join(run_dir, "pimbrel", "Pimbrel.SingleInstance.lock")
        holder = subprocess.run(["fuser", lock], capture_output=True, text=True).stdout.split()
        case("elevated_copy_holds_the_lock", elevated is not None and str(elevated.pid) in holder, f"{holder}")
        time.sleep(2)  # the copy's start-up saves
        strangers = not_the_users(profile) + not_the_users(run_dir)
        case("profile_and_runtime_files_stay_the_users", not strangers, f"{strangers[:8]}")
        shot = os.path.join(work, "elevated.png")
        driver.out("import", "-window", "root", shot)
        if os.path.exists(shot):
            artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts")
            os.makedirs(artifacts, exist_ok=True)
            shutil.copy(shot, os.path.join(artifacts, "admin_restart.png"))
    finally:
        loop.quit()
        elevator.stopping = True
        for proc in ([user_pet] if user_pet else []) + elevator.procs:
            tray.stop(proc)
        if bus_pid:
            try:
                os.kill(bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for name in ("user.log", "elevated.log"):
            path = os.path.join(work, name)
            if not all(driver.results) and os.path.exists(path):
                with open(path) as f:
                    print(f"--- {name}\n" + "".join(f.readlines()[-25:]))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
