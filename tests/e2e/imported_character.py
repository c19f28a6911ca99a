#!/usr/bin/env python3
"""Imported 3D characters in the real program: share codes typed into the wardrobe bring a
character built from primitives and two compressed glTF models from a loopback plaza; each stands
in for the cat on the desktop, drawn by WebKitGTK through WebGL 2, and the one with arms puts its
typing hand on a held key. Another code brings a skin whose part pictures are painted on the 3D cat. Screenshots go to <build>/e2e-artifacts/.

Usage: imported_character.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case
and "SUITE-RESULT <passed> <failed>" last.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import Shots, settled_geometry  # noqa: E402
from cat3d import until  # noqa: E402
from wardrobe_codes import open_wardrobe, plaza, plaza_env, type_code  # noqa: E402


def imported(report):
    return ((report or {}).get("state") or {}).get("imported") or {}


def painted(report):
    return sorted((((report or {}).get("state") or {}).get("customParts") or {}).get("painted") or [])


def shown_colour(shots, pet, name, artifacts, looks):
    """The share of the pet window's middle third whose pixels pass looks(r, g, b)."""
    g = settled_geometry(pet)
    shot = shots.keep(pet, name, artifacts, g)
    if not shot:
        return -1.0
    box = (g["x"] + g["w"] // 3, g["y"] + g["h"] // 4, g["w"] // 3, g["h"] // 2)
    hits = total = 0
    for y in range(box[1], box[1] + box[3], 6):
        for x in range(box[0], box[0] + box[2], 6):
            p = d.pixel(shot, x, y)
            total += 1
            hits += 1 if p and looks(*p) else 0
    return hits / max(1, total)


def hand(report, side="right"):
    return (imported(report).get("hands") or {}).get(side) or {}


def blue_near(shot, g, share, radius=14):
    """How many pixels within radius of a canvas share are the figure's blue hand."""
    if not shot or not share:
        return -1
    cx, cy = g["x"] + int(share[0] * g["w"]), g["y"] + int(share[1] * g["h"])
    hits = 0
    for y in range(cy - radius, cy + radius + 1, 2):
        for x in range(cx - radius, cx + radius + 1, 2):
            p = d.pixel(shot, x, y)
            hits += 1 if p and p[2] > 150 and p[0] < 110 and p[1] < 140 else 0
    return hits


def reaches_for_the_key(probe, shots, pet, wid, artifacts):
    """A model with arm chains: a held key brings the hand of the paw that took it onto the key."""
    typed = type_code(probe, wid, "zq3d-e2earm")
    shown = until(probe, lambda r: (imported(r).get("chains") or {}).get("right") and imported(r).get("visible") is True, 40.0)
    time.sleep(1.0)
    g = settled_geometry(pet)
    rest = until(probe, lambda r: True, 1.0)
    before = shots.keep(pet, "imported_arms_rest", artifacts, g)
    subprocess.run(["xdotool", "keydown", "j"], timeout=10)
    # The paw that took the key: its arm's reach weighs in and aims at the key.
    typing = lambda r: next((s for s in ("right", "left") if imported(r).get("taps", {}).get(s, 0) > 0.9  # noqa: E731
                             and hand(r, s).get("weight", 0) > 0.95), None)
    reached = until(probe, lambda r: typing(r) is not None, 10.0)
    side = typing(reached) or "right"
    time.sleep(0.6)
    at = hand(until(probe, lambda r: True, 1.0), side)
    after = shots.keep(pet, "imported_arms_key", artifacts, g)
    subprocess.run(["xdotool", "keyup", "j"], timeout=10)
    share, target, home = at.get("share"), at.get("target"), hand(rest, side).get("share")
    px = lambda a, b: ((a[0] - b[0]) ** 2 * g["w"] ** 2 + (a[1] - b[1]) ** 2 * g["h"] ** 2) ** 0.5 if a and b else -1  # noqa: E731
    on_key, moved = px(share, target), px(share, home)
    blue_rest, blue_key = blue_near(before, g, home), blue_near(after, g, share)
    d.case("imported_figure_reaches_for_the_typed_key",
           typed and imported(shown).get("visible") is True and typing(reached) is not None and 0 <= on_key < 10 and moved > 40
           and blue_rest > 3 and blue_key > 3,
           f"typed {typed}, chains {imported(shown).get('chains')}, the {side} hand at rest {hand(rest, side)}, on the key {at},"
           f" {on_key:.1f} px from its target, moved {moved:.1f} px, blue pixels at rest {blue_rest}, on the key {blue_key}")


def drive(run, artifacts):
    probe = run.probe
    shots = Shots(os.path.join(run.work, "shots"))
    os.makedirs(shots.folder)
    opened = open_wardrobe(run, "imported_character_setup")
    if not opened:
        return
    pet, wid = opened
    probe.emit("main", "e2e-ping", {"do": "unblock"})
    probe.wait_for("unblocked", 5.0)
    magenta = lambda r, g, b: r > 120 and b > 120 and g < 90  # noqa: E731
    orange = lambda r, g, b: r > 150 and 60 < g < 210 and b < 120 and r - b > 80  # noqa: E731
    for code, kind, name, looks in [("zq3d-e2eprc", "procedural_3d", "imported_procedural_character_shows", magenta),
                                    ("zq3d-e2eglb", "glb_3d", "imported_glb_character_shows", orange)]:
        typed = type_code(probe, wid, code)
        shown = until(probe, lambda r: imported(r).get("kind") == kind and imported(r).get("visible") is True, 40.0)
        time.sleep(1.0)
        share = shown_colour(shots, pet, name.replace("_shows", ""), artifacts, looks)
        d.case(name, typed and imported(shown).get("visible") is True and share > 0.05,
               f"typed {typed}, character {imported(shown)}, colour share {share:.3f}")
    reaches_for_the_key(probe, shots, pet, wid, artifacts)
    # Part pictures on the 3D cat: the head magenta, the body green (the cat is back in the
    # characters' place).
    typed = type_code(probe, wid, "zq3d-e2ep3d")
    shown = until(probe, lambda r: painted(r) == ["body", "ears", "head"] and not imported(r).get("visible"), 40.0)
    time.sleep(1.0)
    green = lambda r, g, b: g > 120 and r < 90 and b < 90  # noqa: E731
    heads = shown_colour(shots, pet, "custom_parts_3d", artifacts, magenta)
    bodies = shown_colour(shots, pet, "custom_parts_3d_body", artifacts, green)
    d.case("custom_part_pictures_show_on_the_3d_cat", typed and painted(shown) == ["body", "ears", "head"] and heads > 0.05 and bodies > 0.05,
           f"typed {typed}, painted {painted(shown)}, magenta share {heads:.3f}, green share {bodies:.3f}")


def main():
    build = os.path.abspath(sys.argv[1])
    artifacts = d.artifacts(build)
    settings = dict(d.BASE_SETTINGS, scale=0.8, catBreed="ragdoll", renderMode="3d", collarColor="none")
    # Page storage of its own: earlier cases' records (knitting, fishing, worn rewards) must not
    # decide what the imported figure is doing when the key is held.
    page_storage = lambda work: {"XDG_DATA_HOME": os.path.join(work, "data-home")}  # noqa: E731
    with plaza() as (port, _seen), d.Program(build, "imported-character", settings=settings,
                                             extra_env=plaza_env(port, page_storage)) as run:
        drive(run, artifacts)
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
