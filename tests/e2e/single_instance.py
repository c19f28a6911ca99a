#!/usr/bin/env python3
"""Single instance and hand-off of the real program on the suite's X server (DISPLAY set by
run.sh): the first start takes the lock, a second start with an invite hands it over and ends
saying so on one line,
a killed instance leaves the lock to the next, and --wait-pid waits for a live process.
Usage: single_instance.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT <p> <f>"."""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time

results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(("PASS " if ok else "FAIL ") + name + ("" if ok else ": " + detail), flush=True)


def run_until(cond, limit=15.0):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def lock_is_held(path):
    """True when another process holds the flock (we take and drop it otherwise)."""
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


def handles_sigterm(pid):
    """True once the process has its own handler for SIGTERM (SigCgt in its status)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    except OSError:
        pass
    return False


def viewable_main(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def main():
    build = os.path.abspath(sys.argv[1])
    exe = os.path.join(build, "bin", "pimbrel")
    work = tempfile.mkdtemp(prefix="pimbrel-e2e-si-")
    env = dict(os.environ)
    env["TOVUNA_PROFILE_DIR"] = os.path.join(work, "profile")
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    lock = os.path.join(env["XDG_RUNTIME_DIR"], "pimbrel", "Pimbrel.SingleInstance.lock")
    wake = os.path.join(env["TOVUNA_PROFILE_DIR"], "pending-invite.wake")
    code = "0123456789abcdef" * 4
    started = []

    def start(*args, log="first"):
        p = subprocess.Popen([exe, *args], env=env, stdout=open(os.path.join(work, log + ".out"), "w"),
                             stderr=open(os.path.join(work, log + ".log"), "w"))
        started.append(p)
        return p

    def log_of(name, ext=".log"):
        try:
            with open(os.path.join(work, name + ext)) as f:
                return f.read()
        except OSError:
            return ""

    os.makedirs(env["TOVUNA_PROFILE_DIR"])
    with open(os.path.join(env["TOVUNA_PROFILE_DIR"], "settings.json"), "w") as f:
        f.write('{"alwaysOnTop": true, "clickThroughLocked": false, "showKeyBubbles": true, "soundEnabled": true, '
                '"language": "en-US"}')
    try:
        first = start()
        ok = run_until(lambda: lock_is_held(lock)) and run_until(lambda: viewable_main(first.pid))
        case("first_start_takes_the_lock", ok, log_of("first")[-400:])

        subprocess.run(["xdotool", "search", "--pid", str(first.pid), "windowminimize"], capture_output=True)
        second = start("tovuna://invite?token=" + code, log="second")
        try:
            status = second.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        case("second_start_exits_0", status == 0, "status %r" % status)
        # Its terminal hears why no second pet appeared, on one line, in the settings' language.
        said = log_of("second", ".out")
        case("second_start_says_the_running_pet_was_shown", said == "Pimbrel is already running: the running pet was shown.\n",
             repr(said))
        shown = run_until(lambda: "show-existing: shown by a second start, with an invite" in log_of("first"))
        case("first_takes_the_invite_and_shows_the_pet",
             shown and run_until(lambda: not os.path.exists(wake)) and run_until(lambda: viewable_main(first.pid)),
             log_of("first")[-400:])
        case("second_start_left_the_first_running", first.poll() is None and lock_is_held(lock))

        # The repair switch: a pet locked click-through cannot be clicked; a second start with
        # --unlock clears the lock in the stored settings (the running pet reads them back).
        settings_path = os.path.join(env["TOVUNA_PROFILE_DIR"], "settings.json")
        import json
        try:
            with open(settings_path) as f:
                record = json.load(f)
        except (OSError, ValueError):
            record = {"alwaysOnTop": True, "showKeyBubbles": True, "soundEnabled": True}
        record["clickThroughLocked"] = True
        with open(settings_path, "w") as f:
            json.dump(record, f)
        unlock = start("--unlock", log="unlock")
        try:
            status = unlock.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None

        def locked():
            try:
                with open(settings_path) as f:
                    return json.load(f).get("clickThroughLocked")
            except (OSError, ValueError):
                return None
        case("unlock_clears_the_click_through_lock", status == 0 and run_until(lambda: locked() is False, 5),
             "status %r, clickThroughLocked %r, %s" % (status, locked(), log_of("unlock")[-300:]))

        first.send_signal(signal.SIGKILL)
        first.wait()
        case("kill_9_releases_the_lock", not lock_is_held(lock))
        third = start(log="third")
        case("next_start_takes_the_lock", run_until(lambda: lock_is_held(lock)) and third.poll() is None, log_of("third")[-400:])
        third.send_signal(signal.SIGTERM)
        third.wait(timeout=10)

        sleeper = subprocess.Popen(["sleep", "30"])
        started.append(sleeper)
        waiting = start("--wait-pid", str(sleeper.pid), log="waiting")
        time.sleep(1.0)  # the observation window: it must still be waiting here
        held_early = lock_is_held(lock)
        sleeper.kill()
        sleeper.wait()
        proceeds = run_until(lambda: lock_is_held(lock))
        case("wait_pid_waits_for_a_live_process_then_proceeds", not held_early and proceeds and waiting.poll() is None,
             "held early %r, proceeded %r" % (held_early, proceeds))
        waiting.send_signal(signal.SIGTERM)
        waiting.wait(timeout=10)

        # A quit that comes while the pet is still starting (its web process being launched) ends
        # the program: by the quit road, or, in the moment before the road is open, by the signal
        # itself, never by an abort. The delays after the signal handler is in place cover the
        # stretch in which the web process is started.
        endings = []
        for i, delay in enumerate((0.04, 0.06, 0.08, 0.1, 0.12, 0.14, 0.16, 0.2, 0.3)):
            early = start(log="early%d" % i)
            run_until(lambda: handles_sigterm(early.pid) or early.poll() is not None, 10)
            time.sleep(delay)
            early.send_signal(signal.SIGTERM)
            try:
                endings.append((delay, early.wait(timeout=15)))
            except subprocess.TimeoutExpired:
                endings.append((delay, "still running"))
        case("a_quit_during_start_up_never_aborts", all(code in (0, -signal.SIGTERM) for _, code in endings), "%r" % endings)
    finally:
        for p in started:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        subprocess.run(["rm", "-rf", work])
    passed = sum(1 for r in results if r)
    print("SUITE-RESULT %d %d" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
