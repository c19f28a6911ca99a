#!/usr/bin/env python3
"""Usage statistics in the real program against the loopback friends service
(tests/integration/friends_service.py), as a user meets them: while the cat is not signed up the
events stay queued on this machine and nothing reaches the service; the click that opens the
friends tab signs the cat up, and the pet page sends the waiting queue at once, in batches of at
most 25, with the account's token; turning "使用统计" off in the settings clears the queue, and
the events of the clicks after it never reach the service. Screenshots go to
<build>/e2e-artifacts/.

Usage: usage_stats.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
import panel as p  # noqa: E402
from friends_panel import SETTINGS, friends_env, friends_service, friends_tab, open_panel  # noqa: E402
from friends_panel import no_token_in_the_log, operations, service_log, text  # noqa: E402
from pet_page import Shots  # noqa: E402

QUEUE = "tovuna_analytics_queue_v1"
ENABLED = "tovuna_analytics_enabled_v1"
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok or not detail else f": {detail}"), flush=True)


def storage(probe, label, key, value=None):
    """The page's stored text for key (set first when value is given), or None."""
    line_key = f"storage {key} "
    before = len([l for l in probe.lines(label) if l.startswith(line_key)])
    probe.emit(label, "e2e-ping", {"do": "storage", "key": key, **({"value": value} if value is not None else {})})
    got = d.run_until(lambda: [l for l in probe.lines(label) if l.startswith(line_key)][before:], 6)
    if not got:
        return None
    raw = json.loads(got[-1][len(line_key):])
    return raw if isinstance(raw, str) and not raw.startswith("!") else None


def queue(probe):
    text_ = storage(probe, "main", QUEUE)
    return json.loads(text_) if text_ else []


def batches(base):
    return [o["payload"] for o in operations(base, "analytics_batch")]


def sent_names(base):
    return [e["name"] for b in batches(base) for e in b["events"]]


def main():
    build = os.path.abspath(sys.argv[1])
    shots = Shots(d.artifacts(build))
    with friends_service() as base:
        with d.Program(build, "usage-stats", settings=SETTINGS, extra_env=friends_env(base), into=results) as run:
            probe = run.probe
            up = probe.wait_for("loaded ", 30.0)
            case("usage_stats_pet_page_up", bool(up))
            if not up:
                return d.summary(results)

            # Signed out: the boot event waits in the queue past its 12 s flush; nothing is sent.
            booted = d.run_until(lambda: "app_boot" in [e.get("name") for e in queue(probe)], 10)
            time.sleep(13)
            waiting = queue(probe)
            case("signed_out_the_events_stay_queued_and_nothing_is_sent",
                 bool(booted) and "app_boot" in [e.get("name") for e in waiting] and batches(base) == []
                 and not [e for e in service_log(base) if e["path"] == "/auth/v1/signup"],
                 f"queue {[e.get('name') for e in waiting]}, batches {batches(base)}")

            # An earlier signed-out spell left more: 30 waiting events in all.
            backlog = waiting + [{"id": f"backlog-{i}", "name": "plugin_open", "props": {"pluginId": f"p{i}"},
                                  "ts": int(time.time() * 1000)} for i in range(30 - len(waiting))]
            storage(probe, "main", QUEUE, json.dumps(backlog))

            wid = open_panel(run)
            case("usage_stats_panel_opens", wid is not None)
            if wid is None:
                return d.summary(results)
            # The click signs the cat up; the sign-in sends the backlog at once, 25 and then the rest.
            clicked_at = time.time()
            listed = friends_tab(probe, wid)
            drained = d.run_until(lambda: {f"p{i}" for i in range(30 - len(waiting))} <= {
                e["props"].get("pluginId") for b in batches(base) for e in b["events"]}, 10)
            took = time.time() - clicked_at
            shot = shots.take("usage-stats-signed-in")
            sent = batches(base)
            calls = [e for e in service_log(base) if e["path"] == "/rest/v1/rpc/pet_social"
                     and e["body"].get("operation") == "analytics_batch"]
            left = [e.get("id") for e in queue(probe)]
            case("signing_in_sends_the_waiting_queue_at_once_in_batches_of_25",
                 bool(listed) and bool(drained) and took < 12 and len(sent) >= 2 and len(sent[0]["events"]) == 25
                 and all(len(b["events"]) <= 25 for b in sent) and "app_boot" in sent_names(base)
                 and not [i for i in left if i and i.startswith("backlog-")],
                 f"listed {listed}, drained {drained} in {took:.1f}s, sizes {[len(b['events']) for b in sent]}, "
                 f"left {left}, shot {shot}")
            first = sent[0] if sent else {}
            case("a_batch_carries_the_id_platform_version_and_events_only_with_the_token",
                 set(first) == {"anonId", "platform", "appVersion", "events"} and first.get("platform") == "linux"
                 and len(first.get("anonId", "")) >= 12 and bool(first.get("appVersion"))
                 and all(set(e) == {"name", "props"} for e in first.get("events", []))
                 and all(str(c["authorization"]).startswith("Bearer ") for c in calls),
                 f"first batch keys {sorted(first)}, platform {first.get('platform')!r}")

            # The tab switch of that click goes with the panel's own flush, 12 s later. Then two
            # clicks queue two more (their flush is 12 s away), and statistics are turned off.
            d.run_until(lambda: queue(probe) == [], 15)
            p.click(probe, wid, '#tabs [data-tab="cats"]')
            p.click(probe, wid, '#tabs [data-tab="friends"]')
            queued_switches = d.run_until(lambda: [e for e in queue(probe) if e.get("name") == "tab_switch"], 5)
            before_off = len(sent_names(base))
            p.click(probe, wid, "#gear")
            p.click(probe, wid, 'label[for="analytics"]')
            off = d.run_until(lambda: storage(probe, "menu", ENABLED) == "0", 5)
            toast = d.run_until(lambda: "已关闭使用统计" in (text(probe, "#toast") or ""), 5)
            shot_off = shots.take("usage-stats-off")
            cleared = storage(probe, "main", QUEUE) is None
            p.click(probe, wid, "#back")
            for tab in ("cats", "friends", "toolbox", "friends"):
                p.click(probe, wid, f'#tabs [data-tab="{tab}"]')
            time.sleep(14)
            after = sent_names(base)[before_off:]
            case("turning_statistics_off_clears_the_queue_and_nothing_more_is_sent",
                 bool(queued_switches) and bool(off) and cleared and after == [] and storage(probe, "main", QUEUE) is None
                 and storage(probe, "menu", QUEUE) is None,
                 f"switches queued {bool(queued_switches)}, off {off}, toast {toast}, cleared {cleared}, sent after {after}, "
                 f"shot {shot_off}")

            case("no_token_in_the_log", no_token_in_the_log(run, base))
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
