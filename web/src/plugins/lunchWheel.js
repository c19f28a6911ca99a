// The lunch picker: four scenes of dishes, the user's own shops first, struck-out dishes left out;
// a spin that slows down, today's choice kept for the day, and the invitation text for a friend.
import { createStore, createView, html, isObject, localDate } from './pluginKit.js';

export const SCENES = Object.freeze([
  { id: 'workday', label: '工作日快餐', dishes: ['黄焖鸡米饭', '兰州牛肉面', '麻辣香锅', '沙县小吃', '猪脚饭', '酸菜鱼', '煲仔饭', '螺蛳粉', '重庆小面', '盖浇饭', '麻辣烫', '烤肉饭'] },
  { id: 'light', label: '轻食减脂', dishes: ['鸡胸肉沙拉', '藜麦能量碗', '全麦三明治', '日式荞麦面', '清蒸鱼套餐', '牛油果卷', '希腊酸奶碗', '越南春卷'] },
  { id: 'feast', label: '约饭打牙祭', dishes: ['重庆火锅', '烤肉自助', '潮汕牛肉火锅', '日料寿司', '北京烤鸭', '小龙虾', '韩式烤肉', '海底捞'] },
  { id: 'tea', label: '下午茶续命', dishes: ['杨枝甘露', '冰美式', '芋泥奶茶', '提拉米苏', '蛋挞', '柠檬茶', '抹茶拿铁', '可颂'] },
].map((s) => Object.freeze({ ...s, dishes: Object.freeze(s.dishes) })));
export const NOTES = Object.freeze([
  '吃饱了才有力气摸鱼', '小猫说这个香', '今天就它了，别纠结', '配一杯冰饮更快乐', '吃完记得散步五分钟', '搭子请客更好吃',
]);
export const CUSTOM_MAX = 30;
export const HISTORY_MAX = 10;
export const HISTORY_KEEP = 6;
export const SPIN_POINTS = 2;

const sceneIds = SCENES.map((s) => s.id);
const names = (v) => (Array.isArray(v) ? [...new Set(v.filter((x) => typeof x === 'string').map((x) => [...x.trim()].slice(0, 20).join('')).filter(Boolean))] : []);

export function normalize(v, now = Date.now()) {
  const s = isObject(v) ? v : {};
  const perScene = (m, max) => Object.fromEntries(sceneIds.map((id) => [id, names(isObject(m) ? m[id] : null).slice(0, max)]));
  const choice = isObject(s.todayChoice) && s.todayChoice.date === localDate(now) && typeof s.todayChoice.dish === 'string' ? {
    date: s.todayChoice.date, scene: sceneIds.includes(s.todayChoice.scene) ? s.todayChoice.scene : 'workday', dish: s.todayChoice.dish, note: typeof s.todayChoice.note === 'string' ? s.todayChoice.note : '',
  } : null;
  return {
    scene: sceneIds.includes(s.scene) ? s.scene : 'workday',
    customItems: perScene(s.customItems, CUSTOM_MAX),
    excluded: perScene(s.excluded, 200),
    todayChoice: choice,
    history: names(s.history).slice(0, HISTORY_MAX),
  };
}

export function candidates(s, scene = s.scene) {
  const base = SCENES.find((x) => x.id === scene)?.dishes ?? [];
  const out = [];
  for (const d of [...(s.customItems[scene] ?? []), ...base]) if (!out.includes(d) && !(s.excluded[scene] ?? []).includes(d)) out.push(d);
  return out;
}

// The displayed name changes this many times, each after the step's delay.
export const spinSteps = (count) => Math.min(14, Math.max(9, count + 5));
export const spinDelay = (step, steps) => 48 + Math.round((step / steps) ** 2 * 165);

// The pick among the candidates, avoiding today's current choice when there is another.
export function pick(list, current, random = Math.random) {
  const pool = list.length > 1 ? list.filter((d) => d !== current) : list;
  return pool[Math.floor(random() * pool.length) % pool.length];
}

export const inviteText = (petName, dish) => `中午干饭信号！「${petName || '我的小猫'}」帮我摇到了【${dish}】，走不走一起吃？`;

const store = createStore((v) => normalize(v));
const view = createView(store, '正在读取菜单…', draw);
let spinning = null; // {cancel} while a spin runs

async function spin(ctx) {
  if (spinning) return;
  const s = store.get();
  const list = candidates(s);
  if (!list.length) {
    ctx.pet.showToast('候选菜品都划掉了，先点亮几个或加一家爱吃的店吧', true);
    return;
  }
  const dish = pick(list, s.todayChoice?.dish ?? null);
  const note = NOTES[Math.floor(Math.random() * NOTES.length) % NOTES.length];
  ctx.pet.playSound('boop');
  const steps = spinSteps(list.length);
  let step = 0;
  const display = () => view.root()?.querySelector('[data-lw="display"]');
  const run = { cancel: null };
  spinning = run;
  redraw(ctx);
  await new Promise((resolve) => {
    const next = () => {
      if (spinning !== run) { resolve(); return; }
      step += 1;
      const el = display();
      if (el) el.textContent = step >= steps ? dish : list[(step + Math.floor(Math.random() * list.length)) % list.length];
      if (step >= steps) { resolve(); return; }
      run.cancel = ctx.ui.after(spinDelay(step, steps), next);
    };
    run.cancel = ctx.ui.after(spinDelay(0, steps), next);
  });
  if (spinning !== run) return;
  spinning = null;
  s.todayChoice = { date: localDate(), scene: s.scene, dish, note };
  s.history = [dish, ...s.history.filter((d) => d !== dish)].slice(0, HISTORY_KEEP);
  await store.save(ctx);
  ctx.pet.playSound('unlock');
  ctx.pet.awardPoints(SPIN_POINTS, '小猫帮忙定下今日午饭');
  ctx.pet.showToast(`小猫拍板：今天吃「${dish}」！`);
  redraw(ctx);
}

// WebKit lets a page write the clipboard only inside the click that asked for it.
async function invite(ctx) {
  const s = store.get();
  const dish = s.todayChoice?.dish;
  if (!dish) return;
  const text = inviteText(ctx.pet.getContext().petName, dish);
  try {
    await navigator.clipboard.writeText(text);
    ctx.pet.showToast(`已复制邀饭文案，发给搭子就能直接约「${dish}」！`);
  } catch {
    ctx.pet.showToast(`今天定好「${dish}」啦，快去喊搭子一起！`);
  }
}

function redraw(ctx) {
  if (view.shown()) draw(view.root(), ctx);
  else ctx.ui.requestRerender();
}

function draw(container, ctx) {
  const s = store.get();
  const esc = ctx.ui.escape;
  const list = candidates(s);
  const all = [...(s.customItems[s.scene] ?? []), ...(SCENES.find((x) => x.id === s.scene)?.dishes ?? [])].filter((d, i, a) => a.indexOf(d) === i);
  const custom = new Set(s.customItems[s.scene] ?? []);
  const struck = new Set(s.excluded[s.scene] ?? []);
  const choice = s.todayChoice;
  // A save that ends while the user types a shop's name redraws the view: the name typed so far,
  // the caret and the focus are kept.
  const field = container.querySelector('[data-lw="shop"]');
  const typed = field?.value ? { value: field.value, focused: field === container.ownerDocument.activeElement, from: field.selectionStart, to: field.selectionEnd } : null;
  container.replaceChildren(html(`
    <div class="plugin lunch-wheel">
      <div class="pills" data-lw="scenes">${SCENES.map((x) => `<button type="button" class="pill${x.id === s.scene ? ' on' : ''}" data-scene="${x.id}">${x.label}</button>`).join('')}</div>
      <p class="lw-display" data-lw="display">${choice ? esc(choice.dish) : '今天吃点啥？'}</p>
      ${choice ? `<p class="muted" data-lw="note">${esc(choice.note)}</p>` : ''}
      <div class="row">
        <button type="button" class="accent" data-lw="spin"${spinning ? ' disabled' : ''}>${spinning ? '摇签中…' : '摇一摇'}</button>
        ${choice ? '<button type="button" data-lw="invite">喊搭子吃</button>' : ''}
      </div>
      <p class="muted">候选 ${list.length} 个 · 点菜名划掉或点亮</p>
      <div class="pills" data-lw="dishes">${all.map((d) => `<span class="dish${struck.has(d) ? ' struck' : ''}"><button type="button" class="pill" data-dish="${esc(d)}" aria-pressed="${struck.has(d) ? 'false' : 'true'}">${esc(d)}</button>${custom.has(d) ? `<button type="button" class="del" data-del="${esc(d)}" title="删除这家店">×</button>` : ''}</span>`).join('')}</div>
      <div class="row">
        <input type="text" data-lw="shop" maxlength="20" placeholder="加一家爱吃的店" aria-label="加一家爱吃的店">
        <button type="button" data-lw="add">添加</button>
        <button type="button" data-lw="restore">全部恢复</button>
      </div>
      ${s.history.length ? `<p class="muted" data-lw="history">最近：${s.history.map(esc).join('、')}</p>` : ''}
    </div>`));
  const q = (sel) => container.querySelector(sel);
  if (typed) {
    const shop = q('[data-lw="shop"]');
    shop.value = typed.value;
    if (typed.focused) { shop.focus(); shop.setSelectionRange(typed.from, typed.to); }
  }
  const on = (el, fn) => el?.addEventListener('click', ctx.ui.guard(fn));
  container.querySelectorAll('[data-scene]').forEach((b) => on(b, async () => {
    if (spinning) return;
    s.scene = b.dataset.scene;
    await store.save(ctx);
    draw(container, ctx);
  }));
  on(q('[data-lw="spin"]'), () => spin(ctx));
  on(q('[data-lw="invite"]'), () => invite(ctx));
  container.querySelectorAll('[data-dish]').forEach((b) => on(b, async () => {
    const d = b.dataset.dish;
    const ex = s.excluded[s.scene];
    s.excluded[s.scene] = ex.includes(d) ? ex.filter((x) => x !== d) : [...ex, d];
    await store.save(ctx);
    draw(container, ctx);
  }));
  container.querySelectorAll('[data-del]').forEach((b) => on(b, async () => {
    const d = b.dataset.del;
    s.customItems[s.scene] = s.customItems[s.scene].filter((x) => x !== d);
    s.excluded[s.scene] = s.excluded[s.scene].filter((x) => x !== d);
    await store.save(ctx);
    draw(container, ctx);
  }));
  on(q('[data-lw="add"]'), async () => {
    const shop = q('[data-lw="shop"]');
    const name = [...(shop?.value ?? '').trim()].slice(0, 20).join('');
    if (!name) return;
    const mine = s.customItems[s.scene];
    if (mine.includes(name)) return;
    if (mine.length >= CUSTOM_MAX) {
      ctx.pet.showToast(`每个场景最多 ${CUSTOM_MAX} 家自选店`, true);
      return;
    }
    s.customItems[s.scene] = [name, ...mine];
    shop.value = '';
    await store.save(ctx);
    draw(container, ctx);
  });
  on(q('[data-lw="restore"]'), async () => {
    s.excluded[s.scene] = [];
    await store.save(ctx);
    draw(container, ctx);
  });
}

export default {
  id: 'lunch-wheel',
  version: '1.0.0',
  renderView(container, ctx) {
    return view.render(container, ctx);
  },
  renderStatusStrip(ctx) {
    if (!store.loaded()) {
      void store.load(ctx).then(() => { if (store.get().todayChoice) ctx.ui.requestRerender(); });
      return '';
    }
    const c = store.get().todayChoice;
    if (!c || c.date !== localDate()) return '';
    return `今日午饭：${c.dish}`;
  },
  async onDisable() {
    spinning?.cancel?.();
    spinning = null;
    view.close();
  },
};

