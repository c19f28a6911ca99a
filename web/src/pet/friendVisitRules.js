// What a friend's visit says and how long it lasts, without a page: the verbs of incoming
// interactions, the confirmations of outgoing ones, the guest cat's kinds, breeds and timings,
// names and texts cut to their lengths, and the unread badge.

// kind: [verb, emotion, ms]
export const INCOMING = Object.freeze({
  peek: ['来探头偷瞄你啦', 'curious', 4200],
  mischief: ['钻上键盘捣蛋啦', 'cross', 4600],
  sync_typing: ['邀你 60s 同频狂打', 'happy', 4800],
  offer: ['叼来小鱼干贴贴', 'chin', 4600],
  wave: ['向小猫招了招手', 'happy', 3600],
  highfive: ['隔空击了个掌！', 'chin', 3800],
  coffee: ['递来冰美式续命', 'chin', 4600],
  fireworks: ['一起放暖金烟花！', 'happy', 5000],
  pomodoro: ['邀你 25m 专注', 'happy', 4800],
  whisper: ['发来悄悄话', 'curious', 4400],
  counter_slap: ['一爪反拍回来啦', 'cross', 4000],
  counter_caught: ['把你当场抓包啦', 'curious', 3800],
  counter_hug: ['贴贴蹭脸回礼啦', 'chin', 4200],
  travel_postcard: ['寄来采风明信片！', 'happy', 6200],
  travel_reply: ['寄来暖心手信回礼', 'chin', 5600],
});
const INCOMING_OTHER = ['来你的桌面串门啦', 'happy', 3600];

// kind: [text, emotion, keys]
export const OUTGOING = Object.freeze({
  peek: ['探头抓包已抵达 ✓', 'curious', ['F']],
  mischief: ['溜去抢拍对方键盘 · 已送达 ✓', 'happy', ['A', 'K', 'S', 'L']],
  sync_typing: ['开启 60s 双猫同频狂打 ✓', 'happy', ['A', 'J', 'S', 'K', 'D', 'L']],
  highfive: ['隔空击掌已送达 ✓', 'chin', ['Space', 'H']],
  offer: ['叼起小鱼干飞奔投喂 ✓', 'chin', ['F', 'J']],
  coffee: ['递上冰美式续命 ✓', 'chin', ['F', 'H']],
  fireworks: ['双猫暖金烟花齐放 ✓', 'happy', ['Space', 'J', 'K']],
  pomodoro: ['邀搭子同开 25m 番茄钟 ✓', 'happy', ['F']],
  wave: ['开心招手已送达 ✓', 'happy', ['H']],
  whisper: ['悄悄话已飘往桌面 ✓', 'happy', ['F']],
  counter_slap: ['一爪反拍回去啦 ✓', 'happy', ['A', 'K', 'Space']],
  counter_caught: ['当场把对方抓包 ✓', 'curious', ['F', 'J']],
  counter_hug: ['贴贴蹭脸回礼 ✓', 'chin', ['H']],
  travel_postcard: ['寄出采风联名明信片 ✓', 'happy', ['F']],
  travel_reply: ['寄出暖心手信回礼 ✓', 'chin', ['H']],
});
const OUTGOING_OTHER = ['出发去串门啦 ✓', 'happy', ['F']];

export const incomingOf = (kind) => INCOMING[kind] ?? INCOMING_OTHER;
export const outgoingOf = (kind) => OUTGOING[kind] ?? OUTGOING_OTHER;

// The nine visits the guest canvas plays.
const GUEST_ALIASES = { whisper: 'peek', counter_slap: 'mischief', counter_caught: 'highfive', counter_hug: 'offer' };
const GUEST_KINDS = new Set(['peek', 'mischief', 'sync_typing', 'highfive', 'offer', 'coffee', 'fireworks', 'pomodoro', 'wave']);
export function guestKind(kind) {
  const k = GUEST_ALIASES[kind] ?? kind;
  return GUEST_KINDS.has(k) ? k : 'wave';
}

// kind: [incoming ms, outgoing ms]
const VISIT_MS = {
  peek: [5200, 4200], mischief: [5400, 4400], sync_typing: [5800, 5800], highfive: [4400, 4400], offer: [5600, 4600],
  wave: [4200, 4200], coffee: [5400, 4500], fireworks: [5800, 4800], pomodoro: [4600, 4600],
};
export const visitMs = (kind, outgoing = false) => VISIT_MS[guestKind(kind)][outgoing ? 1 : 0];

export const GUEST_BREEDS = Object.freeze({
  ragdoll: { fur: '#f4ede4', outline: '#6b5a4a', ear: '#8a6f5a', eyes: '#3f7fd6', pupil: '#1d2a44', nose: '#e59a9a', mark: '#9c7f69', paw: '#fbf7f2', print: '#d9b9a8', tail: '#8a6f5a', tip: '#5f4a3a' },
  black: { fur: '#2b2a2e', outline: '#111014', ear: '#3a383d', eyes: '#e8c547', pupil: '#121212', nose: '#5a4a4f', mark: '#2b2a2e', paw: '#3a383d', print: '#6b6670', tail: '#2b2a2e', tip: '#1a191c' },
  calico: { fur: '#fbf5ec', outline: '#6a4e3a', ear: '#e58b3a', eyes: '#6aa84f', pupil: '#1f2a16', nose: '#e8908f', mark: '#e58b3a', paw: '#fffaf3', print: '#e3b9a0', tail: '#3b302b', tip: '#e58b3a' },
  'orange-tabby': { fur: '#f0a24a', outline: '#7a4a1c', ear: '#d9822f', eyes: '#7bb34a', pupil: '#1f2a12', nose: '#e38b7d', mark: '#c8711f', paw: '#fbe3c4', print: '#d69a6a', tail: '#e08b32', tip: '#b8661b' },
  tuxedo: { fur: '#24232a', outline: '#0e0d12', ear: '#33313a', eyes: '#9fd36b', pupil: '#101010', nose: '#e8a0a0', mark: '#f7f5f2', paw: '#f7f5f2', print: '#8b8792', tail: '#24232a', tip: '#f7f5f2' },
  siamese: { fur: '#f3e6d2', outline: '#5b4636', ear: '#5b4636', eyes: '#4f9be0', pupil: '#14233a', nose: '#5b4636', mark: '#6e5443', paw: '#6e5443', print: '#b59a84', tail: '#6e5443', tip: '#3e2f25' },
});
export const guestPalette = (breed) => GUEST_BREEDS[breed] ?? GUEST_BREEDS.black;

const cut = (text, max) => [...String(text ?? '')].slice(0, max).join('');
export function senderName(raw) { return cut(String(raw ?? '').trim(), 18) || '好友小猫'; }
export function targetName(raw) { return cut(String(raw ?? '').trim(), 14) || '工位搭子'; }
export const WHISPER_MAX = 44;

// A postcard's body is JSON {city, souvenir}; anything else counts as no data.
export function postcardOf(body) {
  let data = null;
  try { data = JSON.parse(String(body ?? '')); } catch { data = null; }
  if (!data || typeof data !== 'object' || Array.isArray(data)) return { city: '', souvenir: '' };
  const field = (v) => (typeof v === 'string' ? cut(v.trim(), 48) : '');
  return { city: field(data.city), souvenir: field(data.souvenir) };
}

// The bubble's text for an incoming interaction from `name`.
export function incomingText(kind, name, body) {
  if (kind === 'whisper') return `${name}：${cut(String(body ?? '').trim(), WHISPER_MAX)}`;
  if (kind === 'travel_postcard') {
    const p = postcardOf(body);
    return `${name}的小猫寄来「${p.city}」联名明信片（附手信·${p.souvenir || '小鱼干'}）`;
  }
  if (kind === 'travel_reply') return `${name}回礼了「${postcardOf(body).souvenir || '暖心手信'}」，快拆信看看！`;
  return `${name}${incomingOf(kind)[0]}`;
}

// The bubble's text for an outgoing one to `name`.
export function outgoingText(kind, name, body) {
  if (kind === 'whisper') return `发往 ${name} · ${cut(String(body ?? '').trim(), WHISPER_MAX)}`;
  return `发往 ${name} · ${outgoingOf(kind)[0]}`;
}

// Reply buttons of an incoming bubble: [label, counter kind or action, secondary].
export function replyButtons(kind) {
  switch (kind) {
    case 'travel_postcard': case 'travel_reply': return [['去拆明信片', 'open_album', false]];
    case 'mischief': case 'counter_slap': return [['反拍', 'counter_slap', false], ['投喂', 'offer', true]];
    case 'peek': return [['抓包', 'counter_caught', false]];
    case 'offer': case 'coffee': return [['回礼', 'counter_hug', false]];
    case 'sync_typing': return [['同频', 'sync_typing', false]];
    case 'whisper': return [['收到啦', 'whisper', false], ['回复', 'open_room', true]];
    default: return [];
  }
}

// The counter a click on the guest cat sends back.
export function guestClickCounter(kind) {
  const g = guestKind(kind);
  if (g === 'offer' || g === 'coffee') return 'counter_hug';
  if (g === 'peek') return 'counter_caught';
  return 'counter_slap';
}

export function unreadCount(missed, summary) {
  const fromSummary = (Number(summary?.unreadCount) || 0) + (Number(summary?.incomingRequests) || 0);
  return Math.max(Number(missed) || 0, fromSummary);
}
export const badgeText = (count) => (count > 9 ? '9+' : count > 0 ? String(count) : '');

// The virtual key of a key name on the cat's keyboard.
export const vkOfKey = (key) => (key === 'Space' ? 32 : key.charCodeAt(0));

// The mail a friend's postcard or gift leaves on the pet for the travel backpack (not for a
// preview): who sent it and what, as text.
export function postcardMail(kind, name, body) {
  const p = postcardOf(body);
  if (kind === 'travel_reply') return { pluginId: 'travel-frog', title: `${name}寄来「${p.souvenir || '暖心手信'}」回礼`, subtitle: `${name}回礼` };
  return { pluginId: 'travel-frog', title: `${name}寄来「${p.city || '远方'}」联名明信片`, subtitle: p.city || '远方' };
}
