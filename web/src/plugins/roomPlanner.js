// The room planner: a room in metres from one of three presets, furniture placed by dragging on
// the plan or by typing, the door swing, overlaps and walkways checked as it changes, and the
// plan saved as a picture with a 0.5 m grid.
import { createStore, createView, html, isObject, paperCanvas, sprinkleGrain } from './pluginKit.js';
import {
  CAT_SIZE, ITEMS_MAX, PRESETS, ROOM_MAX, ROOM_MIN, TYPES, WALLS, WALL_NAMES,
  checkRoom, doorSwing, footprint, normalizeRoom, place, planSize, presetRoom, rotate, snap,
} from './roomRules.js';

export const GRAIN_SEED = 20261213;
export const GRAIN_DOTS = 480;

export function normalize(v) {
  const s = isObject(v) ? v : {};
  return {
    schemaVersion: 1,
    preset: PRESETS.some((p) => p.id === s.preset) ? s.preset : (isObject(s.room) ? '' : PRESETS[0].id),
    room: normalizeRoom(isObject(s.room) ? s.room : presetRoom(PRESETS[0].id)),
  };
}

const store = createStore(normalize);
const view = createView(store, '正在量房间…', draw);
let selected = null;

const newId = () => `f${Date.now().toString(36)}${Math.floor(Math.random() * 1e4).toString(36)}`;
const fmt = (m) => (Math.round(m * 100) / 100).toFixed(2).replace(/\.?0+$/, '');

async function change(ctx) {
  await store.save(ctx);
  if (view.shown()) draw(view.root(), ctx);
}

// ---- the plan, drawn for the view (SVG in metres) and for the picture (canvas) ------------------

const WALL_PAD = 0.12;

function planSvg(room, check, esc) {
  const W = room.roomW;
  const H = room.roomH;
  const swing = doorSwing(room);
  const { box, hinge, r } = swing;
  // The leaf's arc from the wall, a quarter turn about the hinge.
  const arc = (() => {
    const { wall } = room.door;
    const into = { top: [0, 1], bottom: [0, -1], left: [1, 0], right: [-1, 0] }[wall];
    const toward = room.door.swingDir === 'right' ? -1 : 1;
    const along = wall === 'top' || wall === 'bottom' ? [toward, 0] : [0, toward];
    const a = [hinge.x + along[0] * r, hinge.y + along[1] * r];
    const b = [hinge.x + into[0] * r, hinge.y + into[1] * r];
    // Clockwise on screen (y grows downwards) when the turn from b to a is positive.
    const sweep = (b[0] - hinge.x) * (a[1] - hinge.y) - (b[1] - hinge.y) * (a[0] - hinge.x) > 0 ? 1 : 0;
    return `M${hinge.x} ${hinge.y} L${b[0]} ${b[1]} A${r} ${r} 0 0 ${sweep} ${a[0]} ${a[1]}`;
  })();
  const win = room.window;
  const winLine = win.wall === 'top' ? [win.offsetM, 0, win.offsetM + win.widthM, 0]
    : win.wall === 'bottom' ? [win.offsetM, H, win.offsetM + win.widthM, H]
      : win.wall === 'left' ? [0, win.offsetM, 0, win.offsetM + win.widthM] : [W, win.offsetM, W, win.offsetM + win.widthM];
  const grid = [];
  for (let x = 0.5; x < W; x += 0.5) grid.push(`<line x1="${x}" y1="0" x2="${x}" y2="${H}"/>`);
  for (let y = 0.5; y < H; y += 0.5) grid.push(`<line x1="0" y1="${y}" x2="${W}" y2="${y}"/>`);
  const items = room.items.map((it) => {
    const f = footprint(it);
    const bad = check.conflicts.has(it.id);
    const fs = Math.min(0.16, f.w / 5, f.h / 2.2);
    return `<g class="rp-item${bad ? ' bad' : ''}${selected === it.id ? ' sel' : ''}" data-item="${esc(it.id)}">`
      + `<rect x="${f.x}" y="${f.y}" width="${f.w}" height="${f.h}" rx="0.04" fill="${TYPES[it.type].color}"/>`
      + `<text x="${f.x + f.w / 2}" y="${f.y + f.h / 2}" font-size="${fs}" text-anchor="middle" dominant-baseline="middle">${esc(it.name)}</text></g>`;
  }).join('');
  const cat = room.cat.visible ? `<g class="rp-cat" data-rp="cat" transform="translate(${room.cat.x} ${room.cat.y})"><circle cx="${CAT_SIZE / 2}" cy="${CAT_SIZE * 0.58}" r="${CAT_SIZE * 0.38}" fill="#f2b46b"/><path d="M${CAT_SIZE * 0.16} ${CAT_SIZE * 0.36} L${CAT_SIZE * 0.22} 0 L${CAT_SIZE * 0.44} ${CAT_SIZE * 0.24} Z M${CAT_SIZE * 0.84} ${CAT_SIZE * 0.36} L${CAT_SIZE * 0.78} 0 L${CAT_SIZE * 0.56} ${CAT_SIZE * 0.24} Z" fill="#f2b46b"/></g>` : '';
  return `<svg class="rp-plan" data-rp="plan" viewBox="${-WALL_PAD} ${-WALL_PAD} ${W + 2 * WALL_PAD} ${H + 2 * WALL_PAD}" role="img" aria-label="房间平面图">`
    + `<rect x="0" y="0" width="${W}" height="${H}" fill="#fbf6ee" stroke="#6d5a48" stroke-width="0.08"/>`
    + `<g class="rp-grid" stroke="#e4d8c6" stroke-width="0.01">${grid.join('')}</g>`
    + `<line x1="${winLine[0]}" y1="${winLine[1]}" x2="${winLine[2]}" y2="${winLine[3]}" stroke="#8fc1e3" stroke-width="0.1"/>`
    + `<rect x="${box.x}" y="${box.y}" width="${box.w}" height="${box.h}" fill="${check.doorBlocked ? 'rgba(214,80,60,0.16)' : 'rgba(120,170,120,0.14)'}"/>`
    + `<path d="${arc}" fill="none" stroke="${check.doorBlocked ? '#c0392b' : '#6b9a6b'}" stroke-width="0.025" stroke-dasharray="0.06 0.04"/>`
    + `<text class="rp-door-label" x="${box.x + box.w / 2}" y="${box.y + box.h / 2}" font-size="0.13" text-anchor="middle" dominant-baseline="middle">${check.doorLabel}</text>`
    + items + cat + '</svg>';
}

function grainOf(w, h, poster) {
  return poster.grainDots(GRAIN_DOTS, w, h, GRAIN_SEED);
}

// The plan picture: 900 x 1200 for a deep room, else 1200 x 900.
export async function drawPlan(room) {
  const poster = await import('../poster/posterGenerator.js');
  const check = checkRoom(room);
  const { w: CW, h: CH } = planSize(room);
  const { canvas, g } = paperCanvas(CW, CH, '#faf6ef');
  sprinkleGrain(g, grainOf(CW, CH, poster));
  g.fillStyle = '#3d3128';
  g.font = '800 40px sans-serif';
  g.fillText('租房速测 · 放不放得下', 60, 84);
  g.font = '500 24px sans-serif';
  g.fillStyle = check.ok ? '#4f7d4f' : '#c0392b';
  g.fillText(check.ok ? '✓ 开门零阻挡 · 过道宽敞' : check.headline, 60, 124);
  const listW = CW > CH ? 330 : 0;
  const listH = CW > CH ? 0 : 300;
  const areaW = CW - 120 - listW;
  const areaH = CH - (listH ? 270 : 230) - listH;
  const k = Math.min(areaW / room.roomW, areaH / room.roomH);
  const ox = 60 + (areaW - room.roomW * k) / 2;
  const oy = 160;
  const X = (m) => ox + m * k;
  const Y = (m) => oy + m * k;
  g.fillStyle = '#fffdf8';
  g.fillRect(X(0), Y(0), room.roomW * k, room.roomH * k);
  g.strokeStyle = '#e4d8c6';
  g.lineWidth = 1;
  for (let x = 0.5; x < room.roomW; x += 0.5) { g.beginPath(); g.moveTo(X(x), Y(0)); g.lineTo(X(x), Y(room.roomH)); g.stroke(); }
  for (let y = 0.5; y < room.roomH; y += 0.5) { g.beginPath(); g.moveTo(X(0), Y(y)); g.lineTo(X(room.roomW), Y(y)); g.stroke(); }
  const swing = doorSwing(room);
  g.fillStyle = check.doorBlocked ? 'rgba(214,80,60,0.18)' : 'rgba(120,170,120,0.16)';
  g.fillRect(X(swing.box.x), Y(swing.box.y), swing.box.w * k, swing.box.h * k);
  // The leaf's quarter circle about the hinge, and the window on its wall.
  g.strokeStyle = check.doorBlocked ? '#c0392b' : '#6b9a6b';
  g.lineWidth = 2;
  g.setLineDash([8, 6]);
  g.beginPath();
  g.arc(X(swing.hinge.x), Y(swing.hinge.y), swing.r * k, 0, Math.PI * 2);
  g.save();
  g.clip(new Path2D(`M${X(swing.box.x)} ${Y(swing.box.y)}h${swing.box.w * k}v${swing.box.h * k}h${-swing.box.w * k}Z`));
  g.stroke();
  g.restore();
  g.setLineDash([]);
  const win = room.window;
  const along = (m) => (win.wall === 'top' || win.wall === 'bottom' ? [X(m), Y(win.wall === 'top' ? 0 : room.roomH)] : [X(win.wall === 'left' ? 0 : room.roomW), Y(m)]);
  g.strokeStyle = '#8fc1e3';
  g.lineWidth = 10;
  g.beginPath();
  g.moveTo(...along(win.offsetM));
  g.lineTo(...along(win.offsetM + win.widthM));
  g.stroke();
  g.fillStyle = check.doorBlocked ? '#c0392b' : '#4f7d4f';
  g.font = '600 20px sans-serif';
  g.textAlign = 'center';
  g.fillText(check.doorLabel, X(swing.box.x + swing.box.w / 2), Y(swing.box.y + swing.box.h / 2) + 7);
  for (const it of room.items) {
    const f = footprint(it);
    g.fillStyle = TYPES[it.type].color;
    g.fillRect(X(f.x), Y(f.y), f.w * k, f.h * k);
    g.strokeStyle = check.conflicts.has(it.id) ? '#c0392b' : '#6d5a48';
    g.lineWidth = check.conflicts.has(it.id) ? 4 : 2;
    g.strokeRect(X(f.x), Y(f.y), f.w * k, f.h * k);
    g.fillStyle = '#3d3128';
    g.font = `600 ${Math.max(12, Math.min(22, Math.floor(f.w * k / 5)))}px sans-serif`;
    g.fillText(it.name, X(f.x + f.w / 2), Y(f.y + f.h / 2) + 7);
  }
  if (room.cat.visible) {
    g.fillStyle = '#f2b46b';
    g.beginPath();
    g.arc(X(room.cat.x + CAT_SIZE / 2), Y(room.cat.y + CAT_SIZE * 0.58), CAT_SIZE * 0.38 * k, 0, Math.PI * 2);
    g.fill();
    for (const side of [0, 1]) {
      const ear = new Path2D();
      const cx = (f) => X(room.cat.x + CAT_SIZE * (side ? 1 - f : f));
      ear.moveTo(cx(0.16), Y(room.cat.y + CAT_SIZE * 0.36));
      ear.lineTo(cx(0.22), Y(room.cat.y));
      ear.lineTo(cx(0.44), Y(room.cat.y + CAT_SIZE * 0.24));
      g.fill(ear);
    }
  }
  g.strokeStyle = '#6d5a48';
  g.lineWidth = 6;
  g.strokeRect(X(0), Y(0), room.roomW * k, room.roomH * k);
  g.textAlign = 'left';
  g.fillStyle = '#8a7260';
  g.font = '500 20px sans-serif';
  g.fillText('比例网格 0.5m · 托芙娜小作坊', ox, Y(room.roomH) + 36);
  // The furniture list with sizes, the pieces in conflict marked.
  const lx = CW > CH ? CW - 60 - listW + 20 : 60;
  let ly = CW > CH ? 180 : CH - listH - 10;
  g.fillStyle = '#3d3128';
  g.font = '700 22px sans-serif';
  g.fillText(`${fmt(room.roomW)} × ${fmt(room.roomH)} m · ${fmt(check.area)}㎡ · 空余 ${check.freeShare}%`, lx, ly);
  ly += 40;
  g.font = '500 20px sans-serif';
  // As many rows as the space holds (one column beside a wide plan, three below a deep one);
  // the rest are counted on the last row.
  const perCol = CW > CH ? 24 : 9;
  const capacity = perCol * (CW > CH ? 1 : 3);
  const shown = room.items.length > capacity ? room.items.slice(0, capacity - 1) : room.items;
  const x0 = lx;
  const y0 = ly;
  const rowAt = (i) => [x0 + Math.floor(i / perCol) * 280, y0 + (i % perCol) * 28];
  shown.forEach((it, i) => {
    const f = footprint(it);
    const bad = check.conflicts.has(it.id);
    g.fillStyle = bad ? '#c0392b' : '#3d3128';
    g.fillText(`${it.name} ${fmt(f.w)}×${fmt(f.h)}m${bad ? '（冲突）' : ''}`, ...rowAt(i));
  });
  if (shown.length < room.items.length) {
    g.fillStyle = '#8a7260';
    g.fillText(`… 还有 ${room.items.length - shown.length} 件`, ...rowAt(shown.length));
  }
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成图片'))), 'image/png'));
}

// Started inside the click: the clipboard gets the promise of the picture at once.
async function exportPlan(ctx) {
  try {
    const how = await ctx.pet.copyOrDownloadBlob(drawPlan(store.get().room), 'tovuna-房间平面图.png');
    ctx.pet.showToast(how === 'copied' ? '高清平面图已复制' : '高清平面图已保存');
  } catch (e) {
    ctx.pet.showToast(`保存失败：${e?.message ?? e}`, true);
  }
}

// ---- the view -----------------------------------------------------------------------------------

function draw(container, ctx) {
  const s = store.get();
  const { room } = s;
  const esc = ctx.ui.escape;
  const check = checkRoom(room);
  if (selected && !room.items.some((it) => it.id === selected)) selected = null;
  const sel = room.items.find((it) => it.id === selected) ?? null;
  const problems = [...check.errors, ...check.warnings];
  const wallOptions = (current) => WALLS.map((w) => `<option value="${w}"${current === w ? ' selected' : ''}>${WALL_NAMES[w]}</option>`).join('');
  container.replaceChildren(html(`
    <div class="plugin room-planner">
      <div class="pills">${PRESETS.map((p) => `<button type="button" class="pill${s.preset === p.id ? ' on' : ''}" data-rp-preset="${p.id}">${p.label}</button>`).join('')}</div>
      <p class="rp-summary ${check.ok ? 'ok' : 'warn'}" data-rp="summary">${esc(check.headline)}</p>
      <p class="muted" data-rp="figures">${fmt(check.area)}㎡ · 家具占 ${fmt(check.used)}㎡ · 空余 ${check.freeShare}% · 最窄过道 ${check.narrowestCm === null ? '—' : `${check.narrowestCm}cm`}</p>
      ${planSvg(room, check, esc)}
      ${problems.length > 1 ? `<ul class="rp-problems" data-rp="problems">${problems.slice(1).map((p) => `<li>${esc(p.text)}</li>`).join('')}</ul>` : ''}
      ${sel ? `
      <div class="card rp-selected" data-rp="selected">
        <b>${esc(sel.name)}</b> <span class="muted">${fmt(footprint(sel).w)} × ${fmt(footprint(sel).h)} m</span>
        <div class="row">
          <label>X <input type="number" step="0.05" min="0" max="${ROOM_MAX}" data-rp-field="x" value="${sel.x}"></label>
          <label>Y <input type="number" step="0.05" min="0" max="${ROOM_MAX}" data-rp-field="y" value="${sel.y}"></label>
          <button type="button" data-rp="rotate">旋转 90°</button>
          <button type="button" data-rp="delete">删除</button>
        </div>
      </div>` : '<p class="muted">拖动家具摆放，点一下可精确调整</p>'}
      <div class="row">
        <select data-rp="type" aria-label="家具">${Object.entries(TYPES).map(([id, t]) => `<option value="${id}">${t.name} ${fmt(t.w)}×${fmt(t.h)}</option>`).join('')}</select>
        <button type="button" data-rp="add">添加家具</button>
        <label class="row"><input type="checkbox" data-rp="cat-visible"${room.cat.visible ? ' checked' : ''}>小猫</label>
      </div>
      <div class="row md-fields">
        <label>宽 <input type="number" step="0.1" min="${ROOM_MIN}" max="${ROOM_MAX}" data-rp-room="roomW" value="${room.roomW}"> m</label>
        <label>深 <input type="number" step="0.1" min="${ROOM_MIN}" max="${ROOM_MAX}" data-rp-room="roomH" value="${room.roomH}"> m</label>
      </div>
      <div class="row md-fields">
        <label>门 <select data-rp-door="wall">${wallOptions(room.door.wall)}</select></label>
        <label>距墙角 <input type="number" step="0.05" min="0" data-rp-door="offsetM" value="${room.door.offsetM}"></label>
        <label>门宽 <input type="number" step="0.05" min="0.6" max="1.2" data-rp-door="widthM" value="${room.door.widthM}"></label>
        <label>合页 <select data-rp-door="swingDir"><option value="left"${room.door.swingDir === 'left' ? ' selected' : ''}>靠墙角</option><option value="right"${room.door.swingDir === 'right' ? ' selected' : ''}>远墙角</option></select></label>
      </div>
      <div class="row md-fields">
        <label>窗 <select data-rp-window="wall">${wallOptions(room.window.wall)}</select></label>
        <label>距墙角 <input type="number" step="0.05" min="0" data-rp-window="offsetM" value="${room.window.offsetM}"></label>
        <label>窗宽 <input type="number" step="0.05" min="0.3" max="4" data-rp-window="widthM" value="${room.window.widthM}"></label>
      </div>
      <button type="button" class="accent" data-rp="export">保存高清平面图</button>
    </div>`));
  const on = (el, type, fn) => el?.addEventListener(type, ctx.ui.guard(fn));
  const q = (sel2) => container.querySelector(sel2);
  container.querySelectorAll('[data-rp-preset]').forEach((b) => on(b, 'click', () => {
    s.preset = b.dataset.rpPreset;
    s.room = normalizeRoom(presetRoom(s.preset, ctx.pet.getContext().breed));
    selected = null;
    return change(ctx);
  }));
  on(q('[data-rp="add"]'), 'click', () => {
    if (room.items.length >= ITEMS_MAX) { ctx.pet.showToast(`最多摆 ${ITEMS_MAX} 件家具`, true); return undefined; }
    const type = q('[data-rp="type"]').value;
    const T = TYPES[type];
    const it = place({ id: newId(), type, name: T.name, x: 0, y: 0, w: T.w, h: T.h, rot: 0 }, room, (room.roomW - T.w) / 2, (room.roomH - T.h) / 2);
    room.items.push(it);
    selected = it.id;
    s.preset = '';
    return change(ctx);
  });
  if (sel) {
    container.querySelectorAll('[data-rp-field]').forEach((inp) => on(inp, 'change', () => {
      const v = Number(inp.value);
      if (!Number.isFinite(v)) return draw(container, ctx);
      place(sel, room, inp.dataset.rpField === 'x' ? v : sel.x, inp.dataset.rpField === 'y' ? v : sel.y);
      s.preset = '';
      return change(ctx);
    }));
    on(q('[data-rp="rotate"]'), 'click', () => { rotate(sel, room); s.preset = ''; return change(ctx); });
    on(q('[data-rp="delete"]'), 'click', () => { room.items = room.items.filter((it) => it !== sel); selected = null; s.preset = ''; return change(ctx); });
  }
  on(q('[data-rp="cat-visible"]'), 'change', (e) => { room.cat.visible = e.target.checked; return change(ctx); });
  container.querySelectorAll('[data-rp-room]').forEach((inp) => on(inp, 'change', () => {
    s.room = normalizeRoom({ ...room, [inp.dataset.rpRoom]: Number(inp.value) });
    s.preset = '';
    return change(ctx);
  }));
  container.querySelectorAll('[data-rp-door]').forEach((inp) => on(inp, 'change', () => {
    const key = inp.dataset.rpDoor;
    s.room = normalizeRoom({ ...room, door: { ...room.door, [key]: key === 'wall' || key === 'swingDir' ? inp.value : Number(inp.value) } });
    s.preset = '';
    return change(ctx);
  }));
  container.querySelectorAll('[data-rp-window]').forEach((inp) => on(inp, 'change', () => {
    const key = inp.dataset.rpWindow;
    s.room = normalizeRoom({ ...room, window: { ...room.window, [key]: key === 'wall' ? inp.value : Number(inp.value) } });
    s.preset = '';
    return change(ctx);
  }));
  on(q('[data-rp="export"]'), 'click', () => exportPlan(ctx));
  bindDrag(container, ctx, q('[data-rp="plan"]'));
}

// Dragging on the plan: a piece (or the cat) follows the pointer in 5 cm steps; a press without
// a move selects the piece.
function bindDrag(container, ctx, svg) {
  if (!svg) return;
  const s = store.get();
  const toMetres = (e) => {
    const m = svg.getScreenCTM();
    if (!m) return null;
    const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(m.inverse());
    return { x: p.x, y: p.y };
  };
  let drag = null;
  svg.addEventListener('pointerdown', ctx.ui.guard((e) => {
    const target = e.target.closest('[data-item], [data-rp="cat"]');
    if (!target) return;
    const at = toMetres(e);
    if (!at) return;
    const room = s.room;
    const it = target.dataset.item ? room.items.find((x) => x.id === target.dataset.item) : null;
    const start = it ? { x: it.x, y: it.y } : { x: room.cat.x, y: room.cat.y };
    drag = { it, at, start, moved: false, el: target };
    svg.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  }));
  svg.addEventListener('pointermove', ctx.ui.guard((e) => {
    if (!drag) return;
    const at = toMetres(e);
    if (!at) return;
    const room = s.room;
    const step = (v) => Math.round(v * 20) / 20;
    const nx = step(drag.start.x + at.x - drag.at.x);
    const ny = step(drag.start.y + at.y - drag.at.y);
    if (drag.it) {
      place(drag.it, room, nx, ny);
      const f = footprint(drag.it);
      const rect = drag.el.querySelector('rect');
      const label = drag.el.querySelector('text');
      rect?.setAttribute('x', f.x); rect?.setAttribute('y', f.y);
      label?.setAttribute('x', f.x + f.w / 2); label?.setAttribute('y', f.y + f.h / 2);
    } else {
      room.cat.x = snap(Math.min(Math.max(0, nx), room.roomW - CAT_SIZE));
      room.cat.y = snap(Math.min(Math.max(0, ny), room.roomH - CAT_SIZE));
      drag.el.setAttribute('transform', `translate(${room.cat.x} ${room.cat.y})`);
    }
    drag.moved = drag.moved || Math.abs(at.x - drag.at.x) + Math.abs(at.y - drag.at.y) > 0.02;
  }));
  const end = ctx.ui.guard(() => {
    if (!drag) return undefined;
    const d = drag;
    drag = null;
    if (d.it) selected = d.it.id;
    if (d.moved) {
      if (d.it) s.preset = '';
      return change(ctx);
    }
    draw(container, ctx);
    return undefined;
  });
  svg.addEventListener('pointerup', end);
  svg.addEventListener('pointercancel', end);
}

export default {
  id: 'room-layout-sim',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  async onDisable() {
    view.close();
    selected = null;
  },
};
