#!/usr/bin/env python3
"""Files dropped on the cat and the clipboard's images, in the real program: a drag source of the
tests' own (xdnd_source.py, XDND 5) drags two PNGs, a folder and a web address over the cat and
drops them; the pet page hears the hover and the batch and shows the popover, reads a file back by
its token; the user clicks the popover's close button and the token is gone; a drag that leaves
sends only hover and its end. xclip puts a PNG on the CLIPBOARD, the page reads it, writes a
smaller one back, and xclip reads that; a screenshot on the clipboard and Ctrl+Shift+M leave a
PNG under 194 KB to paste.

Usage: file_drop.py <build-dir> (run by run.sh on its display). Prints PASS/FAIL per case and
"SUITE-RESULT <passed> <failed>" last.
"""
import base64
import json
import os
import subprocess
import sys

try:
    import Xlib  # noqa: F401
except ImportError:
    # The interpreter on PATH may lack the X bindings; Debian's own has them (python3-xlib).
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("FAIL file_drop_setup: python3-xlib is not installed")
    print("SUITE-RESULT 0 1")
    sys.exit(1)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as d  # noqa: E402
from pet_page import element_rect, element_text, settled_geometry  # noqa: E402
from xdnd_source import drag_files  # noqa: E402

results = d.results
case = d.case


def traced(probe, event):
    key = f"trace event {event} "
    return [json.loads(l[len(key):]) for l in probe.lines() if l.startswith(key)]


def invoke(probe, ident, cmd, args, limit=10.0):
    probe.emit("main", "e2e-ping", {"do": "invoke", "id": ident, "cmd": cmd, "args": args})
    line = probe.wait_for(f"reply e2e-{ident} ", limit)
    return json.loads(line.split(" ", 2)[2]) if line else None


def make_png(path, size):
    subprocess.run(["convert", "-seed", "7", "-size", size, "plasma:fractal", path], check=True, timeout=60)


def drive(run):
    probe = run.probe
    wid = d.find_window(run.proc.pid)
    case("pet_window_maps", wid is not None)
    if not wid or not probe.wait_for("loaded ", 20.0):
        case("pet_page_loads", False)
        return
    for event in ("tovuna-host-drop-hover", "tovuna-host-drop-files"):
        probe.emit("main", "e2e-ping", {"do": "listen", "event": event})
        probe.wait_for(f"reply e2e-listen-{event} ", 5.0)
    # One trace for the whole case (the probe wraps the page's channel once).
    probe.emit("main", "e2e-ping", {"do": "trace", "match": "^tovuna-host-drop|^host_dropzone_clear_batch$|^open_companion_panel$"})
    probe.wait_for("tracing ", 5.0)

    g = settled_geometry(wid)
    cx, cy = g["x"] + g["w"] // 2, g["y"] + g["h"] // 2
    files = os.path.join(run.work, "dropped")
    os.makedirs(os.path.join(files, "a folder"))
    pngs = [os.path.join(files, "one.png"), os.path.join(files, "two photo.PNG")]
    make_png(pngs[0], "64x48")
    make_png(pngs[1], "32x32")
    uris = ["file://" + pngs[0], "file://" + pngs[1].replace(" ", "%20"), "file://" + os.path.join(files, "a%20folder"),
            "https://example.invalid/three.png"]

    said = drag_files(int(wid, 0), cx, cy, uris)
    case("drop_is_accepted_and_finished", said["accepted"] and said.get("finished_ok"), said)
    hover = d.run_until(lambda: traced(probe, "tovuna-host-drop-hover")[:2] if len(traced(probe, "tovuna-host-drop-hover")) >= 2 else None, 5.0)
    case("hover_names_the_kinds_then_ends",
         hover and hover[0] == {"active": True, "count": 4, "kinds": ["image", "image", "other", "other"]}
         and hover[-1] == {"active": False}, hover)
    batch = d.run_until(lambda: (traced(probe, "tovuna-host-drop-files") or [None])[0], 5.0)
    names = [f["name"] for f in batch["files"]] if batch else None
    case("batch_holds_the_two_images", batch and names == ["one.png", "two photo.PNG"] and batch["skippedCount"] == 2
         and batch["files"][1]["ext"] == "png" and batch["files"][0]["size"] == os.path.getsize(pngs[0]), batch)
    if not batch:
        return
    summary = d.run_until(lambda: element_text(probe, "#tovuna-drop-popover .drop-summary"), 5.0)
    size = sum(f["size"] for f in batch["files"])
    case("popover_shows_the_batch", summary == f"已接住 2 张图 · {round(size / 1024)}KB" if size >= 1024
         else summary == f"已接住 2 张图 · {size}B", summary)
    shot = os.path.join(run.work, "popover.png")
    subprocess.run(["import", "-window", "root", shot], timeout=20)
    artifacts = os.environ.get("PIMBREL_E2E_ARTIFACTS") or os.path.join(sys.argv[1], "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    subprocess.run(["cp", shot, os.path.join(artifacts, "file_drop_popover.png")])
    token = batch["files"][1]["token"]
    got = invoke(probe, "read1", "host_dropzone_read_file", {"token": "  " + token + " "})
    with open(pngs[1], "rb") as f:
        case("file_reads_back_by_token", got and base64.b64decode(got.get("bytes", "")) == f.read(),
             str(got)[:200])

    # The user closes the popover with its button, clicked on the screen: the page forgets the batch.
    def close_point():
        r = element_rect(probe, "#tovuna-drop-popover .drop-close")
        g = settled_geometry(wid)
        return (g["x"] + r[0] + r[2] // 2, g["y"] + r[1] + r[3] // 2) if r else None
    point = close_point()
    if point:
        desk = d.pointer_window(5, 5)
        # The window takes the pointer over the popover once it has seen the pointer there; it
        # may also have grown meanwhile, so the button is looked up again before the click.
        d.run_until(lambda: d.pointer_window(*point) != desk, 3.0, 0.1)
        point = d.run_until(lambda: (lambda p: p if p == point else None)(close_point()), 3.0) or close_point()
        subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], timeout=10)
    expired = {"error": "拖放文件已失效，请重新拖给小猫"}
    closed = d.run_until(lambda: invoke(probe, f"gone{os.urandom(3).hex()}", "host_dropzone_read_file", {"token": token}, 3.0)
                         == expired, 8.0, 0.3)
    probe.emit("main", "e2e-ping", {"do": "attr", "selector": "#tovuna-drop-popover", "name": "style"})
    style = probe.wait_for("attr #tovuna-drop-popover style ", 3.0) or ""
    case("close_button_clicked_clears_the_batch", closed and "display: none" in style, (point, style[-40:]))
    subprocess.run(["xdotool", "mousemove", "5", "5"], timeout=10)

    cleared = invoke(probe, "clear1", "host_dropzone_clear_batch", {"batchId": batch["batchId"]})
    case("clear_answers_null", cleared is None, cleared)
    again = invoke(probe, "read2", "host_dropzone_read_file", {"token": token})
    case("token_of_a_cleared_batch_fails", again == {"error": "拖放文件已失效，请重新拖给小猫"}, again)

    before = len(traced(probe, "tovuna-host-drop-hover"))
    left = drag_files(int(wid, 0), cx, cy, ["file://" + pngs[0]], drop=False)
    after = d.run_until(lambda: traced(probe, "tovuna-host-drop-hover")[before:] if len(traced(probe, "tovuna-host-drop-hover")) >= before + 2 else None, 5.0)
    case("drag_that_leaves_sends_hover_and_its_end",
         left["accepted"] and after == [{"active": True, "count": 1, "kinds": ["image"]}, {"active": False}]
         and len(traced(probe, "tovuna-host-drop-files")) == 1, (left, after))

    # The clipboard: a PNG from another program, read by the page and replaced with a smaller one.
    big = os.path.join(run.work, "big.png")
    make_png(big, "400x300")
    seeder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", big],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got = d.run_until(lambda: (lambda r: r if r and r.get("mime") else None)(
            invoke(probe, f"clip{os.urandom(3).hex()}", "clipboard_read_image", {}, 5.0)), 10.0, 0.3)
        with open(big, "rb") as f:
            big_bytes = f.read()
        case("clipboard_png_reads_as_base64", got and got["mime"] == "image/png"
             and base64.b64decode(got["dataBase64"]) == big_bytes and got["originalBytes"] == len(big_bytes),
             str(got)[:200])
        small = os.path.join(run.work, "small.png")
        make_png(small, "40x30")
        with open(small, "rb") as f:
            small_bytes = f.read()
        wrote = invoke(probe, "clipw", "clipboard_write_image",
                       {"mime": "image/jpeg", "dataBase64": base64.b64encode(small_bytes).decode()})
        case("clipboard_write_answers_null", wrote is None, wrote)
        back = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                              timeout=10).stdout
        case("xclip_reads_the_written_png", back == small_bytes, f"{len(back)} bytes")
        targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], capture_output=True,
                                 text=True, timeout=10).stdout.split()
        case("written_png_offered_as_png_only", "image/png" in targets and "image/jpeg" not in targets, targets)
        bad = invoke(probe, "clipbad", "clipboard_write_image", {"mime": "image/png", "dataBase64": "bm90IGFuIGltYWdl"})
        back2 = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                               timeout=10).stdout
        case("refused_write_keeps_the_clipboard", bad == {"error": "图片编码数据无效"} and back2 == small_bytes, bad)
    finally:
        seeder.kill()
        seeder.wait()
    # The hotkey: a large screenshot on the clipboard, Ctrl+Shift+M, and a smaller PNG to paste.
    shot = os.path.join(run.work, "screenshot.png")
    # A spreadsheet-like screenshot: rows of text on a soft gradient, one coloured block.
    rows = []
    for i in range(35):
        rows += ["-draw", f"text 60,{80 + i * 40} 'Row {i}  revenue 12,345.67  margin 23%  owner Lin Wei  status shipped'"]
    subprocess.run(["convert", "-size", "2400x1500", "gradient:#f4efe6-#dfe8f4", "-fill", "#203040", "-font", "DejaVu-Sans",
                    "-pointsize", "26", *rows, "-fill", "#e8894a", "-draw", "rectangle 1700,200 2300,700", "-depth", "8", shot],
                   check=True, timeout=60)
    with open(shot, "rb") as f:
        shot_bytes = f.read()
    seeder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", shot],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The screenshot is on the clipboard (xclip owns it now) before the key is pressed.
        seeded = d.run_until(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                                    capture_output=True, timeout=10).stdout == shot_bytes, 10.0, 0.3)
        case("screenshot_is_on_the_clipboard", seeded, f"{len(shot_bytes)} bytes")
        web_before = d.web_process_tiers(run)
        subprocess.run(["xdotool", "key", "ctrl+shift+m"], timeout=10)
        # The run is the clipboard worker's: a hidden window whose web process keeps the script
        # engine's optimising tiers, which the pet's goes without.
        during = d.run_until(lambda: (lambda t: t if len(t) > len(web_before) else None)(d.web_process_tiers(run)), 20.0, 0.05)
        case("the_run_has_a_web_process_of_its_own_with_the_optimising_tiers",
             web_before[:1] == ["false/false"] and during and during[-1] == "true/true", f"{web_before} then {during}")

        def pasted():
            try:
                b = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                                   timeout=10).stdout
            except subprocess.TimeoutExpired:
                return None  # the owner is busy handing the screenshot over
            return b if b and b != shot_bytes else None
        back = d.run_until(pasted, 40.0, 0.5)
        small = os.path.join(run.work, "pasted.png")
        if back:
            with open(small, "wb") as f:
                f.write(back)
        ident = d.out("identify", "-format", "%m %w %h", small) if back else ""
        case("hotkey_leaves_a_smaller_png_to_paste", back and len(back) <= 194 * 1024 < len(shot_bytes)
             and ident.startswith("PNG "), f"{len(back or b'')} of {len(shot_bytes)} bytes, {ident!r}")
        before = f"{len(shot_bytes) / 1048576:.1f}MB" if len(shot_bytes) >= 1048576 else f"{round(len(shot_bytes) / 1024)}KB"
        after = f"{round(len(back or b'') / 1024)}KB"
        said = d.run_until(lambda: (lambda t: t if t and t.startswith("剪贴板图已压小") else None)(
            element_text(probe, "#tovuna-drop-bubble")), 5.0)
        case("cat_says_the_clipboard_shrank", said == f"剪贴板图已压小：{before} → {after}，直接粘贴！", said)
        ended = d.run_until(lambda: d.web_process_tiers(run) == web_before, 10.0, 0.2)
        case("the_worker_and_its_web_process_end_after_the_run", ended, f"{web_before} then {d.web_process_tiers(run)}")
    finally:
        seeder.kill()
        seeder.wait()

    texter = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    texter.stdin.write(b"just text")
    texter.stdin.close()
    try:
        none = d.run_until(lambda: (lambda r: r if r == {"error": "no_image"} else None)(
            invoke(probe, f"clipt{os.urandom(3).hex()}", "clipboard_read_image", {}, 5.0)), 10.0, 0.3)
        case("text_only_clipboard_has_no_image", none == {"error": "no_image"}, none)
    finally:
        texter.kill()
        texter.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    with d.Program(build, "file_drop", into=results) as run:
        drive(run)
    return d.summary(results)


if __name__ == "__main__":
    sys.exit(main())
