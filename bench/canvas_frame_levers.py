#!/usr/bin/env python3
"""What a canvas frame costs in the real engine, by what the frame does, at the pet window's size: the
levers for cheaper typing and awake frames, measured before they are built. Each variant is one
page in the floor window (bin/pimbrel_floor --page-file: the program's engine settings) on a desktop
of its own (Xvfb, openbox, xcompmgr), run alone for --seconds while its processes' CPU is read from
every thread's schedstat. Every variant paces itself alike (a timer of 1000/--fps ms, then an
animation frame, as the canvas floor does), so their CPU compares frame for frame. The variants:

  full         the canvas floor's frame: the whole canvas cleared and redrawn (a body, a head, a
               keyboard band, two eyes)
  clip-50      the same drawing clipped to a centred box of half the canvas (only that box cleared),
               so the engine is told of a smaller changed area: dirty rectangles
  clip-20      the same, a fifth of the canvas
  clip-0.2     the same, a box of 0.2 % (a few pixels)
  two-blits    the pet's awake frame shape: a kept copy of the whole canvas blitted in, the body
               stamped from a whole-canvas layer, then the moving parts drawn
  paths-x8     the full frame's paths drawn eight times over: the cost of drawing work itself
  calls-350    about as many context calls as the pet's typing frame makes (350: short stroked and
               filled paths, a style change before each), the cost of the calls themselves

Prints per variant the CPU of its processes (% of a core) and its ratio to "full". Rounds alternate the variants so that a change in the
machine's load falls on all of them alike.

Usage: bench/canvas_frame_levers.py <build-dir> [--seconds 30] [--fps 60] [--rounds 2] [--size 185x194]"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import driver as d  # noqa: E402
from pet_page_desktop_cpu import comm, task_ns  # noqa: E402

PAGE = r"""<!doctype html><html><body style="margin:0;background:transparent;overflow:hidden">
<canvas id="c" style="width:100vw;height:100vh;display:block"></canvas><script>
const c = document.getElementById('c'); const x = c.getContext('2d');
c.width = innerWidth; c.height = innerHeight;
const VARIANT = '%(variant)s', FRACTION = %(fraction)s, interval = 1000 / FPS;
const kept = document.createElement('canvas'); kept.width = c.width; kept.height = c.height;
const layer = document.createElement('canvas'); layer.width = c.width; layer.height = c.height;
function scene(g, w, h, k) {
  const grad = g.createLinearGradient(0, h * 0.3, 0, h * 0.75); grad.addColorStop(0, '#3b3b44'); grad.addColorStop(1, '#202027');
  g.fillStyle = grad; g.beginPath(); g.ellipse(w * 0.47, h * 0.58, w * 0.2, h * 0.17 + k, 0, 0, Math.PI * 2); g.fill();
  g.beginPath(); g.ellipse(w * 0.47, h * 0.33 + k * 2, w * 0.16, h * 0.12, 0, 0, Math.PI * 2); g.fill();
  g.fillStyle = '#e3e5e4'; g.fillRect(w * 0.2, h * 0.76, w * 0.64, h * 0.16);
  g.fillStyle = '#f7c948'; g.beginPath(); g.arc(w * 0.41, h * 0.32, w * 0.02, 0, Math.PI * 2); g.arc(w * 0.53, h * 0.32, w * 0.02, 0, Math.PI * 2); g.fill();
}
scene(kept.getContext('2d'), c.width, c.height, 0);
scene(layer.getContext('2d'), c.width, c.height, 0.5);
function draw(ts) {
  const w = c.width, h = c.height, k = Math.sin(ts / 700);
  x.setTransform(1, 0, 0, 1, 0, 0);
  if (FRACTION < 1) {
    const bw = Math.round(w * Math.sqrt(FRACTION)), bh = Math.round(h * Math.sqrt(FRACTION));
    const bx = Math.round((w - bw) / 2), by = Math.round((h - bh) / 2);
    x.save(); x.beginPath(); x.rect(bx, by, bw, bh); x.clip(); x.clearRect(bx, by, bw, bh); scene(x, w, h, k); x.restore();
  } else if (VARIANT === 'two-blits') {
    x.globalCompositeOperation = 'copy'; x.drawImage(kept, 0, 0); x.globalCompositeOperation = 'source-over';
    x.drawImage(layer, 0, 0);
    x.fillStyle = '#f7c948'; x.beginPath(); x.arc(w * 0.41, h * 0.32 + k, w * 0.02, 0, Math.PI * 2); x.fill();
  } else if (VARIANT === 'calls-350') {
    x.clearRect(0, 0, w, h);
    for (let i = 0; i < 22; i += 1) {
      x.beginPath(); x.moveTo(20 + i * 7, 40 + k); x.lineTo(30 + i * 7, 60); x.quadraticCurveTo(40 + i * 6, 90, 30 + i * 5, 120 + k);
      x.lineTo(25 + i * 6, 130); x.strokeStyle = (i & 1) ? '#3b3b44' : '#202027'; x.lineWidth = 1 + (i & 3); x.stroke();
      x.save(); x.fillStyle = (i & 1) ? '#f7c948' : '#e3e5e4'; x.beginPath(); x.moveTo(60 + i * 4, 140); x.lineTo(70 + i * 4, 150 + k);
      x.lineTo(65 + i * 4, 160); x.fill(); x.restore();
    }
  } else {
    x.clearRect(0, 0, w, h);
    for (let i = 0; i < (VARIANT === 'paths-x8' ? 8 : 1); i += 1) scene(x, w, h, k);
  }
  setTimeout(() => requestAnimationFrame(draw), interval);
}
requestAnimationFrame(draw);
</script></body></html>
"""
VARIANTS = [("full", 1), ("clip-50", 0.5), ("clip-20", 0.2), ("clip-0.2", 0.002), ("two-blits", 1), ("paths-x8", 1),
            ("calls-350", 1)]


def run_variant(exe, page, tag, fps, size, seconds):
    env = dict(os.environ, PIMBREL_BENCH_FLOOR=tag, NO_AT_BRIDGE="1")
    proc = subprocess.Popen([exe, "--page-file", page, "--fps", str(fps), "--size", size, "--at", "1067,590"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        if not proc.stdout.readline().startswith("loaded "):
            return None
        time.sleep(4)
        pids = d.processes_with_env("PIMBREL_BENCH_FLOOR", tag)
        before = {p: task_ns(p) for p in pids}
        start = time.monotonic()
        time.sleep(seconds)
        took = time.monotonic() - start
        pct = sum(max(0, task_ns(p) - before[p]) for p in pids) / 1e9 / took * 100.0
        per = {comm(p): (task_ns(p) - before[p]) / 1e9 / took * 100.0 for p in pids}
        return pct, per
    finally:
        os.killpg(proc.pid, 15)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--fps", type=int, default=60)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--size", default="185x194")
    args = ap.parse_args()
    exe = os.path.join(os.path.abspath(args.build), "bin", "pimbrel_floor")
    if not os.access(exe, os.X_OK):
        sys.exit(f"no {exe}: build the pimbrel_floor target (bench/floor/)")
    work = tempfile.mkdtemp(prefix="pimbrel-bench-levers-")
    pages = {}
    for name, fraction in VARIANTS:
        pages[name] = os.path.join(work, f"{name}.html")
        with open(pages[name], "w") as f:
            f.write(PAGE % {"variant": name, "fraction": fraction})
    desktop = d.Desktop()
    results = {name: [] for name, _ in VARIANTS}
    try:
        desktop.start()
        print(f"window {args.size}, asked {args.fps} frames/s, {args.seconds:g} s a variant, {args.rounds} round(s); "
              f"load {os.getloadavg()[0]:.1f}", flush=True)
        for r in range(args.rounds):
            order = VARIANTS if r % 2 == 0 else list(reversed(VARIANTS))
            for name, _ in order:
                got = run_variant(exe, pages[name], f"levers-{name}-{r}", args.fps, args.size, args.seconds)
                if got:
                    results[name].append(got)
                    pct, per = got
                    print(f"  round {r + 1} {name:<10} {pct:6.2f} %  "
                          + "  ".join(f"{k} {v:.2f}" for k, v in per.items()), flush=True)
    finally:
        desktop.stop()
        for p in pages.values():
            os.remove(p)
        os.rmdir(work)
    print(f"\n{'variant':<10} {'cpu %':>8} {'x full':>7}")
    def mean(xs):
        return sum(xs) / len(xs) if xs else None
    base = mean([g[0] for g in results["full"]])
    for name, _ in VARIANTS:
        pct = mean([g[0] for g in results[name]])
        if pct is None:
            print(f"{name:<10} {'-':>8} {'-':>7}")
            continue
        print(f"{name:<10} {pct:8.2f} {pct / base if base else float('nan'):7.2f}")
    print(f"load at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
