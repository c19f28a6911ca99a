#!/usr/bin/env python3
"""Fishing on the 3D cat in the real program, and the game across renderer switches.

The tray starts fishing while the cat is drawn in 3D (the pond in the 3D world and the cat holding
the rod with both paws, screenshot); typed keys earn a cast that the cat casts at once; a switch to
2D while the line is out moves the game to the 2D cat (the cast comes back and is cast again,
screenshot) and a switch back moves it to 3D again; a summoned drumstick is reeled in with the mouse on the 3D cat, lands with its drawn size
and refills the bag in fishing.json; the catch is still there after one more switch to 2D.
Screenshots go to <build>/e2e-artifacts/.

Usage: fishing_3d.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, settled_geometry  # noqa: E402
from fishing import FIVE_KEYS_TO_A_CAST, blue_share, fishing_state, reel_in, wait_state  # noqa: E402
from cat3d import set_render_mode  # noqa: E402
import tray  # noqa: E402  (its private bus and tray host; exits when python3-gi is missing)

results = d.results
case = d.case
SETTINGS = dict(d.BASE_SETTINGS, renderMode="3d", catBreed="tuxedo", scale=0.8)


def keep_shot(shots, wid, name, artifacts):
    """A screenshot of the window, kept in the artifacts; gives (shot, geometry)."""
    g = settled_geometry(wid)
    time.sleep(0.5)
    return shots.keep(wid, name, artifacts, g), g


def pond_share(shot, g):
    return blue_share(shot, (g["x"], g["y"] + g["h"] * 4 // 5, g["w"], g["h"] // 6)) if shot else -1


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    with tray.Session("fishing3d") as bus:
        watcher = bus.watcher
        shots = Shots(os.path.join(bus.work, "shots"))
        os.makedirs(shots.folder)
        # Page storage of its own: the suite's shared one holds the records earlier cases left, which
        # a fresh profile picks up at start as an earlier build's progress.
        env = lambda w: dict(bus.env, XDG_DATA_HOME=os.path.join(w, "data-home"))  # noqa: E731
        with d.Program(build, "fishing-3d", settings=SETTINGS, extra_env=env, into=results,
                       storage={"pimbrel_fishing_v1": FIVE_KEYS_TO_A_CAST}) as run:
            profile = run.profile
            probe = run.probe
            wid = d.pet_page_loaded(run)
            if not wid:
                case("pet_page_loads", False)
                return d.summary(results)
            in3d = wait_state(probe, lambda st: st["renderer"] == "3d", 30.0)
            case("cat_is_drawn_in_3d", in3d, f"state {fishing_state(probe)}")
            item = d.run_until(lambda: watcher.items, 15) and d.run_until(lambda: watcher.menu_item_id("🎣", prefix=True), 10)
            if not in3d or not item:
                case("tray_menu_offers_fishing", item, f"registrations {watcher.items}")
                return d.summary(results)
            watcher.click_menu_item(item)
            started = wait_state(probe, lambda st: st["running"] and st["variant"] == "3d" and st["scene3d"], 15.0)
            case("tray_starts_fishing_on_the_3d_cat", started and started["pill"] == "🎣 ×0", f"state {fishing_state(probe)}")
            if not started:
                return d.summary(results)
            shot, g = keep_shot(shots, wid, "fishing-3d-pond", artifacts)
            share = pond_share(shot, g)
            case("screenshot_shows_the_3d_pond", share > 0.25, f"blue share {share:.2f} of the window's lower part, window {g}")

            # Five keys typed anywhere earn a cast, which the cat casts at once (by the time it is
            # seen the line may be anywhere from the air to a bite on the reel).
            subprocess.run(["xdotool", "type", "--delay", "60", "fish!"], timeout=20)
            cast = wait_state(probe, lambda st: st["cast"], 8.0)
            case("typing_earns_a_cast_in_3d", cast and cast["casts"] == 0, f"seen {cast}, state {fishing_state(probe)}")

            # To 2D with the line out (in the water, a bite or on the reel): the game goes on the 2D
            # cat, the cast came back and was cast again.
            set_render_mode(probe, "2d", 1)
            in2d = wait_state(probe, lambda st: st["running"] and st["variant"] == "2d" and st["renderer"] == "2d"
                              and not st["scene3d"], 10.0)
            again = in2d and wait_state(probe, lambda st: st["cast"], 5.0)
            shot, g = keep_shot(shots, wid, "fishing-2d-after-switch", artifacts)
            share = pond_share(shot, g)
            stored = d.read_json(os.path.join(profile, "fishing.json"))
            case("switch_to_2d_mid_game_moves_the_game", in2d and again and again["casts"] == 0 and share > 0.25
                 and stored and stored["typingTotalKeys"] >= 500 and stored["fishingCasts"] == 0,
                 f"state {fishing_state(probe)}, blue share {share:.2f}, fishing.json {stored}")

            set_render_mode(probe, "3d", 2)
            back = wait_state(probe, lambda st: st["running"] and st["variant"] == "3d" and st["scene3d"], 20.0)
            case("switch_back_to_3d_moves_the_game_again", back, f"state {fishing_state(probe)}")

            # A summoned drumstick bites on the 3D cat and is reeled in with the mouse.
            probe.emit("main", "e2e-ping", {"do": "invoke", "id": "summon", "cmd": "fishing_command_from_menu",
                                           "args": {"cmd": {"action": "summon-test", "catchId": "drumstick"}}})
            bite = wait_state(probe, lambda st: st["phase"] == "bite", 8.0)
            caught = bite and reel_in(probe, wid)
            shot, g = keep_shot(shots, wid, "fishing-3d-catch", artifacts) if caught else (None, None)
            stored = d.run_until(lambda: (lambda v: v if v and v["dexCounts"].get("drumstick") == 1 else None)(
                d.read_json(os.path.join(profile, "fishing.json"))), 5.0, 0.3)
            case("a_drumstick_reeled_in_on_the_3d_cat_lands_with_its_size",
                 caught and caught["variant"] == "3d" and 14 <= (caught["size"] or 0) <= 22 and stored
                 and stored["treatBag"]["chicken"] >= 3 and stored["caughtCount"] == 1,
                 f"bite {bite}, state {fishing_state(probe)}, fishing.json {d.read_json(os.path.join(profile, 'fishing.json'))}")

            # One more switch: the catch and the bag stay.
            set_render_mode(probe, "2d", 3)
            kept = wait_state(probe, lambda st: st["running"] and st["variant"] == "2d", 10.0)
            page = d.run_until(lambda: (lambda v: v if v and v["dexCounts"]["drumstick"] == 1 else None)(
                d.read_json(os.path.join(profile, "fishing.json"))), 5.0, 0.3)
            case("progress_kept_across_the_switch", kept and page and stored and page["treatBag"]["chicken"] == stored["treatBag"]["chicken"],
                 f"state {fishing_state(probe)}, fishing.json {page}")
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
