// The friends tab's rules that need no page: what a pasted text is, the invite link's decoration,
// moods, the room's chips and how a message line reads.

export const COACH = Object.freeze({ id: '__coach__', name: '小橘官猫', breed: 'orange-tabby', mood: '新手陪练 · 随时接招' });
export const COACH_GREETING = '喵～我是小橘官猫，先拿我练练手：点下面的按钮串个门试试！';
export const QUICK_MESSAGES = Object.freeze(['摸会儿鱼，保护发际线', '干饭时间到，楼下集合！', '喝杯冰拿铁歇五分钟？']);
export const DEFAULT_MOOD = '在线摸鱼中';
export const PET_NAME_MAX = 12;
export const HOME_REFRESH_GAP_MS = 4500;
export const COACH_REPLY_MS = 1600;

// Kinds a friend's room offers as chips, with their labels.
const CHIP_LABELS = {
  peek: '👀 探头', mischief: '😼 捣蛋', offer: '🐟 投喂', sync_typing: '⌨️ 同频',
  coffee: '🧊 冰美式', fireworks: '🎆 烟花', pomodoro: '🍅 番茄钟',
};
export const chipLabel = (kind) => CHIP_LABELS[kind] ?? kind;

export function roomChips({ coffee = false, fireworks = false, pomodoro = false } = {}) {
  const chips = ['peek', 'mischief', 'offer', 'sync_typing'];
  if (coffee) chips.push('coffee');
  if (fireworks) chips.push('fireworks');
  if (pomodoro) chips.push('pomodoro');
  return chips;
}

// Up to two more quick messages from the content pack, texts only.
export function quickMessages(extra) {
  const more = Array.isArray(extra) ? extra.filter((t) => typeof t === 'string' && t.trim()).map((t) => t.trim()).slice(0, 2) : [];
  return [...QUICK_MESSAGES, ...more];
}

// What the add form does with a pasted text: a link or a long code is an invite, anything else a
// pet id (sent upper-cased).
export function addTarget(text) {
  const value = String(text ?? '').trim();
  if (!value) return null;
  if (value.includes('http') || value.includes('#') || [...value].length >= 60) return { operation: 'redeem', payload: { token: value } };
  return { operation: 'request', payload: { petId: value.toUpperCase() } };
}

// The invite link with the breed (b) and the pet's name (n, at most 12 characters) as query keys,
// put before any "#" fragment so the code stays last.
export function decorateInviteLink(link, { breed = '', name = '' } = {}) {
  const text = String(link ?? '');
  if (!text) return '';
  const hash = text.indexOf('#');
  const head = hash >= 0 ? text.slice(0, hash) : text;
  const fragment = hash >= 0 ? text.slice(hash) : '';
  const query = new URLSearchParams();
  if (breed) query.set('b', String(breed));
  const shortName = [...String(name ?? '').trim()].slice(0, PET_NAME_MAX).join('');
  if (shortName) query.set('n', shortName);
  const q = query.toString();
  if (!q) return text;
  return `${head}${head.includes('?') ? (head.endsWith('?') || head.endsWith('&') ? '' : '&') : '?'}${q}${fragment}`;
}

// The invite's own link, else the service's invite page with the code, else the page alone.
export function inviteLinkOf(reply, inviteUrl = '') {
  if (reply && typeof reply.link === 'string' && reply.link) return reply.link;
  const token = reply && typeof reply.token === 'string' ? reply.token : '';
  if (inviteUrl && token) return `${inviteUrl}#${token}`;
  return inviteUrl || '';
}

// A mood without its leading symbols (emoji, punctuation, spaces).
export function cleanMood(mood, fallback = DEFAULT_MOOD) {
  const text = typeof mood === 'string' ? mood.replace(/^[^\p{L}\p{N}]+/u, '').trim() : '';
  return text || fallback;
}

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v, fallback = '') => (typeof v === 'string' ? v : fallback);

// A home reply's contacts marked friend, with an id.
export function friendsOf(home) {
  const rows = Array.isArray(home?.contacts) ? home.contacts : [];
  return rows.filter((c) => isObject(c) && c.friend === true && typeof c.id === 'string' && c.id);
}

// Incoming friend requests of a home reply.
export function requestsOf(home) {
  const rows = Array.isArray(home?.requests) ? home.requests : [];
  return rows.filter((r) => isObject(r) && r.incoming === true && typeof r.id === 'string' && r.id);
}

// A history reply: a list of messages, or an object holding one under `messages`.
export function messagesOf(reply) {
  const list = Array.isArray(reply) ? reply : Array.isArray(reply?.messages) ? reply.messages : [];
  return list.filter(isObject);
}

export function isMine(message, myId) {
  if (typeof message.mine === 'boolean') return message.mine;
  return Boolean(myId) && message.senderId === myId;
}

// Kinds a friend sends that the pet can play again.
export const REPLAYABLE = new Set(['peek', 'mischief', 'offer', 'coffee', 'fireworks', 'sync_typing', 'wave', 'highfive', 'pomodoro',
  'counter_bonk', 'counter_poke', 'counter_feed']);

const EVENT_WORDS = {
  peek: '来探头偷瞄了一眼', mischief: '跳上键盘捣了个蛋', offer: '叼来一条小鱼干', sync_typing: '发起 60s 同频狂打',
  coffee: '递来一杯冰美式', fireworks: '放了一场暖金烟花', pomodoro: '邀你一起专注 25 分钟', wave: '招了招手', highfive: '隔空击了个掌',
  counter_slap: '一爪反拍回来', counter_caught: '当场抓了个包', counter_hug: '贴贴蹭脸回礼',
};
const POSTCARD_FIELD_MAX = 48;

function postcardBody(body) {
  let data = null;
  try { data = JSON.parse(String(body ?? '')); } catch { data = null; }
  if (!isObject(data)) return { city: '', souvenir: '' };
  const cut = (v) => [...text(v).trim()].slice(0, POSTCARD_FIELD_MAX).join('');
  return { city: cut(data.city), souvenir: cut(data.souvenir) };
}

// How one message reads in the room: {type: "text" | "event", mine, text, replay}.
export function messageLine(message, { myId = '', peerName = '工位搭子' } = {}) {
  const mine = isMine(message, myId);
  const kind = text(message.kind, 'text') || 'text';
  const who = mine ? '你' : peerName;
  if (kind === 'text' || kind === 'whisper') return { type: 'text', mine, text: text(message.body), replay: false };
  if (kind === 'travel_postcard' || kind === 'travel_reply') {
    const { city, souvenir } = postcardBody(message.body);
    const line = kind === 'travel_postcard'
      ? `${who}寄出「${city || '远方'}」联名明信片 · 手信「${souvenir || '小鱼干'}」`
      : `${who}寄出「${city || '远方'}」手信回礼 · ${souvenir || '暖心手信'}`;
    return { type: 'event', mine, text: line, replay: false };
  }
  const words = EVENT_WORDS[kind] ?? '发来一次串门互动';
  return { type: 'event', mine, text: `${who}${words}`, replay: !mine && REPLAYABLE.has(kind) };
}

// A random UUID for a sent message (the service drops a resend with the same id).
export function clientId(crypto = globalThis.crypto) {
  if (crypto?.randomUUID) return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
