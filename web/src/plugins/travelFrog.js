// The travel backpack: pack a snack and a piece of gear, send the cat off for a while (its away
// note shows on the pet), and when it comes back it brings a postcard, a souvenir and mail.
import { clampNumber, createStore, createView, hhmmss, html, isObject, mmss, paperCanvas } from './pluginKit.js';
import { GEAR_ART, SNACK_ART, artUrl, destinationUrl } from '../art/toolArt.js';
import { readText, remove } from '../runtime/storage.js';
import { TRAVEL_OPEN_ALBUM } from '../runtime/storageKeys.js';

export const DESTINATIONS = Object.freeze([
  { id: 'kyoto-bamboo', city: '京都', title: '岚山竹径', caption: '竹叶沙沙响，小猫在石板路上踩出一串梅花印。', souvenir: '竹叶书签', palette: ['#cfe3c2', '#5f8f5a', '#2f4d31'] },
  { id: 'shanghai-wukang', city: '上海', title: '梧桐街角', caption: '梧桐影子落在红砖墙上，小猫蹲在街角看了一下午。', souvenir: '梧桐叶明信片', palette: ['#f3dcc0', '#c98b5a', '#6d4a33'] },
  { id: 'dali-erhai', city: '大理', title: '洱海风岸', caption: '风把云吹得很低，小猫在海边数了好久的浪。', souvenir: '扎染小方巾', palette: ['#cfe6f2', '#6fa9cf', '#2d5c80'] },
  { id: 'kamakura-tram', city: '镰仓', title: '海街电车站', caption: '绿色的小电车叮叮驶过，小猫差点跟着上车。', souvenir: '电车小徽章', palette: ['#e7f0d8', '#89b46f', '#3f6a4a'] },
  { id: 'altay-cabin', city: '阿勒泰', title: '阿勒泰木屋', caption: '雪落在木屋顶上，小猫围着火炉打了个盹。', souvenir: '松木小挂件', palette: ['#eef2f6', '#9fb2c4', '#4a5d70'] },
].map((d) => Object.freeze(d)));
export const SNACKS = Object.freeze(['小鱼干饭团', '肉桂可颂', '抹茶铜锣烧']);
export const GEAR = Object.freeze(['胶片相机', '折叠小伞', '幸运铃铛']);
export const DURATIONS = Object.freeze([[60, '1 分钟短途'], [1800, '30 分钟散步'], [7200, '2 小时采风']]);
export const POSTCARDS_MAX = 24;
export const SOUVENIRS_MAX = 40;
export const REPLIED_MAX = 200;
export const RETURN_POINTS = 8;
export const RETURN_NOTICE_MS = 5200;
// A friend met on the way: the one the user picked, else by chance (better with the lucky bell).
export const LUCKY_GEAR = '幸运铃铛';
export const MEET_CHANCE = Object.freeze({ lucky: 0.85, plain: 0.45 });
// What a friend's postcard can be answered with, once each.
export const GIFT_SOUVENIRS = Object.freeze(['桂花糯米团', '海盐焦糖饼', '蜜桃乌龙茶包', '手工猫爪饼干', '暖阳柑橘糖']);
export const REPLY_POINTS = 5;
export const CLOUD_GAP_MS = 8000;
const COACH_ID = '__coach__';

const isText = (v) => typeof v === 'string' && v.length > 0;
const friendOf = (p) => (isObject(p) && isText(p.id) && p.id !== COACH_ID
  ? { id: p.id.slice(0, 64), name: String(p.name ?? '').slice(0, 24) || '工位搭子', breed: isText(p.breed) ? p.breed.slice(0, 40) : 'calico' } : null);

export function normalize(v) {
  const s = isObject(v) ? v : {};
  const trip = isObject(s.activeTrip) && isObject(s.activeTrip.destination) && Number(s.activeTrip.returnAt) > 0
    ? { ...s.activeTrip, friend: friendOf(s.activeTrip.friend) } : null;
  return {
    activeTrip: trip,
    selectedSnack: SNACKS.includes(s.selectedSnack) ? s.selectedSnack : SNACKS[0],
    selectedGear: GEAR.includes(s.selectedGear) ? s.selectedGear : GEAR[0],
    selectedDurationSec: Math.round(clampNumber(s.selectedDurationSec, 30, 86400, 60)),
    selectedTargetPeerId: isText(s.selectedTargetPeerId) ? s.selectedTargetPeerId : '',
    postcards: (Array.isArray(s.postcards) ? s.postcards.filter((p) => isObject(p) && isText(p.city)) : []).slice(0, POSTCARDS_MAX),
    souvenirs: (Array.isArray(s.souvenirs) ? s.souvenirs.filter(isText) : []).slice(0, SOUVENIRS_MAX),
    repliedCloudIds: (Array.isArray(s.repliedCloudIds) ? s.repliedCloudIds.filter(isText) : []).slice(-REPLIED_MAX),
    // Friends' gifts already put among the souvenirs (each once).
    collectedCloudIds: (Array.isArray(s.collectedCloudIds) ? s.collectedCloudIds.filter(isText) : []).slice(-REPLIED_MAX),
    totalTrips: Math.floor(clampNumber(s.totalTrips, 0, 1e9, 0)),
  };
}

// The built-in places, replaced or joined by id by the content pack's.
export function destinationsOf(packData) {
  const out = [...DESTINATIONS];
  const extra = Array.isArray(packData?.destinations) ? packData.destinations : [];
  for (const d of extra) {
    if (!isObject(d) || !isText(d.id) || !isText(d.city)) continue;
    const clean = {
      id: d.id.slice(0, 40), city: String(d.city).slice(0, 12), title: String(d.title ?? d.city).slice(0, 20), caption: String(d.caption ?? '').slice(0, 120),
      souvenir: String(d.souvenir ?? '手信').slice(0, 16), palette: Array.isArray(d.palette) && d.palette.every((c) => /^#[0-9a-f]{6}$/i.test(c)) && d.palette.length >= 3 ? d.palette.slice(0, 3) : ['#f1e6d4', '#b99a78', '#5e4a38'],
    };
    const at = out.findIndex((x) => x.id === clean.id);
    if (at >= 0) out[at] = clean; else out.push(clean);
  }
  return out;
}

// Not one of the last two postcards' cities, while another place remains.
export function pickDestination(list, postcards, random = Math.random) {
  const recent = postcards.slice(0, 2).map((p) => p.city);
  const fresh = list.filter((d) => !recent.includes(d.city));
  const pool = fresh.length ? fresh : list;
  return pool[Math.floor(random() * pool.length) % pool.length];
}

// The friend met on a trip: the chosen one while still a friend, else by chance one of them.
export function pickFriend(peers, chosenId, gear, random = Math.random) {
  const list = (Array.isArray(peers) ? peers : []).map(friendOf).filter(Boolean);
  const chosen = list.find((p) => p.id === chosenId);
  if (chosen) return chosen;
  if (!list.length || random() >= (gear === LUCKY_GEAR ? MEET_CHANCE.lucky : MEET_CHANCE.plain)) return null;
  return list[Math.floor(random() * list.length) % list.length];
}

// The co-op postcard sent to the friend met: the card, the diary and both cats.
export function coopPayload(card, me, friend) {
  return {
    v: 1, cardId: card.id, destId: card.destination, city: card.city, title: card.title, souvenir: card.souvenir,
    snack: card.snack, gear: card.gear, diary: card.caption, fromName: me.petName, fromBreed: me.breed, toName: friend.name, toBreed: friend.breed,
  };
}

// The album: the user's own postcards and the friends' cloud postcards and gifts, newest first;
// a cloud copy of one of the user's own postcards is the local card already.
export function albumEntries(postcards, cloud) {
  const own = new Set(postcards.map((c) => c.id));
  const entries = postcards.map((c) => ({ at: Number(c.arrivedAt) || 0, card: c }));
  for (const p of Array.isArray(cloud) ? cloud : []) {
    if (!isObject(p) || !isObject(p.payload) || !isText(p.id)) continue;
    if (p.mine && p.kind === 'travel_postcard' && own.has(p.payload.cardId)) continue;
    entries.push({ at: Number(p.createdAt) || 0, cloud: p });
  }
  return entries.sort((a, b) => b.at - a.at);
}

// Friends' gifts not yet among the souvenirs: puts them first (the newest first) and remembers
// their ids. Answers whether anything changed.
export function collectGifts(state, cloud) {
  let changed = false;
  const gifts = (Array.isArray(cloud) ? cloud : []).filter((p) => p && !p.mine && p.kind === 'travel_reply' && isText(p.payload?.souvenir) && !state.collectedCloudIds.includes(p.id));
  for (const p of [...gifts].reverse()) {
    state.souvenirs = [p.payload.souvenir, ...state.souvenirs.filter((x) => x !== p.payload.souvenir)].slice(0, SOUVENIRS_MAX);
    state.collectedCloudIds = [...state.collectedCloudIds, p.id].slice(-REPLIED_MAX);
    changed = true;
  }
  return changed;
}

const store = createStore(normalize);
const view = createView(store, '正在打开背包…', draw);
let showAlbum = false;
let returning = false;
// The friends' postcards as last fetched, and when.
let cloud = [];
let cloudAt = -Infinity;
let cloudLoading = null;
const replying = new Set();

async function depart(ctx) {
  const s = store.get();
  if (s.activeTrip) return;
  const dest = pickDestination(destinationsOf(ctx.content.getPluginData(null)), s.postcards);
  const now = Date.now();
  s.activeTrip = {
    destination: dest, snack: s.selectedSnack, gear: s.selectedGear, startedAt: now,
    returnAt: now + s.selectedDurationSec * 1000, durationSec: s.selectedDurationSec,
    friend: pickFriend(ctx.pet.getContext().friendPeers, s.selectedTargetPeerId, s.selectedGear),
  };
  s.totalTrips += 1;
  if (!(await store.save(ctx))) {
    s.activeTrip = null;
    s.totalTrips -= 1;
    return;
  }
  ctx.pet.setDesktopMail(null);
  ctx.pet.setPresence({ mode: 'away', pluginId: 'travel-frog', badge: '旅行中', title: `去「${dest.city}」采风啦`, note: `${s.selectedSnack} · ${s.selectedGear}`, returnAt: s.activeTrip.returnAt });
  ctx.pet.playSound('bell');
  ctx.pet.showToast(`小猫戴上小草帽去${dest.city}悠闲采风啦！寄回明信片立刻喊你`);
  showAlbum = false;
  redraw(ctx);
}

// The trip is saved as ended before anything is awarded: a reload never brings it home twice.
async function comeHome(ctx, early) {
  const s = store.get();
  const trip = s.activeTrip;
  if (!trip || returning) return;
  returning = true;
  let card = null;
  try {
    const d = trip.destination;
    const now = Date.now();
    const friend = friendOf(trip.friend);
    card = {
      id: `pc_${now}`, destination: d.id, city: d.city, title: d.title,
      caption: friend ? `${d.caption} 途中偶遇搭子「${friend.name}」，一起拍了张合照。` : d.caption, souvenir: d.souvenir,
      snack: trip.snack, gear: trip.gear, breeds: [ctx.pet.getContext().breed, ...(friend ? [friend.breed] : [])], arrivedAt: now, early,
      ...(friend ? { friend, synced: false } : {}),
    };
    s.activeTrip = null;
    s.postcards = [card, ...s.postcards].slice(0, POSTCARDS_MAX);
    s.souvenirs = [d.souvenir, ...s.souvenirs.filter((x) => x !== d.souvenir)].slice(0, SOUVENIRS_MAX);
    if (!(await store.save(ctx))) {
      s.activeTrip = trip;
      s.postcards = s.postcards.slice(1);
      return;
    }
    ctx.pet.setPresence(null);
    if (!early) ctx.pet.setDesktopMail({ pluginId: 'travel-frog', title: `收到「${d.city}」明信片`, subtitle: d.city });
    ctx.pet.playSound('unlock');
    ctx.pet.awardPoints(RETURN_POINTS, `旅行明信片 · ${d.city}`);
    const text = early ? `小猫火速赶回桌面，带回「${d.city}」明信片与「${d.souvenir}」！` : `小猫从「${d.city}」采风归来，带回「${d.souvenir}」与暖纸明信片！`;
    ctx.pet.showToast(text);
    ctx.pet.showDesktopNotice(text, RETURN_NOTICE_MS);
    showAlbum = true;
    redraw(ctx);
  } finally {
    returning = false;
  }
  if (card?.friend && store.get()?.postcards.some((c) => c.id === card.id)) await shareCard(ctx, card.id);
}

// The co-op postcard goes to the friend met; once the service has it the card is marked sent.
// The state is looked up again after the call: other changes made meanwhile stay.
async function shareCard(ctx, cardId) {
  const first = (await store.load(ctx)).postcards.find((c) => c.id === cardId);
  if (!first?.friend || first.synced) return;
  const sent = await ctx.pet.sendCoopPostcard(first.friend.id, 'travel_postcard', coopPayload(first, ctx.pet.getContext(), first.friend));
  if (!sent) {
    ctx.pet.showToast(`联名明信片暂时没寄到「${first.friend.name}」，稍后可在手账里重寄`, true);
    return;
  }
  const card = (await store.load(ctx)).postcards.find((c) => c.id === cardId);
  if (!card) return;
  card.synced = true;
  await store.save(ctx);
  redraw(ctx);
}

// The friends' postcards, at most every 8 s unless forced; their gifts join the souvenirs.
async function refreshCloud(ctx, force = false) {
  if (cloudLoading) return cloudLoading;
  if (!force && Date.now() - cloudAt < CLOUD_GAP_MS) return null;
  cloudAt = Date.now();
  cloudLoading = (async () => {
    try {
      const list = await ctx.pet.fetchCoopPostcards();
      cloud = Array.isArray(list) ? list.filter((p) => isObject(p) && isObject(p.payload) && isText(p.id)) : [];
      const s = await store.load(ctx);
      if (collectGifts(s, cloud)) await store.save(ctx);
    } catch {
      // The album keeps what it had.
    } finally {
      cloudLoading = null;
    }
    redraw(ctx);
  })();
  return cloudLoading;
}

// A friend's postcard answered once with a gift: a random one of the five souvenirs.
async function replyTo(ctx, cloudId, random = Math.random) {
  const s = await store.load(ctx);
  const p = cloud.find((x) => x.id === cloudId);
  if (!p || p.mine || p.kind !== 'travel_postcard' || s.repliedCloudIds.includes(cloudId) || replying.has(cloudId)) return;
  replying.add(cloudId);
  try {
    const me = ctx.pet.getContext();
    const souvenir = GIFT_SOUVENIRS[Math.floor(random() * GIFT_SOUVENIRS.length) % GIFT_SOUVENIRS.length];
    const sent = await ctx.pet.sendCoopPostcard(p.from.id, 'travel_reply', {
      v: 1, replyTo: cloudId, cardId: p.payload.cardId ?? '', city: p.payload.city, souvenir,
      fromName: me.petName, fromBreed: me.breed, toName: p.from.name, toBreed: p.from.breed,
    });
    if (!sent) {
      ctx.pet.showToast('回寄手信失败，请稍后再试', true);
      return;
    }
    const now = await store.load(ctx);
    now.repliedCloudIds = [...now.repliedCloudIds.filter((x) => x !== cloudId), cloudId].slice(-REPLIED_MAX);
    await store.save(ctx);
    ctx.pet.playSound('boop');
    ctx.pet.awardPoints(REPLY_POINTS, `回寄手信 · ${souvenir}`);
  } finally {
    replying.delete(cloudId);
  }
  redraw(ctx);
  void refreshCloud(ctx, true);
}

// The pet page asks for the album (a friend's postcard arrived, or its bubble was clicked).
function takeAlbumRequest(ctx) {
  if (readText(TRAVEL_OPEN_ALBUM) !== '1') return false;
  remove(TRAVEL_OPEN_ALBUM);
  showAlbum = true;
  void refreshCloud(ctx, true);
  return true;
}

// A picture of the build, decoded, or null (a missing one never stops the postcard).
async function loadPicture(url) {
  if (!url) return null;
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } catch {
    return null;
  }
}

// The 900 x 680 postcard picture.
async function drawPostcard(card, dest) {
  {
    const { canvas, g } = paperCanvas(900, 680, '#faf6ef');
    // The destination's picture, cover-fit in a rounded frame; a place without one (from the
    // content pack) gets its palette as a sky.
    g.save();
    g.beginPath();
    g.roundRect(40, 40, 820, 360, 24);
    g.clip();
    const picture = await loadPicture(destinationUrl(dest.id));
    if (picture) {
      const k = Math.max(820 / picture.width, 360 / picture.height);
      const w = picture.width * k;
      const h = picture.height * k;
      g.drawImage(picture, 40 + (820 - w) / 2, 40 + (360 - h) / 2, w, h);
    } else {
      const sky = g.createLinearGradient(0, 40, 0, 400);
      sky.addColorStop(0, dest.palette[0]);
      sky.addColorStop(0.7, dest.palette[1]);
      sky.addColorStop(1, dest.palette[2]);
      g.fillStyle = sky;
      g.fillRect(40, 40, 820, 360);
    }
    const shade = g.createLinearGradient(0, 260, 0, 400);
    shade.addColorStop(0, 'rgba(0,0,0,0)');
    shade.addColorStop(1, 'rgba(0,0,0,0.45)');
    g.fillStyle = shade;
    g.fillRect(40, 260, 820, 140);
    g.restore();
    g.fillStyle = '#fff';
    g.font = '700 40px sans-serif';
    g.fillText(`${card.city} · ${card.title}`, 70, 376);
    g.fillStyle = '#5a4636';
    g.font = '500 26px sans-serif';
    const chars = [...String(card.caption ?? '')];
    for (let i = 0; i < 3 && i * 28 < chars.length; i += 1) g.fillText(chars.slice(i * 28, i * 28 + 28).join(''), 70, 460 + i * 38);
    g.fillText(`手信 · ${card.souvenir}`, 70, 590);
    g.font = '500 20px sans-serif';
    g.fillStyle = '#8a7260';
    g.fillText(`${card.snack} · ${card.gear} · ${new Date(card.arrivedAt).toLocaleDateString('zh-CN')}`, 70, 630);
    return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no image'))), 'image/png'));
  }
}

// Started inside the click: the clipboard gets the promise of the picture at once.
async function postcardImage(ctx, card) {
  try {
    const dest = destinationsOf(ctx.content.getPluginData(null)).find((x) => x.id === card.destination) ?? DESTINATIONS[0];
    const how = await ctx.pet.copyOrDownloadBlob(drawPostcard(card, dest), `tovuna-明信片-${card.city}.png`);
    ctx.pet.showToast(how === 'copied' ? '明信片已复制，直接粘贴分享！' : '明信片已保存到下载文件夹');
  } catch {
    ctx.pet.showToast('生成明信片图片失败', true);
  }
}

function redraw(ctx) {
  if (view.shown()) draw(view.root(), ctx);
  else ctx.ui.requestRerender();
}

function draw(container, ctx) {
  const s = store.get();
  const esc = ctx.ui.escape;
  const trip = s.activeTrip;
  const friends = (ctx.pet.getContext().friendPeers ?? []).map(friendOf).filter(Boolean);
  const pills = (name, list, current, art = {}) => list.map(([value, label]) => `<button type="button" class="pill${String(current) === String(value) ? ' on' : ''}" data-${name}="${esc(value)}">${art[value] ? `<img class="tf-thing" src="${artUrl(art[value])}" alt="" width="24" height="24">` : ''}${esc(label)}</button>`).join('');
  const body = trip ? `
      <div class="card tf-trip">
        ${destinationUrl(trip.destination.id) ? `<img class="tf-picture" data-tf="picture" src="${destinationUrl(trip.destination.id)}" alt="${esc(trip.destination.title)}">` : ''}
        <p><b>小猫在「${esc(trip.destination.city)}」采风中</b></p>
        <p class="muted">${esc(trip.destination.title)} · ${esc(trip.snack)} · ${esc(trip.gear)}</p>
        ${trip.friend ? `<p class="tf-meet" data-tf="meet">约了搭子「${esc(trip.friend.name)}」同行</p>` : ''}
        <p class="tf-left" data-tf="left">${hhmmss((trip.returnAt - Date.now()) / 1000)}</p>
        <button type="button" data-tf="recall">提前召回</button>
      </div>` : `
      <div class="tf-pack">
        <p>带点零食</p><div class="pills">${pills('snack', SNACKS.map((x) => [x, x]), s.selectedSnack, SNACK_ART)}</div>
        <p>带件装备</p><div class="pills">${pills('gear', GEAR.map((x) => [x, x]), s.selectedGear, GEAR_ART)}</div>
        <p>出门多久</p><div class="pills">${pills('duration', DURATIONS, s.selectedDurationSec)}</div>
        ${friends.length ? `<p>约个搭子（可不选）</p><div class="pills tf-friends">${pills('friend', [['', '随缘偶遇'], ...friends.map((f) => [f.id, f.name])], friends.some((f) => f.id === s.selectedTargetPeerId) ? s.selectedTargetPeerId : '')}</div>` : ''}
        <button type="button" class="accent" data-tf="go">出发采风</button>
      </div>`;
  const entries = albumEntries(s.postcards, cloud);
  const ownCard = (c) => `<div class="card tf-card" data-card="${esc(c.id)}">${destinationUrl(c.destination) ? `<img class="tf-picture" src="${destinationUrl(c.destination)}" alt="" loading="lazy">` : ''}<b>${esc(c.city)} · ${esc(c.title)}</b><p class="muted">${esc(c.caption)}</p><p>手信 · ${esc(c.souvenir)}</p>${c.friend ? `<p class="tf-coop" data-coop="${c.synced ? 'sent' : 'unsent'}">${c.synced ? `已寄给「${esc(c.friend.name)}」联名明信片 ✓` : `联名明信片还没寄到「${esc(c.friend.name)}」`}</p>` : ''}<button type="button" data-image="${esc(c.id)}">存为图片</button>${c.friend && !c.synced ? `<button type="button" data-resend="${esc(c.id)}">重新寄出</button>` : ''}</div>`;
  const cloudCard = (p) => {
    const from = esc(p.from?.name || '工位搭子');
    const to = esc(p.to?.name || '工位搭子');
    const city = esc(p.payload.city);
    const souvenir = esc(p.payload.souvenir || '暖心手信');
    let line;
    let action = '';
    if (p.kind === 'travel_reply') line = p.mine ? `你给「${to}」回寄了「${souvenir}」` : `「${from}」回寄了手信「${souvenir}」 · 已收进手信`;
    else if (p.mine) line = `你寄给「${to}」的「${city}」联名明信片`;
    else {
      line = `「${from}」寄来「${city}」联名明信片 · 手信「${souvenir}」`;
      action = s.repliedCloudIds.includes(p.id) ? '<p class="muted">已回寄手信 ✓</p>' : `<button type="button" class="accent" data-reply="${esc(p.id)}"${replying.has(p.id) ? ' disabled' : ''}>回寄手信</button>`;
    }
    const title = p.kind === 'travel_postcard' && p.payload.title ? `<b>${city} · ${esc(p.payload.title)}</b>` : '';
    const diary = p.kind === 'travel_postcard' && p.payload.diary ? `<p class="muted">${esc(p.payload.diary)}</p>` : '';
    return `<div class="card tf-card tf-cloud" data-cloud="${esc(p.id)}" data-kind="${esc(p.kind)}">${title}<p class="tf-line">${line}</p>${diary}${action}</div>`;
  };
  const album = entries.length ? `
      <div class="tf-album${showAlbum ? ' open' : ''}" data-tf="album">
        <p><b>旅行手账</b> · 共 ${s.postcards.length} 张明信片 · 收集 ${s.souvenirs.length} 件手信 <button type="button" data-tf="cloud">${cloudLoading ? '同步中…' : '同步搭子明信片'}</button></p>
        ${entries.map((e) => (e.card ? ownCard(e.card) : cloudCard(e.cloud))).join('')}
      </div>` : '<p class="muted">还没有明信片，收拾背包出发吧～</p>';
  container.replaceChildren(html(`<div class="plugin travel-frog">${body}${album}</div>`));
  const on = (el, fn) => el?.addEventListener('click', ctx.ui.guard(fn));
  const pick = (attr, key, read) => container.querySelectorAll(`[data-${attr}]`).forEach((b) => on(b, async () => { s[key] = read(b.dataset[attr]); await store.save(ctx); draw(container, ctx); }));
  pick('snack', 'selectedSnack', (v) => v);
  pick('gear', 'selectedGear', (v) => v);
  pick('duration', 'selectedDurationSec', (v) => Number(v));
  pick('friend', 'selectedTargetPeerId', (v) => v);
  on(container.querySelector('[data-tf="cloud"]'), () => refreshCloud(ctx, true));
  container.querySelectorAll('[data-reply]').forEach((b) => on(b, () => replyTo(ctx, b.dataset.reply)));
  container.querySelectorAll('[data-resend]').forEach((b) => on(b, () => shareCard(ctx, b.dataset.resend)));
  on(container.querySelector('[data-tf="go"]'), () => depart(ctx));
  on(container.querySelector('[data-tf="recall"]'), () => comeHome(ctx, true));
  container.querySelectorAll('[data-image]').forEach((b) => on(b, () => postcardImage(ctx, s.postcards.find((c) => c.id === b.dataset.image))));
}

export default {
  id: 'travel-frog',
  version: '1.0.0',
  async renderView(container, ctx) {
    const asked = takeAlbumRequest(ctx);
    const drawn = await view.render(container, ctx);
    if (!asked) void refreshCloud(ctx, false);
    return drawn;
  },
  renderStatusStrip() {
    const trip = store.get()?.activeTrip;
    if (!trip) return '';
    return `小猫在「${trip.destination.city}」采风 · 还有 ${mmss((trip.returnAt - Date.now()) / 1000)}`;
  },
  async onTick(ctx) {
    const s = await store.load(ctx);
    if (view.shown() && takeAlbumRequest(ctx)) redraw(ctx);
    const trip = s.activeTrip;
    if (!trip) return;
    if (Date.now() >= trip.returnAt) {
      await comeHome(ctx, false);
      return;
    }
    const left = view.shown() && view.root().querySelector('[data-tf="left"]');
    if (left) left.textContent = hhmmss((trip.returnAt - Date.now()) / 1000);
  },
  async onDisable(ctx) {
    if (store.get()?.activeTrip) ctx.pet.setPresence(null);
    view.close();
    showAlbum = false;
    cloud = [];
    cloudAt = -Infinity;
  },
};
