// The fishing game on the 2D cat: DesktopFishingController2D draws the pond, the pier, the rod and
// the line as canvas paths on a scene canvas under the cat (the 2D engine leaves its desk out while
// the hook is set). The game itself is FishingGame's. Page main thread only.
import { CAST_FLIGHT_S, FishingGame } from './fishingGame.js';

export { castsPillText, fill } from './fishingGame.js';

export class DesktopFishingController2D extends FishingGame {
  constructor(options = {}) { super({ ...options, variant: '2d' }); }
  attachEngine() { this.engine?.setFishing2DHook?.(this); this.engine?.wake?.('action'); }
  detachEngine() { this.engine?.setFishing2DHook?.(null); this.engine?.wake?.('action'); }
  drawScene(g, w, h, t) {
    const pond = pondEllipse(w, h);
    drawPond(g, pond, t);
    drawPier(g, w, h, pond);
    const tip = { x: w * 0.3, y: h * 0.5 };
    drawRod(g, { x: w * 0.52, y: h * 0.7 }, tip, this.record.useGoldRod, this.phase === 'charging' ? this.power : 0);
    const bob = this.bobberPoint(t, pond);
    if (bob) drawLine(g, tip, bob, this.phase, t);
  }
  bobberPoint(t, pond) {
    if (!this.line || this.phase === 'idle' || this.phase === 'charging') return null;
    const dist = 0.35 + 0.5 * this.line.power;
    const target = { x: pond.x - pond.rx * dist * 0.8, y: pond.y - pond.ry * 0.2 };
    if (this.phase === 'casting') {
      const k = Math.min(1, (t - this.line.castAt) / CAST_FLIGHT_S);
      return { x: target.x + (1 - k) * 40, y: target.y - Math.sin(Math.PI * k) * 40, flying: true };
    }
    const dip = this.phase === 'bite' ? 4 + 3 * Math.sin(t * 24) : this.phase === 'reeling' || this.phase === 'auto' ? 3 : 1.2 * Math.sin(t * 2.4);
    return { x: target.x, y: target.y + dip };
  }
}

// The pond, whole inside the window at any size: an ellipse under the pier whose far shore shows
// behind the cat and whose near shore runs 3 % above the window's bottom edge.
function pondEllipse(w, h) {
  return { x: w * 0.5, y: h * 0.79, rx: w * 0.48, ry: h * 0.18 };
}
function drawPond(g, p, t) {
  const grad = g.createLinearGradient(0, p.y - p.ry, 0, p.y + p.ry);
  grad.addColorStop(0, '#5fb4d9'); grad.addColorStop(1, '#2c6f9e');
  g.fillStyle = grad;
  g.beginPath(); g.ellipse(p.x, p.y, p.rx, p.ry, 0, 0, Math.PI * 2); g.fill();
  // The shore: a pale rim all round.
  g.strokeStyle = '#8fd0ea'; g.lineWidth = 2; g.stroke();
  g.strokeStyle = 'rgba(255,255,255,0.35)'; g.lineWidth = 1.2;
  for (let i = 0; i < 3; i += 1) {
    const k = (t * 0.25 + i / 3) % 1;
    g.beginPath(); g.ellipse(p.x - p.rx * 0.3, p.y, p.rx * (0.1 + 0.3 * k), p.ry * (0.1 + 0.3 * k), 0, Math.PI * 1.1, Math.PI * 1.9); g.stroke();
  }
}
// The pier runs out from the right over the water; its posts stand in the pond.
function drawPier(g, w, h, pond) {
  g.fillStyle = '#9a6a3e';
  g.fillRect(w * 0.38, h * 0.76, w * 0.62, h * 0.07);
  g.strokeStyle = '#6e4624'; g.lineWidth = 1;
  for (let x = w * 0.38; x < w; x += 14) { g.beginPath(); g.moveTo(x, h * 0.76); g.lineTo(x, h * 0.83); g.stroke(); }
  g.fillStyle = '#6e4624';
  for (const x of [w * 0.45, w * 0.7, w * 0.91]) {
    const across = Math.min(1, Math.abs(x + 2.5 - pond.x) / pond.rx);
    const shore = pond.y + pond.ry * Math.sqrt(1 - across * across);
    g.fillRect(x, h * 0.83, 5, Math.max(h * 0.04, Math.min(h * 0.15, shore - h * 0.02 - h * 0.83)));
  }
}
function drawRod(g, from, tip, gold, bend) {
  g.strokeStyle = gold ? '#e3b431' : '#7a4a22'; g.lineWidth = 3; g.lineCap = 'round';
  g.beginPath(); g.moveTo(from.x, from.y);
  g.quadraticCurveTo((from.x + tip.x) / 2, (from.y + tip.y) / 2 - 10 - 18 * bend, tip.x, tip.y - 12 * bend); g.stroke();
}
function drawLine(g, tip, bob, phase, t) {
  g.strokeStyle = 'rgba(255,255,255,0.8)'; g.lineWidth = 1;
  g.beginPath(); g.moveTo(tip.x, tip.y);
  const sag = phase === 'reeling' ? 2 : 14;
  g.quadraticCurveTo((tip.x + bob.x) / 2, Math.max(tip.y, bob.y) + sag, bob.x, bob.y); g.stroke();
  g.fillStyle = '#e8413c'; g.beginPath(); g.arc(bob.x, bob.y - 2, 3.2, Math.PI, 0); g.fill();
  g.fillStyle = '#fff'; g.beginPath(); g.arc(bob.x, bob.y - 2, 3.2, 0, Math.PI); g.fill();
  if (!bob.flying && phase !== 'casting') {
    const k = (t * 0.8) % 1;
    g.strokeStyle = `rgba(255,255,255,${0.6 * (1 - k)})`;
    g.beginPath(); g.ellipse(bob.x, bob.y + 1, 4 + 10 * k, 1.5 + 3 * k, 0, 0, Math.PI * 2); g.stroke();
  }
}
