#!/usr/bin/env python3
"""The PDF workshop in the real program: the user drags a five-page invoice PDF onto the cat
(xdnd_source.py, XDND 5), clicks "发票4合1" on the popover, the companion panel opens the workshop
on its 4-up tab with the file loaded, and the sheets saved in the download folder pass
qpdf --check as two landscape A4 pages. Then pages to images: the renderer and its worker served
from the executable draw every page in WebKitGTK, and page 1 of the ZIP is not blank.

Usage: pdf_workshop.py <build-dir> (run by run.sh on its display)."""
import json
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402

d.require_xlib("pdf_workshop_setup")
import panel as p  # noqa: E402
from pet_page import click_in_window, element_rect, element_text, settled_geometry  # noqa: E402
from xdnd_source import drag_files  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "..", "web")

# Five invoice pages made with the PDF writer the pages use, each with ink a renderer must draw.
# One page showing a JPEG 2000 picture: the renderer decodes it with WebAssembly in its worker.
MAKE_JPX_PDF = r"""
const fs = require('fs');
const { PDFDocument, PDFName, pushGraphicsState, popGraphicsState, concatTransformationMatrix, drawObject } = require('pdf-lib');
(async () => {
  const doc = await PDFDocument.create();
  const page = doc.addPage([240, 160]);
  const image = doc.context.register(doc.context.stream(fs.readFileSync(process.argv[1]),
    { Type: 'XObject', Subtype: 'Image', Width: 96, Height: 64, Filter: 'JPXDecode' }));
  page.node.setXObject(PDFName.of('Im0'), image);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(240, 0, 0, 160, 0, 0), drawObject('Im0'), popGraphicsState());
  process.stdout.write(Buffer.from(await doc.save()));
})();
"""

MAKE_PDF = r"""
const { PDFDocument, StandardFonts, rgb } = require('pdf-lib');
(async () => {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.HelveticaBold);
  for (let i = 0; i < 5; i += 1) {
    const page = doc.addPage([420, 595]);
    page.drawRectangle({ x: 20, y: 20, width: 380, height: 200, color: rgb(0.85, 0.35, 0.2) });
    page.drawText('Invoice ' + (i + 1), { x: 40, y: 500, size: 40, font, color: rgb(0.1, 0.1, 0.3) });
  }
  process.stdout.write(Buffer.from(await doc.save()));
})();
"""


def text(run, selector, label="menu"):
    return json.loads(p.ask(run.probe, label, "text", selector) or "null")


def pdfinfo(path):
    out = d.out("pdfinfo", "-f", "1", "-l", "99", path)
    pages = next((int(l.split()[-1]) for l in out.splitlines() if l.startswith("Pages:")), 0)
    sizes = [tuple(float(v) for v in l.split("size:")[1].split("pts")[0].split(" x ")) for l in out.splitlines() if l.startswith("Page") and " size:" in l]
    return pages, sizes


def newest(folder, suffix):
    if not os.path.isdir(folder):
        return None
    found = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(suffix) and not f.endswith(".part")]
    return max(found, key=os.path.getmtime) if found else None


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False,
                "scale": 0.44, "obsEnabled": False, "obsPort": 27463, "privacyPasswordGuard": False}
    folders = d.DownloadFolder()
    with d.Program(build, "pdf_workshop", settings=settings, extra_env=folders) as run:
        probe = run.probe
        wid = d.find_window(run.proc.pid)
        d.case("pdf_pet_window_maps", wid is not None)
        if not wid or not probe.wait_for("loaded ", 20.0):
            d.case("pdf_pet_page_loads", False)
            return d.summary()
        invoices = os.path.join(run.work, "dropped", "发票 五张.pdf")
        os.makedirs(os.path.dirname(invoices))
        with open(invoices, "wb") as f:
            f.write(subprocess.run(["node", "-e", MAKE_PDF], cwd=WEB, capture_output=True, check=True, timeout=60).stdout)

        g = settled_geometry(wid)
        said = drag_files(int(wid, 0), g["x"] + g["w"] // 2, g["y"] + g["h"] // 2, ["file://" + invoices.replace(" ", "%20")])
        d.case("pdf_drop_is_accepted", said["accepted"] and said.get("finished_ok"), said)
        summary = d.run_until(lambda: element_text(probe, "#tovuna-drop-popover .drop-summary"), 8.0)
        d.case("pdf_popover_offers_the_pdf_actions", summary and summary.startswith("已接住 1 份 PDF"), summary)
        button = '#tovuna-drop-popover [data-action="nup4"]'
        box = d.run_until(lambda: element_rect(probe, button), 5.0)
        if box:
            click_in_window(wid, box)
        menu = p.menu_window(run.proc.pid)
        d.case("pdf_panel_opens_on_the_action", menu is not None)
        if menu is None:
            return d.summary()
        loaded = d.run_until(lambda: (lambda t: t if t and "5 页" in t else None)(text(run, ".pdf-workshop [data-doc]")), 30.0, 0.3)
        tab = json.loads(p.ask(probe, "menu", "attr", ".pdf-workshop", name="data-tab") or "null")
        d.case("pdf_nup4_tab_opens_with_the_file_loaded", loaded and tab == "nup4" and "发票 五张.pdf" in loaded,
               f"tab {tab!r}, docs {loaded!r}")
        shot = os.path.join(os.environ.get("PIMBREL_E2E_SHOTS", run.work), "pdf-workshop-nup4.png")
        subprocess.run(["import", "-window", menu, shot], timeout=20)
        print(f"# screenshot of the workshop: {shot if os.path.exists(shot) else 'none'}", flush=True)

        p.click(probe, menu, '[data-pw="run"][data-job="nup4"]')
        sheets = d.run_until(lambda: newest(folders.path, ".pdf"), 30.0, 0.3)
        checked = subprocess.run(["qpdf", "--check", sheets], capture_output=True, text=True, timeout=30) if sheets else None
        pages, sizes = pdfinfo(sheets) if sheets else (0, [])
        d.case("pdf_nup4_sheets_pass_qpdf_check",
               checked is not None and checked.returncode == 0 and "No syntax or stream encoding errors" in checked.stdout
               and os.path.basename(sheets) == "tovuna-发票4合1-2张A4.pdf",
               f"file {sheets!r}, qpdf {(checked.stdout + checked.stderr)[-200:] if checked else None!r}")
        d.case("pdf_nup4_gives_two_landscape_a4_sheets", pages == 2 and all(abs(w - 841.89) < 0.1 and abs(h - 595.28) < 0.1 for w, h in sizes),
               f"{pages} pages, {sizes}")
        # The panel says where the file went, in its own toast.
        said = d.run_until(lambda: (lambda t: t if t and t.startswith("已保存到") else None)(text(run, "#toast")), 10.0)
        d.case("pdf_save_says_where_the_file_went", sheets is not None and said == f"已保存到 {sheets}", f"toast {said!r}, file {sheets!r}")
        shot = os.path.join(os.environ.get("PIMBREL_E2E_SHOTS", run.work), "pdf-workshop-saved-toast.png")
        subprocess.run(["import", "-window", menu, shot], timeout=20)
        print(f"# screenshot of the saved toast: {shot if os.path.exists(shot) else 'none'}", flush=True)

        # The user moves the download folder while the pet runs: the next save follows it.
        moved = os.path.join(run.work, "Moved-Downloads")
        with open(os.path.join(run.work, "config", "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{moved}"\n')
        folders.path = moved

        # Pages to images with the renderer served from the executable, in this web engine.
        p.click(probe, menu, '[data-tab-id="export"]')
        d.run_until(lambda: p.rect(probe, "menu", '[data-job="pageImages"]'), 5.0)
        p.click(probe, menu, '[data-job="pageImages"]')
        zipped = d.run_until(lambda: newest(folders.path, ".zip"), 60.0, 0.5)
        status = text(run, '[data-pw="status"]')
        first = None
        if zipped:
            with zipfile.ZipFile(zipped) as z:
                names = z.namelist()
                first_name = next((n for n in names if n.endswith("_第1页.png")), None)
                if first_name:
                    first = os.path.join(run.work, "page1.png")
                    with open(first, "wb") as f:
                        f.write(z.read(first_name))
        else:
            names = []
        stats = d.out("convert", first, "-colorspace", "gray", "-format", "%w %h %[fx:mean] %[fx:standard_deviation]", "info:").split() if first else []
        said = d.run_until(lambda: (lambda t: t if t and t.startswith("已保存到") and t.endswith(".zip") else None)(text(run, "#toast")), 10.0)
        d.case("pdf_next_save_follows_the_moved_download_folder", zipped is not None and os.path.dirname(zipped) == moved and said == f"已保存到 {zipped}",
               f"zip {zipped!r}, toast {said!r}")
        d.case("pdf_pages_to_images_render_page_one_not_blank",
               len(names) == 5 and len(stats) == 4 and stats[:2] == ["840", "1190"] and float(stats[3]) > 0.05 and float(stats[2]) < 0.97,
               f"zip {zipped!r}, entries {names}, page 1 {stats}, status {status!r}")
        if first:
            subprocess.run(["cp", first, os.path.join(os.environ.get("PIMBREL_E2E_SHOTS", run.work), "pdf-workshop-page1.png")])

        # A scan with a JPEG 2000 picture, dropped through "拆页" with the panel closed: the
        # workshop opens on the split tab with it, and its page drawn as an image shows the picture.
        p.click(probe, menu, "#close")
        d.run_until(lambda: p.menu_window(run.proc.pid) is None, 5.0)
        jp2 = os.path.join(run.work, "pic.jp2")
        subprocess.run(["convert", "-size", "96x64", "gradient:#d04020-#2040d0", jp2], check=True, timeout=60)
        scan = os.path.join(run.work, "dropped", "scan.pdf")
        with open(scan, "wb") as f:
            f.write(subprocess.run(["node", "-e", MAKE_JPX_PDF, jp2], cwd=WEB, capture_output=True, check=True, timeout=60).stdout)
        g = settled_geometry(wid)
        said = drag_files(int(wid, 0), g["x"] + g["w"] // 2, g["y"] + g["h"] // 2, ["file://" + scan])
        box = d.run_until(lambda: element_rect(probe, '#tovuna-drop-popover [data-action="split"]'), 8.0)
        if box:
            click_in_window(wid, box)
        menu = p.menu_window(run.proc.pid)
        loaded = d.run_until(lambda: (lambda t: t if t and "scan.pdf" in t and "1 页" in t else None)(text(run, ".pdf-workshop [data-doc]")), 30.0, 0.3) if menu else None
        tab = json.loads(p.ask(probe, "menu", "attr", ".pdf-workshop", name="data-tab") or "null") if menu else None
        d.case("pdf_split_drop_opens_the_split_tab_loaded", said["accepted"] and loaded and tab == "split", f"tab {tab!r}, docs {loaded!r}")
        if menu and loaded:
            p.click(probe, menu, '[data-tab-id="export"]')
            d.run_until(lambda: p.rect(probe, "menu", '[data-job="pageImages"]'), 5.0)
            p.click(probe, menu, '[data-job="pageImages"]')
        drawn = d.run_until(lambda: (lambda f: f if f and os.path.basename(f) == "scan_第1页.png" else None)(newest(folders.path, ".png")), 40.0, 0.5)
        colour = d.out("convert", drawn, "-crop", "40x40+220+140", "-format", "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:").split() if drawn else []
        rgb = [float(c) for c in colour] if len(colour) == 3 else None
        d.case("pdf_jpeg2000_picture_is_drawn_in_webkit", rgb is not None and rgb[1] < 0.5 and max(rgb[0], rgb[2]) > 0.35,
               f"file {drawn!r}, middle {rgb}, status {text(run, '[data-pw=status]') if menu else None!r}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
