// The cat cafe's drinks menu, opened from the cups counter of its top bar: "随机特调" (the cafe
// picks) and the twelve drinks, each with its emoji, names, rarity, a short note, how many the cat
// has served and "支持<art>拉花" for the ones with latte art; the chosen one is marked. A choice
// calls onChoose(id) ("auto" or a drink id). DOM only; the controller owns the state.
import { DRINKS } from './cafeRules.js';

// Each drink's short note: [Chinese, English].
export const DRINK_NOTES = Object.freeze({
  paw_latte: ['厚乳打底，奶泡上一只粉色肉垫', 'Thick milk, a pink paw print on the foam'],
  strawberry_cloud: ['草莓果泥配一朵云朵奶盖', 'Strawberry purée under a cloud of cream'],
  zuno_matcha: ['浓抹茶上画一只小黑猫', 'Rich matcha with a little black cat on top'],
  morning_iced: ['加冰加浓，专治早八', 'Extra ice, extra shot, for early mornings'],
  caramel_cocoa: ['焦糖布丁沉在热可可里', 'Caramel pudding sunk in hot cocoa'],
  osmanthus_oat: ['燕麦奶拿铁，飘着桂花香', 'Oat latte with a breath of osmanthus'],
  sea_salt_cold: ['冷萃咖啡顶着海盐芝士', 'Cold brew under salted cheese foam'],
  peach_fizz: ['蜜桃乌龙加气泡，冰冰凉', 'Peach oolong, sparkling and cold'],
  coconut_latte: ['生椰乳撞上冰咖啡', 'Fresh coconut milk over iced coffee'],
  tiramisu_mocha: ['可可粉盖着马斯卡彭奶泡', 'Mascarpone foam under cocoa dust'],
  boba_milk: ['黑糖挂壁，珍珠Q弹', 'Brown sugar stripes and chewy pearls'],
  midnight_special: ['只在星夜出现的猫猫特调', 'The cat\u2019s own blend, only on starry nights'],
});
const RARITY = { common: '', rare: '稀有', secret: '隐藏' };

// The menu element (hidden until shown). record() gives the cafe record now.
export function buildDrinkMenu(doc, { record, onChoose }) {
  const menu = doc.createElement('div'); menu.id = 'cafe-menu'; menu.setAttribute('role', 'menu');
  Object.assign(menu.style, { position: 'absolute', top: '40px', right: '8px', width: 'min(300px, calc(100% - 16px))', maxHeight: 'calc(100% - 52px)',
    overflowY: 'auto', display: 'none', padding: '4px', borderRadius: '12px', background: 'rgba(255, 248, 235, 0.97)', color: '#4a2e1a',
    boxShadow: '0 4px 14px rgba(40, 20, 8, 0.35)', font: '500 12px system-ui, sans-serif' });
  const row = (id, title, sub, extra, tip) => {
    const b = doc.createElement('button'); b.className = 'cafe-drink'; b.dataset.drink = id; b.setAttribute('role', 'menuitemradio');
    Object.assign(b.style, { display: 'block', width: '100%', textAlign: 'left', border: '0', borderRadius: '8px', padding: '3px 8px', margin: '1px 0',
      background: 'transparent', color: 'inherit', font: 'inherit', cursor: 'pointer' });
    const head = doc.createElement('div'); head.className = 'cafe-drink-name'; head.style.fontWeight = '700'; head.textContent = title; b.dataset.title = title;
    const note = doc.createElement('div'); note.style.cssText = 'opacity:0.75;font-size:11px'; note.textContent = sub;
    if (tip) b.title = tip;
    b.append(head, note);
    if (extra) { const e = doc.createElement('div'); e.className = 'cafe-art-note'; e.style.cssText = 'color:#b0603a;font-size:11px'; e.textContent = extra; b.append(e); }
    b.addEventListener('mousedown', (ev) => ev.stopPropagation());
    b.addEventListener('click', (ev) => { ev.stopPropagation(); onChoose(id); });
    return b;
  };
  const rows = [row('auto', '🎲 随机特调', '小猫来决定：先上没喝过的', null)];
  for (const d of DRINKS) {
    const [zh, en] = DRINK_NOTES[d.id];
    const tag = RARITY[d.rarity] ? ` · ${RARITY[d.rarity]}` : '';
    rows.push(row(d.id, `${d.emoji} ${d.name}${tag}`, zh, d.art ? `支持${d.artName}拉花` : null, `${d.en}: ${en}`));
  }
  menu.append(...rows);
  menu.addEventListener('mousedown', (ev) => ev.stopPropagation());
  // Marks the chosen row and each drink's count.
  menu.refresh = () => {
    const r = record();
    for (const b of rows) {
      const on = r.selectedDrinkId === b.dataset.drink;
      b.setAttribute('aria-checked', on ? 'true' : 'false');
      b.style.background = on ? 'rgba(176, 96, 58, 0.18)' : 'transparent';
      const n = r.drinkCounts[b.dataset.drink];
      b.firstChild.textContent = `${b.dataset.title}${n ? ` ×${n}` : ''}${on ? ' ✓' : ''}`;
    }
  };
  return menu;
}
