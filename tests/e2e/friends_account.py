#!/usr/bin/env python3
"""The friends account from the companion panel in the real program against the loopback friends
service (tests/integration/friends_service.py), as a user meets it: the content pack's banner
shows above the friends list and stays closed once closed; the cat's name (a built-in cat's too)
is typed into the profile card and reaches the service as "profile" {name}, the header follows;
deleting the account takes a confirmation, reaches the service with the account's token, removes
the session files and leaves the panel signed out; one click opens a new account. Screenshots go
to <build>/e2e-artifacts/.

Usage: friends_account.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case
and "SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from friends_panel import SETTINGS, friends_env, friends_service, friends_tab, open_panel  # noqa: E402
from friends_panel import no_token_in_the_log, operations, post, service_log, text  # noqa: E402
from pet_page import Shots  # noqa: E402

PACK = {"packVersion": "2026.12.1", "updatedAt": "", "banner": {"id": "winter-trip", "badge": "限时", "title": "冬日采风季",
        "body": "带上搭子一起出门旅行，寄回联名明信片", "ctaLabel": "去百宝箱", "ctaAction": "toolbox"},
        "extraQuickReplies": [], "travelDestinations": [], "pluginData": {}}
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def pet_badge(probe):
    """What the pet window's unread badge shows: its text, "" when hidden, None when unknown."""
    hidden = json.loads(p.ask(probe, "main", "prop", "#tovuna-friend-badge", name="hidden") or "null")
    if hidden is None:
        return None
    return "" if hidden else json.loads(p.ask(probe, "main", "text", "#tovuna-friend-badge") or "null")


def retype(probe, wid, selector, words):
    """Clicks the field, selects what it holds and types over it, then Return, as a user does."""
    for _ in range(3):
        p.click(probe, wid, selector)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10, capture_output=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "ctrl+a"], timeout=10)
        subprocess.run(["xdotool", "type", "--delay", "60", words], timeout=20)
        time.sleep(0.2)
        if json.loads(p.ask(probe, "menu", "prop", selector, name="value") or "null") == words:
            subprocess.run(["xdotool", "key", "Return"], timeout=10)
            return True
    return False


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(d.artifacts(build))
    with friends_service() as base:

        def lay_pack(work):
            # The last verified content pack, as an earlier update check left it.
            os.makedirs(os.path.join(work, "profile", "hot-update"))
            with open(os.path.join(work, "profile", "hot-update", "content-pack.verified.json"), "w") as f:
                json.dump(PACK, f, ensure_ascii=False, indent=2)
        environment = friends_env(base, lay_pack)

        with d.Program(build, "friends-account", settings=SETTINGS, extra_env=environment, into=results) as run:
            probe = run.probe
            up = probe.wait_for("loaded ", 30.0)
            case("friends_account_pet_page_up", bool(up))
            if not up:
                return d.summary(results)
            wid = open_panel(run)
            case("friends_account_panel_opens", wid is not None)
            if wid is None:
                return d.summary(results)
            listed = friends_tab(probe, wid)
            banner = d.run_until(lambda: text(probe, "#pack-banner-title") == "冬日采风季", 10)
            shot = shots.take("friends-pack-banner")
            p.click(probe, wid, "#pack-banner-dismiss")
            closed = d.run_until(lambda: text(probe, "#pack-banner") is None, 5)
            p.click(probe, wid, '#tabs [data-tab="cats"]')
            p.click(probe, wid, '#tabs [data-tab="friends"]')
            time.sleep(0.5)
            case("the_content_pack_banner_shows_and_stays_closed", bool(listed) and bool(banner) and bool(closed)
                 and text(probe, "#pack-banner") is None,
                 f"banner {text(probe, '#pack-banner-title')!r}, shot {shot}")

            # A built-in cat is renamed from its profile card; friends see the name.
            p.click(probe, wid, '#tabs [data-tab="cats"]')
            typed = retype(probe, wid, "#cat-name", "Momo")
            named = d.run_until(lambda: {"name": "Momo"} in [o["payload"] for o in operations(base, "profile")], 10)
            header = d.run_until(lambda: text(probe, "#title") == "托芙娜 · Momo", 10)
            shot = shots.take("friends-renamed")
            case("renaming_the_cat_reaches_the_service_and_the_header", typed and bool(named) and bool(header),
                 f"typed {typed}, profile ops {[o['payload'] for o in operations(base, 'profile')]}, title {text(probe, '#title')!r}, shot {shot}")

            # The account is deleted from the settings, after a confirmation.
            badge_before = pet_badge(probe)
            enc = os.path.join(run.profile, "social-session.enc")
            had_session = os.path.exists(enc)
            p.click(probe, wid, "#gear")
            p.click(probe, wid, "#account-delete")
            warned = d.run_until(lambda: "确定注销吗" in (text(probe, "#account-delete-warning") or ""), 5)
            shot_confirm = shots.take("friends-delete-confirm")
            asked_before = [e for e in service_log(base) if e["path"] == "/account/delete"]
            # The friends watcher's next home refresh is held at the service for 4 s and the user
            # confirms while it is on its way: its reply, from before the deletion, comes after it.
            seen = len(service_log(base))
            post(base, "/control", {"hold": {"path": "/rest/v1/rpc/pet_social", "ms": 4000}})
            held = d.run_until(lambda: [e["body"].get("operation") for e in service_log(base)[seen:]
                                        if e["path"] == "/rest/v1/rpc/pet_social"], 25)
            p.click(probe, wid, "#account-delete-confirm")
            gone = d.run_until(lambda: text(probe, "#account-state") == "未连接", 15)
            deletes = [e for e in service_log(base) if e["path"] == "/account/delete"]
            shot = shots.take("friends-deleted")
            status = text(probe, "#status")
            case("deleting_the_account_asks_first_then_reaches_the_service_and_removes_the_session",
                 had_session and bool(warned) and asked_before == [] and bool(gone) and len(deletes) == 1
                 and deletes[0]["body"] == {"confirm": "delete-my-pet-account"}
                 and str(deletes[0]["authorization"]).startswith("Bearer ")
                 and not os.path.exists(enc) and not os.path.exists(os.path.join(run.profile, "social-home-cache.json"))
                 and status == "单机陪伴中 · 联网即串门",
                 f"session before {had_session}, deletes {deletes}, status {status!r}, enc left {os.path.exists(enc)}, shots {shot_confirm} {shot}")

            # The pet window's unread badge leaves with the account, and stays gone.
            badge_gone = d.run_until(lambda: pet_badge(probe) == "", 5)
            time.sleep(6)  # the held reply has come meanwhile
            badge_after = pet_badge(probe)
            shot = shots.take("friends-deleted-pet-badge")
            cache_back = os.path.exists(os.path.join(run.profile, "social-home-cache.json"))
            case("the_pet_badge_leaves_with_the_account_and_a_late_home_reply_brings_nothing_back",
                 badge_before == "2" and held == ["home"] and bool(badge_gone) and badge_after == "" and not cache_back
                 and not os.path.exists(enc),
                 f"badge before {badge_before!r}, held {held}, after {badge_after!r}, cache back {cache_back}, shot {shot}")

            p.click(probe, wid, "#back")
            p.click(probe, wid, '#tabs [data-tab="friends"]')
            offline = d.run_until(lambda: text(probe, "#friends-offline") == "搭子账号已注销，小猫先在本机陪你。", 5)
            signups_before = len([e for e in service_log(base) if e["path"] == "/auth/v1/signup"])
            p.click(probe, wid, "#friends-connect")
            again = d.run_until(lambda: text(probe, "#friends-list .friend-name") == "<b>Mochi</b>" and os.path.exists(enc), 15)
            signups = len([e for e in service_log(base) if e["path"] == "/auth/v1/signup"])
            shot = shots.take("friends-reconnected")
            case("one_click_opens_a_new_account_after_the_deletion", bool(offline) and bool(again) and signups == signups_before + 1,
                 f"offline {text(probe, '#friends-offline')!r}, signups {signups_before}->{signups}, shot {shot}")

            case("no_token_in_the_log", no_token_in_the_log(run, base))
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
