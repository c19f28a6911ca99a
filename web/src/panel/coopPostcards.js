// The travel postcards a user and their friends send each other through the friends service: a
// postcard from a trip met with a friend ("travel_postcard") and the gift sent back for one
// ("travel_reply"). Both travel as room messages whose body is the postcard as JSON text; what
// comes back is outside input, so every field is checked and cut before a tool sees it.
import { COACH, clientId as newClientId, isObject, messagesOf } from './friendsModel.js';

export const POSTCARD_KINDS = Object.freeze(['travel_postcard', 'travel_reply']);
export const CLOUD_LIMIT = 30;
export const HISTORY_FRIENDS_MAX = 12;
export const FIELD_MAX = 48;

const cut = (v, max = FIELD_MAX) => [...(typeof v === 'string' ? v : '')].slice(0, max).join('').trim();
const idText = (v) => (typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? String(v) : '');
const timeOf = (v) => {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : 0;
};

// A postcard body: an object with a text `city`, its text fields cut, its version kept; else null.
export function postcardPayload(body) {
  let data = body;
  if (typeof body === 'string') {
    try { data = JSON.parse(body); } catch { return null; }
  }
  if (!isObject(data) || typeof data.city !== 'string' || !data.city.trim()) return null;
  const out = { v: Number(data.v) === 1 ? 1 : 0 };
  for (const k of ['cardId', 'destId', 'city', 'title', 'souvenir', 'snack', 'gear', 'diary', 'fromName', 'fromBreed', 'toName', 'toBreed', 'replyTo']) {
    const text = cut(data[k], k === 'diary' ? 160 : FIELD_MAX);
    if (text) out[k] = text;
  }
  return out;
}

// One person of a postcard, {id, name, breed}: what the page knows of them (the user, or the
// friend with the user's alias) first, then the message's own record, then the postcard's names.
function person(known, given, name, breed) {
  const v = isObject(given) ? given : {};
  return { id: known.id || idText(v.id), name: known.name || cut(v.name) || name || '', breed: known.breed || cut(v.breed) || breed || '' };
}

// A message (from "travel_postcards" or a room's history) as the tools see a postcard, or null.
// `me` is {id, name, breed}; `peer` the friend of the room the message came from, when known.
export function cloudPostcard(message, { me = {}, peer = null } = {}) {
  if (!isObject(message) || !POSTCARD_KINDS.includes(message.kind)) return null;
  const payload = postcardPayload(message.body ?? message.payload);
  const id = idText(message.id);
  if (!payload || !id) return null;
  const senderId = idText(message.senderId ?? message.from?.id);
  const mine = typeof message.mine === 'boolean' ? message.mine : Boolean(me.id) && senderId === me.id;
  const self = { id: idText(me.id), name: cut(me.name), breed: cut(me.breed) };
  const friend = { id: idText(peer?.id), name: cut(peer?.name), breed: cut(peer?.breed) };
  const from = mine ? person(self, message.from, payload.fromName, payload.fromBreed)
    : person({ ...friend, id: senderId || friend.id }, message.from, payload.fromName, payload.fromBreed);
  const to = mine ? person({ ...friend, id: idText(message.recipientId) || friend.id }, message.to, payload.toName, payload.toBreed)
    : person(self, message.to, payload.toName, payload.toBreed);
  return { id, kind: message.kind, mine, createdAt: timeOf(message.createdAt ?? message.created_at), from, to, payload };
}

const listOf = (reply) => (Array.isArray(reply) ? reply : Array.isArray(reply?.postcards) ? reply.postcards : messagesOf(reply));

// Newest first, each id once, at most `limit`.
export function sortedCloud(list, limit = CLOUD_LIMIT) {
  const seen = new Set();
  return list.filter((p) => p && !seen.has(p.id) && seen.add(p.id)).sort((a, b) => b.createdAt - a.createdAt).slice(0, limit);
}

// The toolbox's two postcard calls on the friends commands. `me()` is the user's {id, name,
// breed}; `friends()` the friends as {id, name, breed}.
export function createCoopPostcards({ invoke, me = () => ({}), friends = () => [], clientId = newClientId }) {
  // Answers the service's reply, or null for the guide cat, an empty id or a failure.
  async function send(peerId, kind, payload) {
    const id = idText(peerId);
    if (!id || id === COACH.id || !POSTCARD_KINDS.includes(kind)) return null;
    const peer = friends().find((f) => f.id === id) ?? { id, name: '', breed: '' };
    try {
      const reply = await invoke('social_rpc', { operation: 'send', payload: {
        petId: id, peerName: peer.name, peerBreed: peer.breed, kind, body: JSON.stringify(payload ?? {}), clientId: clientId(),
      } });
      return reply ?? { ok: true };
    } catch {
      return null;
    }
  }

  // The friends' postcards and replies with the user's own, newest first. When the service has
  // no postcard list, the rooms of the first friends are read instead.
  async function fetch() {
    const self = me();
    try {
      const reply = await invoke('social_rpc', { operation: 'travel_postcards', payload: { limit: CLOUD_LIMIT } });
      return sortedCloud(listOf(reply).map((m) => cloudPostcard(m, { me: self, peer: friendOf(m) })).filter(Boolean));
    } catch {
      const rooms = await Promise.all(friends().slice(0, HISTORY_FRIENDS_MAX).map((f) => invoke('social_rpc', { operation: 'history', payload: { petId: f.id } })
        .then((r) => messagesOf(r).map((m) => cloudPostcard(m, { me: self, peer: f })).filter(Boolean), () => [])));
      return sortedCloud(rooms.flat());
    }
  }

  // The friend a listed postcard came from or went to, when it is one of the user's friends.
  function friendOf(m) {
    const ids = [m?.senderId, m?.recipientId, m?.petId, m?.from?.id, m?.to?.id].map(idText).filter(Boolean);
    return friends().find((f) => ids.includes(f.id) && f.id !== me().id) ?? null;
  }

  return { send, fetch };
}
