// The wardrobe: pick the cat, take skin and accessory share codes, wear and take off accessories,
// set the collar, headphones, name tag and hand-over, and jump to the skin plaza. The wardrobe
// record lives on the native side; this page resolves codes, asks for changes and shows the
// answers. Outside the shell it is a preview: codes resolve, imports change only this page's copy.
import { invoke, invokeQuietly, isInShell, failureText } from '../runtime/core.js';
import { listen } from '../runtime/event.js';
import { hasFeature } from '../runtime/features.js';
import {
  resolveSkinCode, resolveAccessoryCode, isAccessoryCode, plazaBase, encodeExportCode, fetchCapped, catThumbKey,
  accessoryThumbKey, customThumbKey, isColor, CAPS,
} from './codec.js';
import { EMPTY_WORN, accessoryDimensions, accessoryKind, isWorn, skinDimensions, slotAllowed, toggleAccessory, wornChanged } from './wardrobeModel.js';
import { accessoryThumbDataUrl, prepareUpload } from './accessories.js';
import { ThumbQueue } from './thumbQueue.js';
import { h as el } from '../runtime/dom.js';
import { selectionCopy } from '../runtime/clipboard.js';
import { TAG_MATERIALS, isCharacter, listedInDimension } from '../cat/catNameTag.js';

const $ = (id) => document.getElementById(id);
const inShell = isInShell();

const page = {
  settings: { catBreed: 'ragdoll', renderMode: '2d', collarColor: 'none', headphoneMode: 'off', catNameTags: {}, zamBoHandover: true },
  cats: [],
  wardrobe: { plazaBaseUrl: '', activeAccessories: { ...EMPTY_WORN }, activeAssetSkinId: null, importedSkins: [], importedAccessories: [] },
  win7: false,
  tab: 'presets',
  thumbs: new Map(), // key -> data URL
  asked: new Set(), // keys already asked of the native store
  redraw: new Set(), // keys dropped: drawn again, not read back from the store
  storing: new Map(), // key -> the last store write for it (the program runs them in any order)
  stand_ins: new Set(), // 3D keys drawn as 2D pictures (no WebGL here): shown, never stored
  settingsSeen: 0, // settings records that came from the program, so a late reply loses to a newer one
};

// Store writes for one key run one after another, so a drop never overtakes the save before it.
function storeThumb(cmd, key, args) {
  if (!inShell) return;
  const run = () => invokeQuietly(cmd, args);
  const next = (page.storing.get(key) ?? Promise.resolve()).then(run, run);
  page.storing.set(key, next);
  next.finally(() => { if (page.storing.get(key) === next) page.storing.delete(key); });
}

// Without the 3D renderer the wardrobe is 2D, as in the compatibility mode.
const has3D = () => hasFeature('renderer3d') && !page.win7;
const dimension = () => (has3D() && page.settings.renderMode === '3d' ? '3d' : '2d');
const base = () => plazaBase(page.wardrobe.plazaBaseUrl);
const currentCatId = () => page.settings.catBreed;
const currentImported = () => page.wardrobe.importedSkins.find((s) => s.id === currentCatId()) ?? null;

function say(el, text, kind = '') {
  el.textContent = text;
  el.dataset.kind = kind;
}
const importMsg = (text, kind) => say($('importMsg'), text, kind);

// ---------------------------------------------------------------- loading

async function loadSettings() {
  const seen = page.settingsSeen;
  const s = await invokeQuietly('get_settings', {}, null);
  if (s && typeof s === 'object' && seen === page.settingsSeen) page.settings = s;
}
async function loadCats() {
  const c = await invokeQuietly('get_cats', {}, null);
  if (Array.isArray(c) && c.length) page.cats = c;
}
async function loadWardrobe() {
  const w = await invokeQuietly('get_wardrobe_state', {}, null);
  if (w && typeof w === 'object') setWardrobe(w);
}

// The program's key for a cat id in its per-cat stores: lower case, letters, digits and "_" kept,
// every other character "-", no "-" at either end, at most 36.
function catSlug(id) {
  const out = Array.from(String(id).toLowerCase(), (c) => (/[a-z0-9_]/.test(c) ? c : '-')).join('').replace(/^-+|-+$/g, '');
  return out ? out.slice(0, 36) : 'custom-cat';
}

// What a cat's tile shows it wearing in a dimension, with the skin whose pictures it uses: the
// shown cat the active set, an adopted skin its own set, any other cat the set kept for it.
function wornFor(wardrobe, id, dim) {
  if (id === currentCatId()) return { ...(wardrobe.activeAccessories || EMPTY_WORN), assetSkinId: wardrobe.activeAssetSkinId ?? null };
  const own = (wardrobe.importedSkins || []).find((s) => s.id === id);
  if (own) return { ...(own.accessories || EMPTY_WORN), assetSkinId: id };
  const key = `${dim}:${catSlug(id)}`;
  const kept = wardrobe.skinAccessories?.[key];
  return kept ? { ...kept, assetSkinId: wardrobe.skinAssetOwners?.[key] ?? null } : { ...EMPTY_WORN, assetSkinId: null };
}

function setWardrobe(next) {
  const before = page.wardrobe;
  const after = { ...page.wardrobe, ...next };
  // A cat whose worn set changed, or a skin imported again, gets its thumbnails drawn again.
  const ids = new Set([...page.cats.map((c) => c.id), ...(before.importedSkins || []).map((s) => s.id), ...(after.importedSkins || []).map((s) => s.id)]);
  const importedAt = (w, id) => (w.importedSkins || []).find((s) => s.id === id)?.importedAt ?? null;
  for (const id of ids) {
    const stale = ['2d', '3d'].some((dim) => wornChanged(wornFor(before, id, dim), wornFor(after, id, dim)));
    if (stale || importedAt(before, id) !== importedAt(after, id)) dropThumbs(id);
  }
  page.wardrobe = after;
}

function dropThumbs(id) {
  for (const dim of ['2d', '3d']) {
    const key = catThumbKey(dim, id);
    page.thumbs.delete(key);
    page.asked.delete(key);
    thumbs.forget(key);
    page.redraw.add(key);
    storeThumb('delete_wardrobe_thumb_prefix', key, { prefix: key });
  }
}

// ---------------------------------------------------------------- tiles

// The picture of a cat tile: the stored thumbnail, else a drawing in the cat's fur and eye colours.
function catFace(skin, key) {
  const wrap = el('div', { class: 'face' });
  const url = page.thumbs.get(key);
  if (url) {
    wrap.append(el('img', { src: url, alt: '' }));
  } else {
    const fur = isColor(skin?.furColor) ? skin.furColor : '#d9d2c8';
    const eye = isColor(skin?.eyeColorTop) ? skin.eyeColorTop : '#6b8f3a';
    const eye2 = isColor(skin?.rightEyeColorTop) ? skin.rightEyeColorTop : eye;
    const blob = el('div', { class: 'fallback' }, [el('i'), el('i')]);
    blob.style.background = fur;
    blob.children[0].style.background = eye;
    blob.children[1].style.background = eye2;
    wrap.append(blob);
  }
  return wrap;
}

function tile({ key, skin, title, sub, selected, onPick, actions = [] }) {
  const t = el('div', { class: `tile${selected ? ' on' : ''}`, tabindex: '0', role: 'button', dataset: { id: skin?.id ?? '', key } });
  t.append(catFace(skin, key), el('div', { class: 'title', text: title }));
  if (sub) t.append(el('div', { class: 'sub muted', text: sub }));
  if (actions.length) t.append(el('div', { class: 'actions' }, actions));
  t.addEventListener('click', (e) => {
    if (e.target.closest('.actions')) return;
    onPick();
  });
  t.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.target.closest('.actions')) onPick();
  });
  return t;
}

// The built-in cats offered in the current dimension (the 3D-only character only in 3D).
function builtinCats() {
  const dim = dimension();
  return page.cats.filter((c) => c.builtin && listedInDimension(c.id, dim));
}

function ownCustomCats() {
  const adopted = new Set(page.wardrobe.importedSkins.map((s) => s.id));
  return page.cats.filter((c) => !c.builtin && !adopted.has(c.id));
}

function adoptedForDimension(dim) {
  const adopted = page.wardrobe.importedSkins.filter((s) => skinDimensions(s).includes(dim));
  const own = ownCustomCats().map((c) => ({ id: c.id, name: c.name, shortCode: 'LOCAL', author: '本地自定义', skin: c, local: true, dimensions: ['3d', '2d'] }));
  return [...adopted, ...own];
}

function renderPresets() {
  const dim = dimension();
  const shownMode = page.settings.renderMode;
  const grid = $('builtinGrid');
  grid.replaceChildren();
  for (const cat of builtinCats()) {
    // The 3D-only character is always drawn in 3D, the 2D-only one always shows its own picture.
    const tdim = cat.id === 'rarov' ? '3d' : cat.id === 'pelunar' ? '2d' : dim;
    grid.append(tile({ key: catThumbKey(tdim, cat.id), skin: cat, title: cat.name, selected: cat.id === currentCatId(),
      onPick: () => applySkin(cat.id, cat.id === 'pelunar' ? null : tdim, shownMode) }));
  }
  const label = dim.toUpperCase();
  $('adoptedTitle').textContent = `我的领养 · ${label}`;
  const list = adoptedForDimension(dim);
  const ag = $('adoptedGrid');
  ag.replaceChildren();
  for (const s of list) {
    const actions = [
      el('button', { type: 'button', class: 'edit', text: '修改', onclick: () => openEditorForSkin(s) }),
      s.local ? null : el('button', { type: 'button', class: 'export', text: '导出', onclick: () => exportSkin(s) }),
      s.local ? null : el('button', { type: 'button', class: 'delete', text: '删除', onclick: () => deleteSkin(s.id) }),
    ];
    ag.append(tile({ key: catThumbKey(dim, s.id), skin: s.skin, title: s.name, sub: `${s.shortCode} · ${s.author}`, selected: s.id === currentCatId(), onPick: () => applySkin(s.id, dim, shownMode), actions }));
  }
  const empty = $('adoptedEmpty');
  empty.hidden = list.length > 0;
  empty.textContent = `暂无 ${label} 导入猫咪，复制 ZQ${label}- 导出码粘贴到上方即可换装~`;
  requestThumbs([...grid.children, ...ag.children].map((t) => t.dataset.key));
}

// A community accessory drawn as a model (its picture in 3D is a drawing of the model).
const isModelAccessory = (acc) => accessoryKind(acc) === 'community' && acc.communityMode !== 'sticker_2d' && acc.communityMode !== 'glb_3d';

function accessoryPicture(acc) {
  const kind = accessoryKind(acc);
  const key = kind === 'custom' || kind === 'headset' ? customThumbKey(acc.id) : accessoryThumbKey(acc.accessoryId, acc.color, acc.accent);
  const drawn3D = dimension() === '3d' && (kind === 'builtin' || isModelAccessory(acc));
  // In 2D (and until its 3D picture is there) a built-in accessory shows its flat drawing.
  const flat = kind === 'builtin' ? accessoryThumbDataUrl(acc.accessoryId, acc.color, acc.accent) : null;
  if (flat && !drawn3D) return el('img', { src: flat, alt: '' });
  const url = page.thumbs.get(key);
  if (url) return el('img', { src: url, alt: '', dataset: { key } });
  if (drawn3D) requestAccessory3DThumb(key, acc);
  else if (kind !== 'builtin') requestPictureThumb(key, acc);
  if (flat) return el('img', { src: flat, alt: '' });
  return el('div', { class: 'fallback acc', text: acc.slot === 'headset' ? '🎧' : '✦' });
}

// A built-in or community model accessory drawn by the 3D renderer; the drawing is stored unless
// it is a 2D stand-in.
async function requestAccessory3DThumb(key, acc) {
  if (page.asked.has(key)) return;
  page.asked.add(key);
  const stored = inShell && !page.redraw.has(key) ? await invokeQuietly('get_wardrobe_thumbs', { keys: [key] }, {}) : {};
  let url = typeof stored?.[key] === 'string' ? stored[key] : null;
  if (!url) {
    const community = accessoryKind(acc) === 'community';
    const job = { key, dimension: '3d', accessory: { accessoryId: acc.accessoryId, color: acc.color ?? null, accent: acc.accent ?? null } };
    if (community) {
      job.prepare = async () => {
        const spec = inShell ? await invokeQuietly('get_wardrobe_accessory_spec', { id: acc.id }, null) : null;
        if (!spec || spec.mode !== 'procedural_3d') throw new Error('no model to draw');
        return { ...job, accessory: { ...job.accessory, spec } };
      };
    }
    const closings = thumbs.closings;
    url = await thumbs.request(key, job);
    if (url && !page.stand_ins.has(key)) storeThumb('save_wardrobe_thumb', key, { key, dataUrl: url });
    // Withdrawn by a closing wardrobe: drawn when it shows again.
    if (!url && closings !== thumbs.closings) page.asked.delete(key);
  }
  if (!url) return;
  page.thumbs.set(key, url);
  renderAccessories();
}

// The picture an uploaded or community accessory shows: the upload from its source skin's
// assets, or the community sticker of its description. None (a 3D-only piece): the mark stays.
async function accessoryPictureUrl(acc) {
  if (!inShell) return null;
  if (accessoryKind(acc) === 'community') {
    const spec = await invokeQuietly('get_wardrobe_accessory_spec', { id: acc.id }, null);
    return spec?.mode === 'sticker_2d' ? spec.sticker?.dataUrl ?? null : null;
  }
  if (!acc.sourceSkinId) return null;
  const assets = await invokeQuietly('get_wardrobe_skin_assets', { id: acc.sourceSkinId }, null);
  return assets?.customSlotAccessories?.[acc.slot]?.dataUrl ?? null;
}

async function requestPictureThumb(key, acc) {
  if (page.asked.has(key)) return;
  page.asked.add(key);
  const stored = inShell ? await invokeQuietly('get_wardrobe_thumbs', { keys: [key] }, {}) : {};
  let url = typeof stored?.[key] === 'string' ? stored[key] : null;
  if (!url) {
    const dataUrl = await accessoryPictureUrl(acc);
    if (!dataUrl) return;
    url = await thumbs.request(key, { picture: dataUrl });
    if (url) storeThumb('save_wardrobe_thumb', key, { key, dataUrl: url });
  }
  if (!url) return;
  page.thumbs.set(key, url);
  renderAccessories();
}

function renderAccessories() {
  const dim = dimension();
  const label = dim.toUpperCase();
  const cat = currentCatId();
  const worn = page.wardrobe.activeAccessories || EMPTY_WORN;
  const list = page.wardrobe.importedAccessories.filter((a) => accessoryDimensions(a).includes(dim));
  $('accTitle').textContent = `已导入饰品 · ${label}`;
  $('accCount').textContent = String(list.length);
  const grid = $('accGrid');
  grid.replaceChildren();
  for (const acc of list) {
    const on = isWorn(worn, acc);
    const allowed = slotAllowed(cat, acc.slot);
    const t = el('div', { class: `tile acc${on ? ' on' : ''}${allowed ? '' : ' off'}`, tabindex: '0', role: 'button', dataset: { id: acc.id, worn: on ? '1' : '0' } });
    t.append(el('div', { class: 'face' }, [accessoryPicture(acc)]), el('div', { class: 'title', text: acc.name }));
    t.append(el('div', { class: 'actions' }, [
      el('button', { type: 'button', class: 'edit', text: '修改', onclick: () => openEditorForAccessory(acc) }),
      el('button', { type: 'button', class: 'delete', text: '删除', onclick: () => deleteAccessory(acc) }),
    ]));
    const pick = () => allowed && toggle(acc);
    t.addEventListener('click', (e) => { if (!e.target.closest('.actions')) pick(); });
    t.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.target.closest('.actions')) pick(); });
    grid.append(t);
  }
  const empty = $('accEmpty');
  empty.hidden = list.length > 0;
  empty.textContent = `暂无 ${label} 导入饰品，导入带有饰品的 ${label} 皮肤后会自动收录在这里，可自由叠戴、修改或删除。`;
  const character = isCharacter(cat);
  $('charNote').hidden = !character;
  $('nativeControls').hidden = character;
}

function renderControls() {
  const s = page.settings;
  $('collar').value = ['red', 'blue', 'pink', 'green'].includes(s.collarColor) ? s.collarColor : 'none';
  $('headphones').value = ['auto', 'on'].includes(s.headphoneMode) ? s.headphoneMode : 'off';
  const tag = s.catNameTags?.[currentCatId()] ?? {};
  if (document.activeElement !== $('tagName')) $('tagName').value = typeof tag.name === 'string' ? tag.name : '';
  $('tagMaterial').value = Object.hasOwn(TAG_MATERIALS, tag.material) ? tag.material : 'silver';
  $('handover').checked = s.zamBoHandover !== false;
  const worn = page.wardrobe.activeAccessories || {};
  if (isColor(worn.headTopColor) && /^#[0-9a-f]{6}$/i.test(worn.headTopColor)) $('headTopColor').value = worn.headTopColor;
  if (isColor(worn.headTopAccent) && /^#[0-9a-f]{6}$/i.test(worn.headTopAccent)) $('headTopAccent').value = worn.headTopAccent;
  // Pictures go on the slots the shown cat may wear; characters that wear nothing take none.
  const id = currentCatId();
  const imported = currentImported();
  const character = Boolean(imported && (imported.hasSprite2D || imported.hasProcedural3D || imported.hasGlb3D
    || ['sprite_2d', 'procedural_3d', 'glb_3d'].includes(imported.characterKind)));
  let offered = 0;
  for (const o of $('uploadSlot').options) {
    o.hidden = o.value === 'sticker' ? isCharacter(id) : !slotAllowed(id, o.value);
    if (!o.hidden) offered += 1;
  }
  $('uploadBox').hidden = character || offered === 0;
  if ($('uploadSlot').selectedOptions[0]?.hidden) $('uploadSlot').value = [...$('uploadSlot').options].find((o) => !o.hidden)?.value ?? 'headTop';
  const dims = $('dimSwitch');
  dims.hidden = !has3D();
  for (const b of dims.querySelectorAll('button')) b.classList.toggle('on', b.dataset.dim === dimension());
}

function render() {
  for (const b of document.querySelectorAll('.tabs button')) b.classList.toggle('on', b.dataset.tab === page.tab);
  $('tab-presets').hidden = page.tab !== 'presets';
  $('tab-accessories').hidden = page.tab !== 'accessories';
  renderPresets();
  renderAccessories();
  renderControls();
}

// ---------------------------------------------------------------- thumbnails

let thumbRender = null;
let thumbRender3D = null;
// A 3D job where no 3D stage can be made (no WebGL, or its context lost) draws its 2D picture: a
// cat in 2D, a built-in accessory as its flat drawing. Either is shown and never stored as 3D.
async function drawThumb(job) {
  thumbRender ??= await import('./thumbRender.js');
  if (job.picture) return thumbRender.renderPictureThumbnail({ dataUrl: job.picture });
  const prepared = job.prepare ? await job.prepare() : job;
  if (job.dimension !== '3d') return thumbRender.renderCatThumbnail(prepared);
  let reason = null;
  try {
    thumbRender3D ??= await import('./thumbRender3d.js');
    reason = thumbRender3D.unavailableReason();
    if (!reason) return await (job.accessory ? thumbRender3D.renderAccessoryThumbnail3D(prepared.accessory) : thumbRender3D.renderCatThumbnail3D(prepared));
  } catch (e) {
    reason = thumbRender3D?.unavailableReason() ?? (/context lost/i.test(String(e?.message)) ? e.message : null);
    if (!reason) throw e;
  }
  console.warn(`[Pimbrel-3D] wardrobe thumbnail ${job.key} drawn in 2D: ${reason}`);
  page.stand_ins.add(job.key);
  if (job.accessory) return accessoryThumbDataUrl(job.accessory.accessoryId, job.accessory.color, job.accessory.accent);
  return thumbRender.renderCatThumbnail(prepared);
}
const thumbs = new ThumbQueue({
  render: drawThumb,
  dispose: () => { thumbRender?.disposeStages(); thumbRender3D?.disposeStages(); },
});

async function requestThumbs(keys) {
  const missing = keys.filter((k) => k && !page.thumbs.has(k));
  const ask = missing.filter((k) => !page.asked.has(k) && !page.redraw.has(k));
  missing.forEach((k) => page.asked.add(k));
  if (ask.length && inShell) {
    const got = await invokeQuietly('get_wardrobe_thumbs', { keys: ask }, {});
    for (const [k, v] of Object.entries(got || {})) if (typeof v === 'string') page.thumbs.set(k, v);
  }
  let changed = false;
  for (const key of missing) {
    if (page.thumbs.has(key)) {
      changed = true;
      continue;
    }
    const job = catJobFor(key);
    if (!job) continue;
    thumbs.request(key, job).then((url) => {
      if (!url) return;
      page.thumbs.set(key, url);
      if (!page.stand_ins.has(key)) storeThumb('save_wardrobe_thumb', key, { key, dataUrl: url });
      renderPresets();
    }, () => {});
  }
  if (changed) renderPresets();
}

// The drawing job of a cat tile: the cat, what it wears in the tile's dimension, and the pictures
// both need (the skin's own assets, the source skins of uploaded pictures, community descriptions),
// read from the program when the queue reaches the job. Null for a key no tile shows.
function catJobFor(key) {
  const dim = key.startsWith('cat-3d-') ? '3d' : '2d';
  const imported = page.wardrobe.importedSkins.find((s) => catThumbKey(dim, s.id) === key) ?? null;
  const cat = imported ? null : page.cats.find((c) => catThumbKey(dim, c.id) === key);
  if (!imported && !cat) return null;
  const id = imported?.id ?? cat.id;
  const skin = imported ? imported.skin : cat;
  const active = wornFor(page.wardrobe, id, dim);
  const skinIds = new Set();
  if (imported && (imported.hasSprite2D || imported.characterKind === 'sprite_2d' || imported.hasCustomParts2D || imported.hasCustomParts3D)) skinIds.add(id);
  for (const meta of Object.values(active.customSlotMeta || {})) if (typeof meta?.sourceSkinId === 'string' && meta.sourceSkinId) skinIds.add(meta.sourceSkinId);
  if (active.assetSkinId) skinIds.add(active.assetSkinId);
  if (imported) skinIds.add(id);
  const community = Object.values(active.communitySlotMeta || {}).map((m) => m?.id).filter((v) => typeof v === 'string' && v);
  const read = async () => {
    const assets = {}; const specs = {};
    if (inShell) {
      await Promise.all([
        ...[...skinIds].map(async (k) => { const a = await invokeQuietly('get_wardrobe_skin_assets', { id: k }, null); if (a && typeof a === 'object') assets[k] = a; }),
        ...community.map(async (k) => { const sp = await invokeQuietly('get_wardrobe_accessory_spec', { id: k }, null); if (sp && typeof sp === 'object') specs[k] = sp; }),
      ]);
    }
    return { skin, catId: id, imported, active, assets, specs, dimension: dim };
  };
  return { key, dimension: dim, prepare: read };
}

// ---------------------------------------------------------------- actions

// `dim`: the dimension the tile was shown in, `shownMode` the render mode the page knew when it drew
// the tile. The pet follows the tile only while the program's mode is still that one: a mode
// changed since (the program's own rule for the skin, or another window's switch whose news had
// not reached this page before the click) stands.
async function applySkin(id, dim = null, shownMode = page.settings.renderMode) {
  if (!inShell) {
    page.settings = { ...page.settings, catBreed: id };
    render();
    return;
  }
  try {
    const seen = page.settingsSeen;
    const [settings, wardrobe] = await invoke('apply_wardrobe_skin', { id });
    if (settings && seen === page.settingsSeen) page.settings = settings;
    if (wardrobe) setWardrobe(wardrobe);
    if (dim && has3D() && page.settings.renderMode === shownMode && page.settings.renderMode !== dim) await updateSettings({ renderMode: dim });
  } catch (e) {
    importMsg(failureText('换装失败', e), 'error');
  }
  render();
}

async function deleteSkin(id) {
  if (!inShell) {
    page.wardrobe.importedSkins = page.wardrobe.importedSkins.filter((s) => s.id !== id);
    render();
    return;
  }
  try {
    const [settings, wardrobe] = await invoke('delete_wardrobe_skin', { id });
    if (settings) page.settings = settings;
    if (wardrobe) setWardrobe(wardrobe);
    dropThumbs(id);
    await loadCats();
  } catch (e) {
    importMsg(failureText('删除失败', e), 'error');
  }
  render();
}

async function deleteAccessory(acc) {
  if (!inShell) {
    page.wardrobe.importedAccessories = page.wardrobe.importedAccessories.filter((a) => a.id !== acc.id);
    render();
    return;
  }
  try {
    const reply = await invoke('delete_wardrobe_accessory', { id: acc.id });
    setWardrobe(reply?.wardrobe ?? reply);
  } catch (e) {
    importMsg(failureText('删除失败', e), 'error');
  }
  render();
}

function refuse3DOnly(acc) {
  if (!page.win7) return false;
  const kind = accessoryKind(acc);
  const only3D = kind === 'community' ? acc.communityMode !== 'sticker_2d' : !accessoryDimensions(acc).includes('2d');
  if (!only3D) return false;
  importMsg(`「${acc.name}」为 3D 专属饰品，Windows 7 兼容模式仅支持 2D 渲染`, 'error');
  return true;
}

// The worn set is the page's at once: a second click before the first reply builds on the first,
// not on what the program last said. While sets are on their way, neither a reply to an older one
// nor the program's broadcast of it takes the worn set back; a refused set puts back what the
// program holds.
let wornSent = 0;
let wornOnTheWay = 0;
const withOurWorn = (w) => (w && typeof w === 'object'
  ? { ...w, activeAccessories: page.wardrobe.activeAccessories, activeAssetSkinId: page.wardrobe.activeAssetSkinId } : w);
const keepingWorn = (w) => (wornOnTheWay > 0 ? withOurWorn(w) : w);
async function sendWorn(accessories, assetSkinId) {
  if (!inShell) {
    page.wardrobe.activeAccessories = accessories;
    page.wardrobe.activeAssetSkinId = assetSkinId;
    render();
    return;
  }
  setWardrobe({ activeAccessories: accessories, activeAssetSkinId: assetSkinId });
  const mine = ++wornSent;
  wornOnTheWay += 1;
  render();
  try {
    const reply = await invoke('set_active_wardrobe_accessories', { accessories, assetSkinId, persistToSkin: true });
    wornOnTheWay -= 1;
    setWardrobe(mine === wornSent ? reply?.wardrobe ?? reply : withOurWorn(reply?.wardrobe ?? reply));
    const cat = currentImported();
    if (cat) dropThumbs(cat.id);
  } catch (e) {
    wornOnTheWay -= 1;
    importMsg(failureText('换装失败', e), 'error');
    if (mine === wornSent) await loadWardrobe();
  }
  render();
}

function toggle(acc) {
  if (refuse3DOnly(acc)) return;
  const { accessories, assetSkinId } = toggleAccessory(page.wardrobe.activeAccessories, acc, {
    assetSkinId: page.wardrobe.activeAssetSkinId ?? null,
    currentCat: currentImported(),
  });
  return sendWorn(accessories, assetSkinId);
}

function clearAll() {
  return sendWorn({ ...EMPTY_WORN }, null);
}

// Only the members changed go out, so what another window changed meanwhile stays; a reply that
// comes after a newer record from the program is dropped (that record already holds this change).
async function updateSettings(change) {
  const merged = { ...page.settings, ...change };
  page.settings = merged;
  if (!inShell) {
    render();
    return;
  }
  try {
    const seen = page.settingsSeen;
    const reply = await invoke('update_settings', { patch: change });
    if (reply && typeof reply === 'object' && seen === page.settingsSeen) page.settings = reply;
  } catch (e) {
    importMsg(failureText('保存失败', e), 'error');
  }
  renderControls();
}

function setTag(change) {
  const id = currentCatId();
  const tags = { ...(page.settings.catNameTags || {}) };
  tags[id] = { hidden: false, name: '', material: 'silver', ...(tags[id] || {}), ...change };
  return updateSettings({ catNameTags: tags });
}

// ---------------------------------------------------------------- imports

async function importCode() {
  const text = $('code').value;
  if (text.trim() === '') {
    importMsg('请先粘贴皮肤码（ZQ2D-/ZQ3D-）或饰品码（ZQA-）', 'error');
    return;
  }
  if (text.length > CAPS.pasted) {
    importMsg('导入失败：内容过长', 'error');
    return;
  }
  $('importBtn').disabled = true;
  try {
    if (isAccessoryCode(text)) await importAccessory(text);
    else await importSkin(text);
  } finally {
    $('importBtn').disabled = false;
  }
}

async function importAccessory(text) {
  importMsg('正在解析饰品码…', 'busy');
  const r = await resolveAccessoryCode(text, base());
  if (!r?.ok) {
    importMsg(r?.error ?? '导入失败', 'error');
    return;
  }
  const p = r.payload;
  const dims = p.dimensions?.length ? p.dimensions : ['3d', '2d'];
  if (page.win7 && !dims.includes('2d')) {
    importMsg(`「${p.name}」为 3D 专属饰品，Windows 7 兼容模式仅支持 2D 渲染（可导入 2D 贴纸或通用饰品）`, 'error');
    return;
  }
  const dim = dimension();
  const slotOk = slotAllowed(currentCatId(), p.slot);
  const equip = slotOk && dims.includes(dim);
  if (!inShell) {
    const acc = { id: `preview-${p.accessoryId}`, slot: p.slot, accessoryId: p.accessoryId, name: p.name, color: p.color, accent: p.accent, dimension: dims.length === 1 ? dims[0] : null, hasCommunitySpec: Boolean(p.communitySpec), communityMode: p.communitySpec?.mode ?? null };
    page.wardrobe.importedAccessories = [acc, ...page.wardrobe.importedAccessories.filter((a) => a.id !== acc.id)];
    if (equip) page.wardrobe.activeAccessories = toggleAccessory(page.wardrobe.activeAccessories, acc).accessories;
  } else {
    try {
      const reply = await invoke('import_wardrobe_accessory', { payload: p, equip });
      setWardrobe(reply?.wardrobe ?? reply);
    } catch (e) {
      importMsg(failureText('导入失败', e), 'error');
      return;
    }
  }
  if (equip) importMsg(`✓ 已导入并佩戴「${p.name}」`, 'ok');
  else if (!dims.includes(dim)) importMsg(`✓ 已收录「${p.name}」（仅支持 ${dims[0].toUpperCase()} 模式，切换后可佩戴）`, 'ok');
  else importMsg(`✓ 已收录「${p.name}」（当前角色暂不支持该槽位，切回猫咪即可佩戴）`, 'ok');
  $('code').value = '';
  render();
}

async function importSkin(text) {
  importMsg('正在解析导出码…', 'busy');
  const r = await resolveSkinCode(text, base());
  if (!r.ok) {
    importMsg(r.error, 'error');
    return;
  }
  const pkg = r.pkg;
  if (!inShell) {
    const skin = { id: pkg.id, shortCode: pkg.shortCode, name: pkg.title, author: pkg.author, dimensions: pkg.dimensions, characterKind: pkg.characterKind, skin: pkg.skin, accessories: pkg.accessories };
    page.wardrobe.importedSkins = [skin, ...page.wardrobe.importedSkins.filter((s) => s.id !== skin.id)];
    page.settings = { ...page.settings, catBreed: pkg.id };
  } else {
    let reply;
    try {
      reply = await invoke('import_wardrobe_skin', { payload: pkg });
    } catch (e) {
      importMsg(failureText('导入失败', e), 'error');
      return;
    }
    if (reply?.wardrobe) setWardrobe(reply.wardrobe);
    await Promise.all([loadCats(), loadSettings()]);
  }
  importMsg(`✓ 已导入并换装「${pkg.title}」（${pkg.shortCode}）`, 'ok');
  $('code').value = '';
  render();
}

// ---------------------------------------------------------------- uploaded pictures

const uploadMsg = (text, kind) => say($('uploadMsg'), text, kind);
const UPLOAD_SLOT_NAMES = { headTop: '头顶饰品', face: '脸部饰品', neck: '颈部饰品', headset: '耳机', sticker: '贴纸' };

// The name an uploaded picture is listed under: its file name without the extension.
function uploadName(file, slot) {
  const stem = String(file?.name ?? '').replace(/\.[a-z0-9]{1,5}$/i, '').trim();
  return Array.from(stem || `我的${UPLOAD_SLOT_NAMES[slot]}`).slice(0, 32).join('');
}

// The shown cat wearing `picture` on `slot` (or as its sticker), as a package for the program to
// import. An adopted skin keeps its id, code and all its pictures; any other cat becomes a new
// local copy of itself. Every uploaded picture it already wears travels along, since the program
// lists a skin's custom pictures from the package.
async function uploadPackage(picture, slot, name) {
  const dim = dimension();
  const cur = currentImported();
  const worn = structuredClone(page.wardrobe.activeAccessories || EMPTY_WORN);
  const skinAssets = async (id) => (inShell && id ? await invokeQuietly('get_wardrobe_skin_assets', { id }, null) : null);
  const images = {};
  for (const [s, meta] of Object.entries(worn.customSlotMeta || {})) {
    if (s === slot || !meta) continue;
    const from = meta.sourceSkinId ?? page.wardrobe.activeAssetSkinId ?? cur?.id ?? null;
    const url = (await skinAssets(from))?.customSlotAccessories?.[s]?.dataUrl;
    if (typeof url === 'string' && url) images[s] = { id: meta.id ?? 'custom', name: meta.name, dataUrl: url, ...(from ? { sourceSkinId: from } : {}) };
  }
  delete worn.customSlotMeta;
  delete worn.customSlotAccessories;
  let pkg;
  if (cur) {
    pkg = { ...packageOf(cur, dim, worn), shortCode: cur.shortCode, author: cur.author || '本地修改', description: cur.description || '',
      dimensions: skinDimensions(cur), characterKind: cur.characterKind || 'parametric_cat' };
    const own = await skinAssets(cur.id);
    for (const key of ['sprite2d', 'procedural3d', 'glb3d', 'customParts2D', 'customParts3D']) if (own?.[key]) pkg[key] = own[key];
    if (own?.customSticker?.dataUrl && slot !== 'sticker') worn.customSticker = own.customSticker;
  } else {
    const cat = page.cats.find((c) => c.id === currentCatId()) ?? { id: currentCatId(), name: '小猫', furColor: '#d9d2c8' };
    pkg = { ...packageOf({ id: `${catSlug(cat.id)}-u${Date.now().toString(36)}`, name: cat.name, skin: cat }, dim, worn), shortCode: '' };
  }
  if (slot === 'sticker') {
    worn.customSticker = { dataUrl: picture, x: 0, y: 0, scale: 1, rotationDeg: 0 };
  } else {
    if (slot === 'headset') worn.headset = true; else { worn[slot] = null; delete worn[`${slot}Color`]; delete worn[`${slot}Accent`]; }
    for (const key of ['communitySlotMeta', 'communitySlotAccessories']) if (worn[key]) delete worn[key][slot];
    images[slot] = { id: `upload-${Date.now().toString(36)}`, name, dataUrl: picture };
  }
  if (Object.keys(images).length) worn.customSlotAccessories = images;
  pkg.accessories = worn;
  return pkg;
}

async function uploadPicture(file) {
  const slot = $('uploadSlot').value;
  uploadMsg('正在处理图片…', 'busy');
  const prepared = await prepareUpload(file, $('uploadWhite').checked);
  if (!prepared.ok) {
    uploadMsg(prepared.error, 'error');
    return;
  }
  const name = uploadName(file, slot);
  const pkg = await uploadPackage(prepared.dataUrl, slot, name);
  if (!inShell) {
    uploadMsg(`✓ 已准备好「${name}」（预览中不会保存）`, 'ok');
    return;
  }
  try {
    const reply = await invoke('import_wardrobe_skin', { payload: pkg });
    if (reply?.wardrobe) setWardrobe(reply.wardrobe);
  } catch (e) {
    uploadMsg(failureText('上传失败', e), 'error');
    return;
  }
  await Promise.all([loadCats(), loadSettings()]);
  uploadMsg(`✓ 已上传并佩戴「${name}」`, 'ok');
  render();
}

// ---------------------------------------------------------------- export codes

async function exportCodeOf(s) {
  const dim = skinDimensions(s).includes(dimension()) ? dimension() : skinDimensions(s)[0];
  const pkg = { ...packageOf(s, dim, s.accessories), shortCode: s.shortCode, author: s.author || '社区创作者', description: s.description || '',
    dimensions: skinDimensions(s), characterKind: s.characterKind || 'parametric_cat' };
  // The character's own pictures and model travel with it; uploaded pictures and parts stay home.
  const assets = inShell ? await invokeQuietly('get_wardrobe_skin_assets', { id: s.id }, {}) : {};
  for (const key of ['sprite2d', 'procedural3d', 'glb3d']) if (assets && assets[key]) pkg[key] = assets[key];
  return encodeExportCode(pkg);
}

// Runs inside the click: the clipboard takes a promised item at once, while the user's gesture
// still counts, and the code fills it when it is ready.
function exportSkin(s) {
  const code = exportCodeOf(s);
  const done = () => importMsg(`✓ 已复制「${s.name}」的导出码`, 'ok');
  const fallback = async () => {
    const text = await code;
    try {
      await navigator.clipboard.writeText(text);
      done();
    } catch {
      if (selectionCopy(text)) { done(); return; }
      $('code').value = text;
      importMsg('已填入上方输入框，请手动复制', 'ok');
    }
  };
  if (typeof ClipboardItem === 'function' && navigator.clipboard?.write) {
    const item = new ClipboardItem({ 'text/plain': code.then((c) => new Blob([c], { type: 'text/plain' })) });
    navigator.clipboard.write([item]).then(done, fallback);
  } else {
    fallback();
  }
}

// ---------------------------------------------------------------- the plaza

function openUrl(url) {
  if (inShell) {
    invoke('open_plaza_url', { url }).catch((e) => importMsg(String(e), 'error'));
  } else {
    window.location.href = url;
  }
}

async function openEditor(pkg, { slot = null } = {}) {
  const b = base();
  const query = slot ? `?tab=acc&slot=${encodeURIComponent(slot)}` : '';
  try {
    const { bytes } = await fetchCapped(`${b}/api/studio/edit-session`, { method: 'POST', body: JSON.stringify(pkg), timeoutMs: 5000, cap: CAPS.plazaJson });
    const answer = JSON.parse(new TextDecoder().decode(bytes));
    if (answer?.ok && typeof answer.editId === 'string' && /^[A-Za-z0-9_-]{1,128}$/.test(answer.editId)) {
      openUrl(`${b}/?edit=${encodeURIComponent(answer.editId)}${slot ? `&tab=acc&slot=${encodeURIComponent(slot)}` : ''}`);
      return;
    }
  } catch {
    // The editor still opens, carrying the package in its address.
  }
  openUrl(`${b}/${query}#edit-b64=${encodeURIComponent(await encodeExportCode(pkg))}`);
}

function packageOf(skinRecord, dim, accessories) {
  const id = skinRecord.id;
  return {
    schemaVersion: 1,
    kind: 'pimbrel_skin_package',
    characterKind: 'parametric_cat',
    shortCode: dim === '3d' ? 'ZQ3D-CUSTOM' : 'ZQ2D-CUSTOM',
    id,
    title: String(skinRecord.name ?? '导入小猫').slice(0, 32),
    author: '本地修改',
    description: '',
    dimensions: [dim],
    preferredMode: dim,
    skin: { ...(skinRecord.skin ?? skinRecord), builtin: false },
    accessories: accessories ?? { ...EMPTY_WORN },
  };
}

function openEditorForSkin(s) {
  const dim = dimension();
  if (s.local) return openEditor(packageOf({ id: s.id, name: s.name, skin: s.skin }, dim, page.wardrobe.activeAccessories));
  return openEditor({ ...packageOf(s, dim, s.accessories), shortCode: s.shortCode, author: s.author || '本地修改' });
}

function openEditorForAccessory(acc) {
  const dim = dimension();
  const cur = currentImported();
  if (cur) return openEditor({ ...packageOf(cur, dim, cur.accessories), shortCode: cur.shortCode }, { slot: acc.slot });
  const cat = page.cats.find((c) => c.id === currentCatId()) ?? page.cats[0] ?? { id: 'custom', name: '小猫', furColor: '#d9d2c8' };
  const worn = toggleAccessory(EMPTY_WORN, acc).accessories;
  return openEditor(packageOf({ id: cat.id, name: cat.name, skin: cat }, dim, { ...page.wardrobe.activeAccessories, ...worn }), { slot: acc.slot });
}

// ---------------------------------------------------------------- wiring

function wire() {
  for (const b of document.querySelectorAll('.tabs button')) {
    b.addEventListener('click', () => {
      page.tab = b.dataset.tab;
      render();
    });
  }
  for (const b of $('dimSwitch').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      const dim = b.dataset.dim;
      const change = { renderMode: dim };
      if (dim === '2d' && currentCatId() === 'rarov') change.catBreed = 'black';
      if (dim === '3d' && currentCatId() === 'pelunar') return;
      updateSettings(change).then(render);
    });
  }
  $('importBtn').addEventListener('click', importCode);
  $('code').addEventListener('keydown', (e) => { if (e.key === 'Enter') importCode(); });
  $('clearAll').addEventListener('click', clearAll);

  $('collar').addEventListener('change', (e) => updateSettings({ collarColor: e.target.value }));
  $('headphones').addEventListener('change', (e) => updateSettings({ headphoneMode: e.target.value }));
  $('handover').addEventListener('change', (e) => updateSettings({ zamBoHandover: e.target.checked }));
  $('tagName').addEventListener('change', (e) => setTag({ name: Array.from(e.target.value.trim()).slice(0, 12).join('') }));
  $('tagMaterial').addEventListener('change', (e) => setTag({ material: e.target.value }));
  // The system colour chooser is a window of its own: the wardrobe stays open while it has focus.
  let holding = false;
  const hold = () => {
    holding = true;
    if (inShell) invokeQuietly('set_wardrobe_keep_open', { keep: true });
  };
  const release = () => {
    if (!holding) return;
    holding = false;
    if (inShell) invokeQuietly('set_wardrobe_keep_open', { keep: false });
  };
  // A chooser closed without a choice sends no change: the window getting the focus back ends the hold.
  window.addEventListener('focus', () => setTimeout(release, 0));
  // The file chooser is a window of its own too.
  $('uploadBtn').addEventListener('click', () => {
    hold();
    $('uploadFile').click();
  });
  $('uploadFile').addEventListener('change', (e) => {
    release();
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    $('uploadBtn').disabled = true;
    uploadPicture(file).finally(() => { $('uploadBtn').disabled = false; });
  });
  for (const id of ['headTopColor', 'headTopAccent']) {
    const input = $(id);
    input.addEventListener('pointerdown', hold);
    input.addEventListener('click', hold);
    input.addEventListener('change', () => {
      release();
      const worn = { ...(page.wardrobe.activeAccessories || EMPTY_WORN) };
      if (!worn.headTop) return;
      worn[id] = input.value;
      sendWorn(worn, page.wardrobe.activeAssetSkinId ?? null);
    });
  }
  $('plaza').addEventListener('click', () => openUrl(`${base()}/`));
  $('close').addEventListener('click', () => {
    thumbs.close();
    if (inShell) invokeQuietly('close_wardrobe_window');
    else window.close();
  });
  // A closed wardrobe keeps no drawing stage (nor its WebGL context).
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') thumbs.close(); });
  window.addEventListener('pagehide', () => thumbs.close());
  const sel = $('tagMaterial');
  sel.replaceChildren(...Object.values(TAG_MATERIALS).map((m) => el('option', { value: m.id, text: m.label })));
}

export async function startWardrobe() {
  wire();
  if (inShell) page.win7 = (await invokeQuietly('is_win7_ulw_mode', {}, false)) === true;
  await Promise.all([loadSettings(), loadCats(), loadWardrobe()]);
  if (!page.cats.length) {
    const { BUILTIN_CATS } = await import('../cat/catNameTag.js');
    page.cats = BUILTIN_CATS.map((c) => ({ ...c, builtin: true }));
  }
  await listen('zuno-settings', (m) => {
    if (!m.payload || typeof m.payload !== 'object') return;
    page.settingsSeen += 1;
    page.settings = m.payload;
    render();
  });
  await listen('zuno-cats', (m) => { if (Array.isArray(m.payload) && m.payload.length) { page.cats = m.payload; render(); } });
  await listen('zuno-wardrobe', (m) => { if (m.payload && typeof m.payload === 'object') { setWardrobe(keepingWorn(m.payload)); render(); } });
  await listen('zuno-wardrobe-opened', async () => {
    await Promise.all([loadSettings(), loadCats(), loadWardrobe()]);
    render();
  });
  render();
  $('wardrobe').dataset.ready = '1';
}
