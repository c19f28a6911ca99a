#!/usr/bin/env python3
"""The travel backpack with friends (a friend whose name looks like markup) in the real program against the loopback friends service
(tests/integration/friends_service.py), as a user meets it: a friend's co-op postcard arrives on
the pet as a bubble with "去拆明信片" and mail; its click opens the backpack's album in the panel,
where the friend's postcard shows beside the user's own; "回寄手信" sends one gift back, once; a
trip with a chosen friend, called home early, sends that friend the co-op postcard. Screenshots
go to <build>/e2e-artifacts/.

Usage: friends_travel.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case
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
from friends_panel import operations, post, text  # noqa: E402
from pet_page import Shots  # noqa: E402

GIFTS = ["桂花糯米团", "海盐焦糖饼", "蜜桃乌龙茶包", "手工猫爪饼干", "暖阳柑橘糖"]
POSTCARD = {"v": 1, "cardId": "pc_friend", "destId": "kamakura-tram", "city": "镰仓", "title": "海街电车站", "souvenir": "电车小徽章",
            "diary": "绿色的小电车叮叮驶过。", "fromName": "Mochi", "fromBreed": "calico"}
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def sends(base, kind):
    return [o["payload"] for o in operations(base, "send") if o["payload"].get("kind") == kind]


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(d.artifacts(build))
    with friends_service() as base:

        environment = friends_env(base)

        with d.Program(build, "friends-travel", settings=SETTINGS, extra_env=environment, into=results) as run:
            probe = run.probe
            up = probe.wait_for("loaded ", 30.0)
            case("friends_travel_pet_page_up", bool(up))
            if not up:
                return d.summary(results)
            wid = open_panel(run)
            case("friends_travel_panel_opens", wid is not None)
            if wid is None:
                return d.summary(results)
            listed = friends_tab(probe, wid)
            # The backpack is taken from the toolbox once.
            p.click(probe, wid, '#tabs [data-tab="toolbox"]')
            p.click(probe, wid, '.tool-card[data-plugin="travel-frog"] .take')
            # Taking a tool opens it.
            taken = d.run_until(lambda: text(probe, '[data-tf="go"]') == "出发采风", 15)
            p.click(probe, wid, "#close")
            case("the_backpack_is_taken", bool(listed) and bool(taken), f"listed {listed}, go {text(probe, '[data-tf=go]')!r}")

            # The friend's postcard reaches the service's room and, as an interaction, the pet.
            body = json.dumps(POSTCARD, ensure_ascii=False)
            post(base, "/control", {"rooms": {"f1": [{"id": "m-card", "senderId": "f1", "kind": "travel_postcard", "body": body,
                                                       "createdAt": int(time.time() * 1000)}]}})
            subprocess.run(["xdotool", "mousemove_relative", "--", "3", "3"], timeout=10)
            post(base, "/control", {"push": {"kind": "travel_postcard", "sender": "Mochi", "senderId": "f1", "breed": "calico", "body": body}})
            said = d.run_until(lambda: json.loads(p.ask(probe, "main", "text", "#tovuna-friend-bubble .friend-bubble-text") or "null"), 20)
            button = d.run_until(lambda: json.loads(p.ask(probe, "main", "text", "#tovuna-friend-bubble .friend-bubble-buttons button") or "null"), 5)
            shot = shots.take("travel-postcard-bubble")
            case("a_friends_postcard_shows_on_the_pet", said == "Mochi的小猫寄来「镰仓」联名明信片（附手信·电车小徽章）" and button == "去拆明信片",
                 f"bubble {said!r}, button {button!r}, shot {shot}")

            pet = d.find_window(run.proc.pid)
            fields = (p.ask(probe, "main", "reveal", "#tovuna-friend-bubble .friend-bubble-buttons button") or "").split()
            if pet and len(fields) == 4:
                p.click_at(pet, tuple(map(int, fields)))
            wid = p.menu_window(run.proc.pid) or wid
            album = d.run_until(lambda: "「<b>Mochi</b>」寄来「镰仓」联名明信片" in (text(probe, '[data-cloud="m-card"] .tf-line') or ""), 20)
            fetched = operations(base, "travel_postcards")
            shot = shots.take("travel-album")
            case("the_bubble_opens_the_album_with_the_friends_postcard", bool(album) and bool(fetched) and fetched[0]["payload"] == {"limit": 30},
                 f"line {text(probe, '[data-cloud=m-card]')!r}, fetched {fetched}, shot {shot}")

            p.click(probe, wid, '[data-reply="m-card"]')
            replied = d.run_until(lambda: sends(base, "travel_reply") or None, 10)
            answered = d.run_until(lambda: "已回寄手信 ✓" in (text(probe, '[data-cloud="m-card"]') or ""), 10)
            p.click(probe, wid, '[data-tf="cloud"]')
            time.sleep(1.0)
            gift = json.loads(replied[0]["body"]) if replied else {}
            shot = shots.take("travel-replied")
            case("a_gift_reply_goes_to_the_friend_once", bool(answered) and len(sends(base, "travel_reply")) == 1 and replied[0]["petId"] == "f1"
                 and gift.get("souvenir") in GIFTS and gift.get("replyTo") == "m-card" and text(probe, '[data-reply="m-card"]') is None,
                 f"replies {sends(base, 'travel_reply')}, shot {shot}")

            # A trip with Mochi, called home early: the co-op postcard goes to Mochi.
            p.click(probe, wid, '[data-friend="f1"]')
            p.click(probe, wid, '[data-tf="go"]')
            meet = d.run_until(lambda: text(probe, '[data-tf="meet"]') == "约了搭子「<b>Mochi</b>」同行", 10)
            shot_trip = shots.take("travel-trip-with-friend")
            p.click(probe, wid, '[data-tf="recall"]')
            sent = d.run_until(lambda: sends(base, "travel_postcard") or None, 15)
            marked = d.run_until(lambda: text(probe, '[data-coop="sent"]') == "已寄给「<b>Mochi</b>」联名明信片 ✓", 10)
            card = json.loads(sent[0]["body"]) if sent else {}
            shot = shots.take("travel-coop-sent")
            case("a_trip_with_a_friend_sends_the_coop_postcard", bool(meet) and bool(marked) and sent[0]["petId"] == "f1"
                 and card.get("toName") == "<b>Mochi</b>" and card.get("v") == 1 and bool(card.get("city")),
                 f"sent {sent}, shots {shot_trip} {shot}")
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
