#!/usr/bin/env python3
"""Session and display power end to end: the real program with a private system bus on which
python3-dbusmock plays the login manager (its logind template, one session "c1"). Locking the
session sends "zuno-display-sleep" true to the pet page once, unlocking sends false; locking while
the display is off sends nothing; the machine's PrepareForSleep does the same as a lock; the
display going off (the X screen saver: this X server has no DPMS) rests the pet too.
Usage: session_power.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import subprocess
import sys
import time

import driver
from driver import case, run_until

LOGIN1 = ["-d", "org.freedesktop.login1"]
SESSION = "/org/freedesktop/login1/session/c1"


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--system", *LOGIN1, *args], capture_output=True, text=True, timeout=10)


def page_events(probe, name):
    prefix = f"trace event {name} "
    return [json.loads(l[len(prefix):]) for l in probe.lines() if l.startswith(prefix)]


def sleeps(probe):
    return page_events(probe, "zuno-display-sleep")


def settle(probe, count, limit=5.0):
    """Waits for the count-th event, then a little more to see that no other follows."""
    got = run_until(lambda: len(sleeps(probe)) >= count, limit)
    time.sleep(1.5)
    return bool(got)


def drive(run):
    probe = run.probe
    if not probe.wait_for("reply e2e-listening ", 30.0):
        case("session_probe_listens", False)
        return
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^zuno-display-sleep$"})
    time.sleep(2.0)  # the session thread has found its session by now
    case("nothing_said_at_start", sleeps(probe) == [], f"{sleeps(probe)}")

    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.Lock")
    settle(probe, 1)
    case("lock_says_asleep_once", sleeps(probe) == [True], f"{sleeps(probe)}")
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.Unlock")
    settle(probe, 2)
    case("unlock_says_awake", sleeps(probe) == [True, False], f"{sleeps(probe)}")

    # The display off: the pet rests; a lock meanwhile says nothing more.
    subprocess.run(["xset", "s", "activate"], timeout=10)
    settle(probe, 3)
    case("display_off_says_asleep", sleeps(probe) == [True, False, True], f"{sleeps(probe)}")
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.Lock")
    time.sleep(2.0)
    case("lock_while_the_display_is_off_says_nothing", sleeps(probe) == [True, False, True], f"{sleeps(probe)}")
    subprocess.run(["xset", "s", "reset"], timeout=10)
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.Unlock")
    settle(probe, 4)
    case("unlock_wakes_it", sleeps(probe) == [True, False, True, False], f"{sleeps(probe)}")

    # The machine going to sleep and waking up.
    gdbus("-o", "/org/freedesktop/login1", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
          "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<true>]")
    settle(probe, 5)
    gdbus("-o", "/org/freedesktop/login1", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
          "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<false>]")
    settle(probe, 6)
    case("sleep_and_resume", sleeps(probe)[4:] == [True, False], f"{sleeps(probe)}")

    # A session that comes back at the lock screen: the locker's hint says locked.
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.SetLockedHint", "true")
    settle(probe, 7)
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.Unlock")
    time.sleep(2.0)
    case("unlock_while_the_hint_says_locked_stays_asleep", sleeps(probe)[6:] == [True], f"{sleeps(probe)}")
    gdbus("-o", SESSION, "-m", "org.freedesktop.login1.Session.SetLockedHint", "false")
    settle(probe, 8)
    case("hint_off_wakes_it", sleeps(probe)[6:] == [True, False], f"{sleeps(probe)}")


def main():
    build = os.path.abspath(sys.argv[1])
    started = []
    try:
        # A private bus standing in for the system bus, and the login manager on it.
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, timeout=10)
        address, bus_pid = bus.stdout.split()[:2]
        started.append(int(bus_pid))
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
        mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(mock)
        up = run_until(lambda: gdbus("-o", "/org/freedesktop/login1", "-m",
                                     "org.freedesktop.login1.Manager.CanSuspend").returncode == 0, 10.0)
        added = gdbus("-o", "/org/freedesktop/login1", "-m", "org.freedesktop.DBus.Mock.AddSession",
                      "c1", "seat0", "1000", "alice", "true")
        case("login_manager_mock_runs", bool(up) and added.returncode == 0, added.stderr)
        if up:
            settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True,
                        "soundEnabled": False, "renderMode": "2d"}
            with driver.Program(build, "session", settings=settings,
                                extra_env={"DBUS_SYSTEM_BUS_ADDRESS": address, "XDG_SESSION_ID": "c1"}) as run:
                drive(run)
    finally:
        subprocess.run(["xset", "s", "reset"], timeout=10)
        for p in reversed(started):
            try:
                if isinstance(p, int):
                    os.kill(p, 15)
                else:
                    p.terminate()
                    p.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
    return driver.summary()


if __name__ == "__main__":
    sys.exit(main())
