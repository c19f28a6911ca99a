#!/usr/bin/env python3
"""The friends client in the real program, before any request: a plain session left in the profile
folder is sealed at start (no token bytes on disk or in the log), an invite link copied with xclip
is read from the X11 clipboard and only offered (pending, announced, nothing accepted), dismissed
for good, and a second start's invite makes even a dismissed code pending again.

Usage: friends_native.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

results = []
SERVICE = "http://127.0.0.1:9"  # a closed port: nothing in this case may reach a service
CODE_A = "a" * 64
CODE_B = "0123456789abcdef" * 4
TOKENS = ("e2e-ACCESS-7f3a", "e2e-REFRESH-91bc")


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def invoke(probe, name, cmd, args=None):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": name, "cmd": cmd, "args": args or {}})
    line = probe.wait_for(f"reply e2e-{name} ")
    return json.loads(line.split(" ", 2)[2]) if line else None


def copy_text(text):
    """xclip owns the CLIPBOARD until the next copy (it forks and serves the selection)."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def environment(work):
    """Called before the start, once the profile folder exists: a plain session lies there."""
    config = os.path.join(work, "config-home")
    os.makedirs(config)
    with open(os.path.join(work, "profile", "social-session.json"), "w") as f:
        json.dump({"origin": SERVICE, "access_token": TOKENS[0], "refresh_token": TOKENS[1],
                   "expires_at": int(time.time()) + 3600}, f)
    return {"TOVUNA_SOCIAL_URL": SERVICE, "XDG_CONFIG_HOME": config}


def main():
    build = os.path.abspath(sys.argv[1])
    with d.Program(build, "friends-native", extra_env=environment, into=results) as run:
        probe = run.probe
        up = probe.wait_for("loaded ", 30.0) and probe.wait_for("reply e2e-listening ", 10.0)
        case("friends_pet_page_listens", bool(up))
        if not up:
            return d.summary(results)

        status = invoke(probe, "status", "social_status") or {}
        enc = os.path.join(run.profile, "social-session.enc")
        sealed = open(enc, "rb").read() if os.path.exists(enc) else b""
        key = os.path.join(run.work, "config-home", "tovuna-pet", "data-protection.key")
        case("plain_session_is_sealed_at_start",
             status.get("signedIn") is True and status.get("serviceUrl") == SERVICE and sealed.startswith(b"TVDP")
             and not os.path.exists(os.path.join(run.profile, "social-session.json"))
             and all(t.encode() not in sealed for t in TOKENS)
             and oct(os.stat(enc).st_mode & 0o777) == "0o600" and os.path.exists(key)
             and oct(os.stat(key).st_mode & 0o777) == "0o600",
             f"status {status}, sealed {sealed[:5]!r}")

        copy_text(f"来加我好友吧： 【tovuna://invite?token={CODE_A}】 ")
        found = d.run_until(lambda: invoke(probe, f"clip{os.urandom(3).hex()}", "social_check_clipboard_invite"), 10.0, 0.3)
        status = invoke(probe, "after-clip", "social_status") or {}
        case("copied_invite_is_read_from_the_clipboard_and_only_offered",
             found == CODE_A and status.get("pendingInvite") == CODE_A and status.get("friendCount") == 0,
             f"found {found!r}, status {status}")

        invoke(probe, "dismiss", "social_dismiss_invite")
        again = invoke(probe, "clip-again", "social_check_clipboard_invite")
        status = invoke(probe, "after-dismiss", "social_status") or {}
        case("dismissed_invite_is_not_offered_again", again is None and status.get("pendingInvite") is None,
             f"again {again!r}, status {status}")

        copy_text("https://example.invalid/invite#" + CODE_B + " and text with no invite")
        other = invoke(probe, "clip-other", "social_check_clipboard_invite")
        case("a_link_of_an_unknown_host_is_no_invite", other is None, repr(other))

        # A second start hands over the dismissed code: it is pending again.
        second = subprocess.run([os.path.join(build, "bin", "pimbrel"), "tovuna://invite?token=" + CODE_A],
                                env=run.env, capture_output=True, timeout=30)
        pending = d.run_until(lambda: (invoke(probe, f"st{os.urandom(3).hex()}", "social_status") or {})
                              .get("pendingInvite") == CODE_A, 10.0, 0.3)
        case("second_start_invite_is_pending_even_when_dismissed", second.returncode == 0 and bool(pending),
             f"exit {second.returncode}")

        log = open(run.log_path, errors="replace").read()
        case("no_token_in_the_log", all(t not in log for t in TOKENS))
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
