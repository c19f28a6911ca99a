#!/usr/bin/env python3
"""The image workshop in the real program: two PNGs dragged onto the cat (the tests' own XDND
source) show the popover; the user clicks "压进200KB", the companion panel opens the workshop on
its compress tab with both images, the user picks WebP and runs it; WebKitGTK's canvas writes no
WebP, so the wasm encoder does; the ZIP saved in the download folder holds two WebP files under
194 KB that dwebp decodes. Then one image dropped the same way is saved as one WebP file.

Usage: image_studio.py <build-dir> (run by run.sh on its display)."""
import json
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

d.require_xlib("image_studio_setup")
import panel as p  # noqa: E402
from pet_page import element_rect, element_text, settled_geometry  # noqa: E402
from xdnd_source import drag_files  # noqa: E402


def text(run, selector, label="menu"):
    return json.loads(p.ask(run.probe, label, "text", selector) or "null")


def wait_text(run, selector, want, limit=10.0):
    return d.run_until(lambda: (lambda t: t if t is not None and want(t) else None)(text(run, selector)), limit)


def attr(run, selector, name, label="menu"):
    return json.loads(p.ask(run.probe, label, "attr", selector, name=name) or "null")


def click_in_pet(probe, wid, selector):
    """A real click on an element of the pet page, once the window takes the pointer there."""
    def point():
        r = element_rect(probe, selector)
        g = settled_geometry(wid)
        return (g["x"] + r[0] + r[2] // 2, g["y"] + r[1] + r[3] // 2) if r else None
    at = point()
    if not at:
        return False
    desk = d.pointer_window(5, 5)
    d.run_until(lambda: d.pointer_window(*at) != desk, 3.0, 0.1)
    at = d.run_until(lambda: (lambda q: q if q == at else None)(point()), 3.0) or point()
    subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], timeout=10)
    return True


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": False, "soundEnabled": True,
                "scale": 0.44, "obsEnabled": False, "obsPort": 27462, "privacyPasswordGuard": False}
    folders = d.DownloadFolder()
    with d.Program(build, "image_studio", settings=settings, extra_env=folders) as run:
        probe = run.probe
        wid = d.find_window(run.proc.pid)
        d.case("pet_window_maps", wid is not None)
        if not wid or not probe.wait_for("loaded ", 20.0):
            d.case("pet_page_loads", False)
            return d.summary()
        files = os.path.join(run.work, "photos")
        os.makedirs(files)
        pngs = [os.path.join(files, "receipt scan.png"), os.path.join(files, "合同.png")]
        for path, size, seed in ((pngs[0], "1800x1300", "3"), (pngs[1], "1400x1900", "5")):
            subprocess.run(["convert", "-seed", seed, "-size", size, "plasma:fractal", "-depth", "8", path], check=True, timeout=90)
        sizes = [os.path.getsize(f) for f in pngs]
        g = settled_geometry(wid)
        said = drag_files(int(wid, 0), g["x"] + g["w"] // 2, g["y"] + g["h"] // 2,
                          ["file://" + pngs[0].replace(" ", "%20"), "file://" + pngs[1]])
        summary = d.run_until(lambda: element_text(probe, "#tovuna-drop-popover .drop-summary"), 8.0)
        d.case("drop_of_two_pngs_shows_the_popover", said["accepted"] and summary and summary.startswith("已接住 2 张图"),
               (said, summary))
        clicked = click_in_pet(probe, wid, '#tovuna-drop-popover [data-action="target200k"]')
        menu = p.menu_window(run.proc.pid) if clicked else None
        d.case("target200k_opens_the_panel", menu is not None, f"clicked {clicked}")
        if menu is None:
            return d.summary()
        names = wait_text(run, '#plugin-body [data-is="files"]', lambda t: "receipt scan.png" in t and "合同.png" in t, 20)
        tab = attr(run, "#plugin-body .image-studio", "data-tab")
        d.case("workshop_opens_on_compress_with_both_images", names is not None and tab == "compress",
               f"files {text(run, '#plugin-body [data-is=files]')!r}, tab {tab!r}, toast {text(run, '#toast')!r}")

        p.click(probe, menu, '#plugin-body [data-is-pick="format"][data-value="webp"]')
        picked = d.run_until(lambda: "on" in (attr(run, '#plugin-body [data-is-pick="format"][data-value="webp"]', "class") or ""), 5)
        p.click(probe, menu, '#plugin-body [data-is="run"]')
        result = wait_text(run, '#plugin-body [data-is="result"]', lambda t: ".webp" in t and "省下" in t, 120)
        encoder = attr(run, '#plugin-body [data-is="result"] li', "data-encoder")
        d.case("webp_run_finishes_through_the_wasm_encoder", picked and result is not None and encoder == "wasm",
               f"result {text(run, '#plugin-body [data-is=result]')!r}, encoder {encoder!r}, toast {text(run, '#toast')!r}")
        # The workshop's run needs the script engine's optimising tiers, which the pet's page goes without.
        tiers = d.web_process_tiers(run)
        d.case("the_workshop_keeps_the_optimising_script_tiers_the_pet_page_goes_without",
               len(tiers) >= 2 and tiers[0] == "false/false" and all(t == "true/true" for t in tiers[1:]), tiers)
        shot = os.path.join(os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(build, "e2e-artifacts"), "image_studio.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-window", "root", shot], timeout=20)

        p.click(probe, menu, '#plugin-body [data-is="save"]')
        downloads = folders.path
        zipped = d.run_until(lambda: next((os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".zip"))
                                          if os.path.isdir(downloads) else None, None), 15)
        decoded = []
        if zipped:
            out = os.path.join(run.work, "unzipped")
            d.run_until(lambda: zipfile.is_zipfile(zipped) or None, 5)
            with zipfile.ZipFile(zipped) as z:
                z.extractall(out)
            for name in sorted(os.listdir(out)):
                path = os.path.join(out, name)
                ok = subprocess.run(["dwebp", path, "-o", os.devnull], capture_output=True, timeout=30).returncode == 0
                decoded.append((name, os.path.getsize(path), ok))
        d.case("zip_holds_two_webp_files_under_194kb_that_dwebp_decodes",
               sorted(n for n, _, _ in decoded) == ["receipt scan.webp", "合同.webp"]
               and all(ok and size <= 194 * 1024 for _, size, ok in decoded),
               f"zip {zipped!r}, entries {decoded}, inputs {sizes}, toast {text(run, '#toast')!r}")

        # One image dropped with the panel closed gives one WebP output, saved as it is: the
        # program's download gate takes a .webp name (it once refused every WebP the workshop saved).
        p.click(probe, menu, "#close")
        d.run_until(lambda: p.menu_window(run.proc.pid) is None, 5.0)
        g = settled_geometry(wid)
        said = drag_files(int(wid, 0), g["x"] + g["w"] // 2, g["y"] + g["h"] // 2, ["file://" + pngs[1]])
        d.run_until(lambda: element_text(probe, "#tovuna-drop-popover .drop-summary"), 8.0)
        clicked = click_in_pet(probe, wid, '#tovuna-drop-popover [data-action="target200k"]')
        menu = p.menu_window(run.proc.pid) if clicked else None
        one = wait_text(run, '#plugin-body [data-is="files"]', lambda t: "合同.png" in t and "receipt" not in t, 20) if menu else None
        saved = None
        if one:
            p.click(probe, menu, '#plugin-body [data-is-pick="format"][data-value="webp"]')
            d.run_until(lambda: "on" in (attr(run, '#plugin-body [data-is-pick="format"][data-value="webp"]', "class") or ""), 5)
            p.click(probe, menu, '#plugin-body [data-is="run"]')
            wait_text(run, '#plugin-body [data-is="result"]', lambda t: "合同.webp" in t, 120)
            d.run_until(lambda: p.rect(probe, "menu", '#plugin-body [data-is="save"]'), 5.0)
            p.click(probe, menu, '#plugin-body [data-is="save"]')
            saved = d.run_until(lambda: (lambda f: f if os.path.exists(f) and os.path.getsize(f) > 0 else None)(
                os.path.join(folders.path, "合同.webp")), 15)
        decodes = bool(saved) and subprocess.run(["dwebp", saved, "-o", os.devnull], capture_output=True, timeout=30).returncode == 0
        d.case("one_webp_output_is_saved_in_the_download_folder", said["accepted"] and decodes,
               f"clicked {clicked}, files {one!r}, saved {saved!r}, folder {os.listdir(folders.path) if os.path.isdir(folders.path) else None}, "
               f"toast {text(run, '#toast') if menu else None!r}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
