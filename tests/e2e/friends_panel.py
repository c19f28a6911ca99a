#!/usr/bin/env python3
"""The friends tab in the real program against the loopback friends service
(tests/integration/friends_service.py), as a user meets it: opening the panel's friends tab signs
the cat up (no password) and lists the service's friend with its hostile name as text; a click
opens the room, a chip and a typed whisper reach the service; a second start with an invite link
shows the invite card, and nothing is redeemed before "一键牵手领耳机" is clicked; the add form
sends a typed pet id upper-cased; "复制邀请链接" leaves the decorated link on the X11 clipboard; a
friend's visit brings the guest cat to the pet window's right edge with the friend bubble.
Screenshots go to <build>/e2e-artifacts/.

Usage: friends_panel.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import contextlib
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from pet_page import Shots  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_SCRIPT = os.path.join(HERE, "..", "integration", "friends_service.py")
CODE = "0123456789abcdef" * 4
SETTINGS = dict(d.BASE_SETTINGS, scale=0.44, obsEnabled=False, obsPort=27465, language="zh-CN", catBreed="ragdoll")
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def service_log(base):
    with urllib.request.urlopen(base + "/log", timeout=10) as r:
        return json.loads(r.read())


def operations(base, name=None):
    return [e["body"] for e in service_log(base) if e["path"] == "/rest/v1/rpc/pet_social"
            and (name is None or e["body"].get("operation") == name)]


def post(base, path, value):
    req = urllib.request.Request(base + path, data=json.dumps(value).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


def text(probe, selector):
    return json.loads(p.ask(probe, "menu", "text", selector) or "null")


@contextlib.contextmanager
def friends_service():
    """The loopback friends service of one case file: gives its base URL, and stops it after."""
    service = subprocess.Popen([sys.executable, SERVICE_SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield "http://127.0.0.1:%d" % json.loads(service.stdout.readline())["http"]
    finally:
        service.stdin.close()
        service.wait(10)


def open_panel(run):
    """The control panel opened by the pet's own route and its page heard from: the window, None
    when none opened."""
    p.invoke(run.probe, "main", 1, "open_context_menu", {})
    wid = p.menu_window(run.proc.pid)
    if wid is not None:
        d.run_until(lambda: run.probe.lines("menu"), 15)
    return wid


def friends_tab(probe, wid):
    """A click on the panel's friends tab (the first one signs the cat up): true once the
    service's friend is listed."""
    p.click(probe, wid, '#tabs [data-tab="friends"]')
    return d.run_until(lambda: text(probe, "#friends-list .friend-name") == "<b>Mochi</b>", 25)


def no_token_in_the_log(run, base):
    """Every token the service was shown stays out of the program's output."""
    log = open(run.log_path, errors="replace").read()
    tokens = [e["authorization"] for e in service_log(base) if e.get("authorization")]
    return bool(tokens) and all(t.split(" ", 1)[1] not in log for t in tokens)


def xclip_text():
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=10)
    return r.stdout.decode(errors="replace") if r.returncode == 0 else None


def type_into(probe, wid, selector, words):
    """Clicks the field and types as a user does; when the keys went elsewhere (the window had not
    taken the focus yet), the user clicks once more and types again."""
    for _ in range(2):
        p.click(probe, wid, selector)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10, capture_output=True)
        subprocess.run(["xdotool", "type", "--delay", "60", words], timeout=20)
        time.sleep(0.2)
        if json.loads(p.ask(probe, "menu", "prop", selector, name="value") or "null") == words:
            return True
    return False


def friends_env(base, prepare=None):
    """The program's environment against the loopback friends service at base: configuration and page
    storage of its own (prepare(work) may lay files into the work folder first)."""
    def environment(work):
        config = os.path.join(work, "config-home")
        os.makedirs(config)
        if prepare:
            prepare(work)
        return {"TOVUNA_SOCIAL_URL": base, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": os.path.join(work, "data-home")}
    return environment


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(d.artifacts(build))
    with friends_service() as base:

        environment = friends_env(base)

        with d.Program(build, "friends-panel", settings=SETTINGS, extra_env=environment, into=results) as run:
            probe = run.probe
            up = probe.wait_for("loaded ", 30.0)
            case("friends_panel_pet_page_up", bool(up))
            if not up:
                return d.summary(results)
            wid = open_panel(run)
            case("friends_panel_opens", wid is not None)
            if wid is None:
                return d.summary(results)
            name = friends_tab(probe, wid)
            signups = [e for e in service_log(base) if e["path"] == "/auth/v1/signup"]
            shot = shots.take("friends-list")
            case("opening_the_tab_signs_up_and_lists_the_friend_as_text", bool(name) and len(signups) == 1
                 and text(probe, "#status") == "ID pet-1 · 双击猫可唤出",
                 f"name {text(probe, '#friends-list .friend-name')!r}, signups {len(signups)}, status {text(probe, '#status')!r}, shot {shot}")

            p.click(probe, wid, '#friends-list [data-peer="f1"]')
            opened = d.run_until(lambda: text(probe, "#room-name") == "<b>Mochi</b>", 10)
            p.click(probe, wid, '#chips [data-kind="peek"]')
            type_into(probe, wid, "#whisper", "hi mochi")
            subprocess.run(["xdotool", "key", "Return"], timeout=10)
            sent = d.run_until(lambda: [o["payload"].get("kind") for o in operations(base, "send")] == ["peek", "whisper"] or None, 10)
            lines = d.run_until(lambda: (text(probe, "#messages") or "").endswith("hi mochi") and text(probe, "#messages"), 10)
            shot = shots.take("friends-room")
            bodies = [o["payload"].get("body") for o in operations(base, "send")]
            case("the_room_sends_a_chip_and_a_typed_whisper", bool(opened) and bool(sent) and bodies == ["", "hi mochi"] and bool(lines)
                 and bool(operations(base, "history")),
                 f"sent {operations(base, 'send')}, messages {text(probe, '#messages')!r}, shot {shot}")

            # A second start with an invite: the panel shows the card; nothing is redeemed before the click.
            p.click(probe, wid, "#room-back")
            second = subprocess.run([os.path.join(build, "bin", "pimbrel"), "tovuna://invite?token=" + CODE],
                                    env=run.env, capture_output=True, timeout=30)
            card = d.run_until(lambda: text(probe, "#invite-from") == "「Inviter」喊你串门 · 牵手立解降噪耳机", 15)
            time.sleep(1.0)
            redeemed_before = operations(base, "redeem")
            shot = shots.take("friends-invite-card")
            case("a_second_start_shows_the_invite_card_and_redeems_nothing", second.returncode == 0 and bool(card)
                 and redeemed_before == [] and [o["payload"] for o in operations(base, "preview")] == [{"token": CODE}],
                 f"exit {second.returncode}, card {text(probe, '#invite-from')!r}, redeem {redeemed_before}, shot {shot}")
            p.click(probe, wid, "#invite-accept")
            inviter = d.run_until(lambda: "Inviter" in (text(probe, "#friends-list") or ""), 10)
            case("accepting_the_card_redeems_the_code_and_lists_the_inviter",
                 [o["payload"] for o in operations(base, "redeem")] == [{"token": CODE}] and bool(inviter)
                 and text(probe, "#invite-card") is None, f"redeem {operations(base, 'redeem')}, list {text(probe, '#friends-list')!r}")

            p.click(probe, wid, "#open-add")
            type_into(probe, wid, "#add-input", "pet-42x")
            p.click(probe, wid, "#add-submit")
            asked = d.run_until(lambda: [o["payload"] for o in operations(base, "request")] == [{"petId": "PET-42X"}], 10)
            case("the_add_form_sends_a_typed_pet_id_upper_cased", bool(asked), f"requests {operations(base, 'request')}")

            p.click(probe, wid, "#open-add")
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"before", timeout=10)
            p.click(probe, wid, "#copy-invite")
            # The cat's name on the service (the sign-up gave it one) rides along, URL-encoded.
            named = [o["payload"]["initialName"] for o in operations(base, "profile") if o["payload"].get("initialName")]
            want = f"{base}/invite/?b=ragdoll&n={urllib.parse.quote(named[-1] if named else '')}#{'c' * 64}"
            copied = d.run_until(lambda: xclip_text() == want, 10)
            shot = shots.take("friends-add")
            case("the_copied_invite_link_reaches_the_clipboard", bool(copied),
                 f"clipboard {xclip_text()!r}, want {want!r}, shot {shot}")

            # A friend's visit while the user is here: the guest cat walks in at the pet window's right edge.
            pet = d.find_window(run.proc.pid)
            g = d.geometry(pet) if pet else None
            before = shots.take("friends-before-visit")
            probe.emit("main", "e2e-ping", {"do": "listen", "event": "tovuna-friend-interaction"})
            probe.wait_for("listening tovuna-friend-interaction", 10.0)
            subprocess.run(["xdotool", "mousemove_relative", "--", "3", "3"], timeout=10)
            post(base, "/control", {"push": {"kind": "offer", "sender": "Mochi", "senderId": "f1", "breed": "calico"}})
            walking = d.run_until(lambda: "display: block" in (json.loads(p.ask(probe, "main", "attr", "#tovuna-guest-canvas", name="style") or "null") or ""), 20)
            said = d.run_until(lambda: json.loads(p.ask(probe, "main", "text", "#tovuna-friend-bubble .friend-bubble-text") or "null"), 5)
            time.sleep(1.4)
            during = shots.take("friends-guest-visit")
            box = (g["x"] + g["w"] - 70, g["y"] + g["h"] // 3, 70, g["h"] * 2 // 3) if g else None
            moved = shots.differing(before, during, box) if box and before and during else -1
            case("a_friends_visit_brings_the_guest_cat_to_the_right_edge", bool(walking) and said == "Mochi叼来小鱼干贴贴" and moved > 300,
                 f"canvas shown {walking}, bubble {said!r}, changed pixels at the right edge {moved}, shot {during}")

            case("no_token_in_the_log", no_token_in_the_log(run, base))
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
