// The cat studio: builds one custom 2D cat from option pills and colours, previewed live by the
// 2D engine; shares it as a recipe code, exports a profile card and puts the cat on the desk.
import { invoke, invokeQuietly, isInShell, failureText } from '../runtime/core.js';
import { emit, listen } from '../runtime/event.js';
import { followSavedFiles } from '../runtime/savedFiles.js';
import { track, flush } from '../runtime/telemetry.js';
import { writeText } from '../runtime/storage.js';
import { CUSTOM_CAT_NAME, CUSTOM_CAT_THUMB } from '../runtime/storageKeys.js';
import { createProgression, unlockedIds } from '../runtime/progression.js';
import { playTone } from '../runtime/tones.js';
import { PimbrelEngine } from '../cat/engine.js';
import { keyboardThemeFor } from '../cat/engineShared.js';
import { BUILTIN_CATS } from '../cat/catNameTag.js';
import {
  PILLS, DEFAULT_NAME, NAME_MAX, STUDIO_SKIN_ID, EMPTY_ACCESSORIES, randomLook, recipeCode, applyRecipe, cardFooter,
  settleTryOns, lockedPreviewNote, summaryLine, storedSkin, storedAccessories, labelOf,
} from './studioModel.js';

// Told once the first frame of the cat being edited is drawn: the native side keeps the window out
// of sight until then, so the studio never opens on an empty preview.
export const FIRST_FRAME_EVENT = 'tovuna-studio-first-frame';

const $ = (id) => document.getElementById(id);
const inShell = isInShell();
const progression = createProgression();

const state = {
  settings: { catBreed: 'ragdoll', collarColor: 'none' },
  look: null,
  opening: null,
  typedName: false,
  engine: null,
  saving: false,
};

const unlocked = () => new Set(unlockedIds(progression.snapshot()));
const say = (text, kind = '') => { $('msg').textContent = text; $('msg').dataset.kind = kind; };
const tone = (name) => { try { playTone(name); } catch { /* no audio */ } };

function lookFrom(cat, settings, wardrobe) {
  const skin = { ...(cat ?? BUILTIN_CATS[0]) };
  delete skin.builtin;
  const worn = wardrobe?.activeAccessories ?? {};
  const eq = progression.snapshot().equipped ?? {};
  return {
    name: cat && !cat.builtin && cat.name ? Array.from(cat.name).slice(0, NAME_MAX).join('') : DEFAULT_NAME,
    skin: { ...skin, id: STUDIO_SKIN_ID, builtin: false },
    accessories: { ...EMPTY_ACCESSORIES, headTop: worn.headTop ?? null, headTopColor: worn.headTopColor ?? null, headTopAccent: worn.headTopAccent ?? null, face: worn.face ?? null, neck: worn.neck ?? null },
    collarColor: ['red', 'blue', 'pink', 'green'].includes(settings.collarColor) ? settings.collarColor : 'none',
    tryCrown: eq.crown === true, trySunglasses: eq.sunglasses === true, tryHeadphones: eq.headphones === true,
  };
}

// ---------------------------------------------------------------- preview

function tagFor(look) {
  const eq = progression.snapshot().equipped ?? {};
  const name = eq.collarTagText || look.name || '托芙娜';
  const enabled = look.collarColor !== 'none' && !look.accessories.neck;
  return { enabled, collarEnabled: enabled, name, material: 'silver', strap: look.collarColor === 'none' ? 'red' : look.collarColor, withBell: true, size: 'standard', fontStyle: 'rounded' };
}

function preview() {
  const e = state.engine;
  if (!e) return;
  const look = state.look;
  e.setCatAppearance(STUDIO_SKIN_ID, { ...look.skin, id: STUDIO_SKIN_ID, name: look.name, builtin: false });
  e.setWornAccessories({ ...storedAccessories(look), headTop: look.accessories.headTop === 'crown' ? null : look.accessories.headTop });
  e.setCrownVisible(look.tryCrown || look.accessories.headTop === 'crown');
  e.setSunglassesVisible(look.trySunglasses || look.accessories.face === 'sunglasses');
  e.setHeadphones(look.tryHeadphones);
  e.setNameTag(tagFor(look));
  const theme = keyboardThemeFor(state.settings?.whiteKeyboard !== false, progression.snapshot().equipped?.keyboardTheme);
  if (theme !== e.keyboardTheme) e.setMechanical65Theme(theme);
  $('summary').textContent = summaryLine(look);
  const note = lockedPreviewNote(look, unlocked());
  $('note').hidden = note === '';
  $('note').textContent = note;
}

function renderControls() {
  const look = state.look;
  if (document.activeElement !== $('name')) $('name').value = look.name;
  for (const k of ['furColor', 'furSecondaryColor', 'eyeColorTop', 'rightEyeColorTop']) {
    const v = look.skin[k] ?? look.skin.eyeColorTop ?? '#888888';
    if (/^#[0-9a-f]{6}$/i.test(v)) $(k).value = v;
  }
  const selected = {
    pattern: look.skin.pattern, face: look.skin.faceShape, ears: look.skin.earShape, pupils: look.skin.pupilShape,
    catchlight: look.skin.eyeCatchlightStyle, mouth: look.skin.mouthShape, eyebrows: look.skin.eyebrowStyle ?? 'none',
    nose: look.skin.noseShape, hat: look.tryCrown ? 'crown' : look.accessories.headTop ?? 'none',
    faceAcc: look.trySunglasses ? 'sunglasses' : look.accessories.face ?? 'none',
    neck: look.accessories.neck ?? (look.collarColor !== 'none' ? `bell-${look.collarColor}` : 'none'),
  };
  for (const b of document.querySelectorAll('.pills button')) b.classList.toggle('on', selected[b.dataset.group] === b.dataset.id);
}

function update(change) {
  state.look = change(state.look);
  renderControls();
  preview();
}

function choose(group, id) {
  update((look) => {
    const skin = { ...look.skin };
    const accessories = { ...look.accessories };
    let { tryCrown, trySunglasses, collarColor } = look;
    const field = { pattern: 'pattern', face: 'faceShape', ears: 'earShape', pupils: 'pupilShape', catchlight: 'eyeCatchlightStyle', mouth: 'mouthShape', eyebrows: 'eyebrowStyle', nose: 'noseShape' }[group];
    if (field) skin[field] = id;
    if (group === 'hat') {
      tryCrown = id === 'crown';
      accessories.headTop = id === 'none' || id === 'crown' ? null : id;
      accessories.headTopColor = null; accessories.headTopAccent = null;
    }
    if (group === 'faceAcc') {
      trySunglasses = id === 'sunglasses';
      accessories.face = id === 'none' || id === 'sunglasses' ? null : id;
    }
    if (group === 'neck') {
      accessories.neck = id === 'red-bowtie' ? 'red-bowtie' : null;
      collarColor = id.startsWith('bell-') ? id.slice(5) : id === 'none' ? 'none' : collarColor;
    }
    return { ...look, skin, accessories, tryCrown, trySunglasses, collarColor };
  });
}

function buildPills() {
  const titles = { pattern: '花色', face: '脸型', ears: '耳朵', pupils: '瞳孔', catchlight: '眼神光', mouth: '嘴巴', eyebrows: '眉毛', nose: '鼻子', hat: '帽子', faceAcc: '脸部配饰', neck: '颈部' };
  const root = $('groups');
  root.replaceChildren();
  for (const [group, list] of Object.entries(PILLS)) {
    const h = document.createElement('h3');
    h.textContent = titles[group];
    const row = document.createElement('div');
    row.className = 'pills';
    for (const p of list) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = p.label;
      b.dataset.group = group;
      b.dataset.id = p.id;
      b.addEventListener('click', () => choose(group, p.id));
      row.append(b);
    }
    const extra = document.createElement('button');
    if (group === 'neck') {
      extra.type = 'button';
      extra.textContent = state.look.tryHeadphones ? '摘下耳机' : '试戴降噪耳机';
      extra.id = 'tryHeadphones';
      extra.addEventListener('click', () => {
        update((look) => ({ ...look, tryHeadphones: !look.tryHeadphones }));
        extra.textContent = state.look.tryHeadphones ? '摘下耳机' : '试戴降噪耳机';
      });
      row.append(extra);
    }
    root.append(h, row);
  }
}

// ---------------------------------------------------------------- actions

function randomize() {
  const cryptoRng = () => crypto.getRandomValues(new Uint32Array(1))[0] / 2 ** 32;
  state.look = randomLook(cryptoRng, state.look, { typedName: state.typedName });
  renderControls();
  preview();
  tone('boop');
  const s = state.look.skin;
  track('studio_random', { pattern: s.pattern, heterochromia: s.eyeColorTop !== s.rightEyeColorTop });
  say(`手气摇出「${state.look.theme}」！不满意可以继续摇～`);
}

async function copyRecipe() {
  const code = recipeCode(state.look);
  try {
    await navigator.clipboard.writeText(code);
    say('猫猫配方码已复制！发给搭子粘贴即可套用同款');
  } catch {
    $('recipe').value = code;
    say('已填入下方输入框，请手动复制');
  }
}

function pasteRecipe() {
  const r = applyRecipe($('recipe').value, state.look);
  if (!r.ok) {
    say(r.error, 'error');
    return;
  }
  state.look = r.look;
  renderControls();
  preview();
  tone('unlock');
  say(`已套用配方「${state.look.name}」`);
}

function portraitCanvas() {
  const e = state.engine;
  e.render(performance.now());
  return $('preview');
}

async function exportCard() {
  try {
    const W = 900; const H = 1200;
    const c = document.createElement('canvas');
    c.width = W; c.height = H;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#FAF6EF'; ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = 'rgba(120, 96, 70, 0.14)';
    for (let y = 14; y < H; y += 28) for (let x = 14; x < W; x += 28) { ctx.beginPath(); ctx.arc(x, y, 1.4, 0, Math.PI * 2); ctx.fill(); }
    ctx.strokeStyle = '#d9c7ad'; ctx.lineWidth = 4; ctx.beginPath(); ctx.roundRect(36, 36, W - 72, H - 72, 36); ctx.stroke();
    ctx.fillStyle = '#2b2420'; ctx.font = '600 34px system-ui, sans-serif'; ctx.textAlign = 'center';
    ctx.fillText('TOVUNA ATELIER · 桌面小猫档案', W / 2, 118);
    ctx.save(); ctx.translate(W - 150, 190); ctx.rotate(-0.2); ctx.strokeStyle = '#c84f22'; ctx.lineWidth = 4;
    ctx.beginPath(); ctx.arc(0, 0, 56, 0, Math.PI * 2); ctx.stroke(); ctx.fillStyle = '#c84f22'; ctx.font = '600 20px system-ui, sans-serif';
    ctx.fillText('TOVUNA', 0, -4); ctx.fillText('认证', 0, 22); ctx.restore();
    const g = ctx.createLinearGradient(0, 170, 0, 820); g.addColorStop(0, '#fff3e2'); g.addColorStop(1, '#f0dcc2');
    ctx.fillStyle = g; ctx.beginPath(); ctx.roundRect(110, 170, W - 220, 650, 40); ctx.fill();
    ctx.drawImage(portraitCanvas(), 150, 190, 600, 600);
    ctx.fillStyle = '#2b2420'; ctx.font = '600 52px system-ui, sans-serif'; ctx.fillText(state.look.name, W / 2, 900);
    const s = state.look.skin;
    ctx.fillStyle = '#7a6d63'; ctx.font = '28px system-ui, sans-serif';
    ctx.fillText([labelOf('pattern', s.pattern), labelOf('face', s.faceShape), labelOf('ears', s.earShape), labelOf('mouth', s.mouthShape)].filter(Boolean).join(' · '), W / 2, 960);
    ctx.fillStyle = '#2b2420'; ctx.font = '26px ui-monospace, monospace';
    ctx.fillText(cardFooter(recipeCode(state.look)), W / 2, H - 90);
    const blob = await new Promise((ok, bad) => c.toBlob((b) => (b ? ok(b) : bad(new Error('encoding failed'))), 'image/png'));
    const { copyOrDownload } = await import('../poster/posterGenerator.js');
    const how = await copyOrDownload(blob, 'tovuna-cat-card.png');
    tone('bell');
    track('studio_export_card', {});
    // A downloaded card says where it went once the native side has written it.
    say(how === 'copied' ? '形象卡已复制到剪贴板' : '形象卡正在保存到下载文件夹…');
  } catch (e) {
    say(failureText('生成形象卡失败', e), 'error');
  }
}

function closeStudio() {
  if (inShell) invoke('close_cat_studio_window').catch(() => window.close());
  else window.close();
}

async function save() {
  if (state.saving) return;
  state.saving = true;
  $('save').disabled = true;
  try {
    const name = Array.from(($('name').value || '').trim()).slice(0, NAME_MAX).join('') || DEFAULT_NAME;
    state.look = { ...state.look, name };
    const settled = settleTryOns(state.look, unlocked());
    state.look = settled.look;
    progression.setEquipped(settled.equipped);
    preview();
    preview();
    try { writeText(CUSTOM_CAT_THUMB, state.engine.capturePoseDataUrl('current')); } catch { /* storage full */ }
    writeText(CUSTOM_CAT_NAME, name);
    const skin = storedSkin(state.look);
    if (inShell) {
      await invoke('import_wardrobe_skin', { payload: { id: 'tovuna-custom-cat', title: name, preferredMode: '2d', dimensions: ['2d'], skin, accessories: storedAccessories(state.look) } });
      // A failed settings write is a failed save: the desk would not show the new cat.
      const reply = await invoke('update_settings', { patch: { catBreed: STUDIO_SKIN_ID, collarColor: state.look.collarColor } });
      if (reply && typeof reply === 'object') state.settings = reply;
      emit('tovuna-progression-updated', { at: Date.now() });
      emit('tovuna-custom-cat-saved', { name, id: STUDIO_SKIN_ID });
      invokeQuietly('social_rpc', { operation: 'profile', payload: { name } });
    }
    tone('unlock');
    const s = state.look.skin;
    track('studio_save', { pattern: s.pattern, heterochromia: s.eyeColorTop !== s.rightEyeColorTop, hasHat: Boolean(state.look.accessories.headTop || state.look.tryCrown), hasFaceAcc: Boolean(state.look.accessories.face || state.look.trySunglasses) });
    flush();
    if (settled.removed.length) {
      say(`已换上桌面！未解锁的「${settled.removed.join('、')}」已自动收起`);
      setTimeout(closeStudio, 1200);
    } else {
      say(`「${name}」已换上桌面，快去看看吧！`);
      setTimeout(closeStudio, 680);
    }
  } catch (e) {
    say(failureText('保存失败', e), 'error');
    $('save').disabled = false;
  } finally {
    state.saving = false;
  }
}

// ---------------------------------------------------------------- start

export async function startStudio() {
  const [settings, cats, wardrobe] = await Promise.all([
    invokeQuietly('get_settings', {}, null), invokeQuietly('get_cats', {}, null), invokeQuietly('get_wardrobe_state', {}, null),
  ]);
  invokeQuietly('social_status', {}, null);
  if (settings && typeof settings === 'object') state.settings = settings;
  const list = Array.isArray(cats) && cats.length ? cats : BUILTIN_CATS;
  const id = state.settings.catBreed;
  const cat = list.find((c) => c.id === id) ?? BUILTIN_CATS.find((c) => c.id === id) ?? BUILTIN_CATS[0];
  state.look = lookFrom(cat, state.settings, wardrobe);
  state.opening = structuredClone(state.look);
  const canvas = $('preview');
  state.engine = new PimbrelEngine(canvas, { embedded: true });
  state.engine.showKeyBubbles = false;
  state.engine.start();
  buildPills();
  renderControls();
  preview();
  announceFirstFrame();
  $('name').addEventListener('input', () => {
    state.typedName = true;
    update((look) => ({ ...look, name: Array.from($('name').value).slice(0, NAME_MAX).join('') }));
  });
  for (const k of ['furColor', 'furSecondaryColor', 'eyeColorTop', 'rightEyeColorTop']) {
    $(k).addEventListener('input', () => update((look) => ({ ...look, skin: { ...look.skin, [k]: $(k).value } })));
  }
  $('random').addEventListener('click', randomize);
  $('reset').addEventListener('click', () => {
    state.look = structuredClone(state.opening);
    renderControls();
    preview();
    say('已还原到刚打开工坊时的样子');
  });
  $('copyRecipe').addEventListener('click', copyRecipe);
  $('applyRecipe').addEventListener('click', pasteRecipe);
  $('card').addEventListener('click', exportCard);
  $('save').addEventListener('click', save);
  $('close').addEventListener('click', closeStudio);
  followSavedFiles(listen, (text, error) => say(text, error ? 'error' : ''));
  track('studio_open', {});
  $('studio').dataset.ready = '1';
}

// A frame after the engine's first drawing of the look (that frame is on its way to the screen).
function announceFirstFrame() {
  if (!inShell) return;
  state.engine.afterNextRender.push(() => requestAnimationFrame(() => emit(FIRST_FRAME_EVENT, null)));
}
