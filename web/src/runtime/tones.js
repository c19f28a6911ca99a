// The panel's short chimes (unlock, boop, bell): sine notes 65 ms apart, each rising in 15 ms and
// fading by 280 ms. Shared by the companion panel and the cat studio; silent while sound is muted.
// The page's own audio context runs only while a chime sounds.

const NOTES = {
  unlock: [523.25, 659.25, 783.99, 1046.5],
  boop: [415, 622],
};
const OTHER = [587.33, 880];
export const NOTE_GAP_S = 0.065;
const PEAK = 0.075;

export const toneNotes = (name) => NOTES[name] ?? OTHER;

let muted = false;
let shared = null;
let idleTimer = null;
// The page's own context is suspended this long after its last note has ended: a running audio
// context keeps the engine's audio thread busy (about 4 % of a core in WebKitGTK) while silent.
export const IDLE_SUSPEND_MS = 1000;

// muted: the settings' sound switch is off or sound is muted.
export function setTonesMuted(on) {
  muted = Boolean(on);
}
export const tonesMuteFor = (settings) => !settings || settings.soundEnabled === false || settings.soundMuted === true;

function pageContext() {
  if (shared) return shared;
  const Ctor = typeof window !== 'undefined' ? window.AudioContext || window.webkitAudioContext : null;
  if (!Ctor) return null;
  try {
    shared = new Ctor();
  } catch {
    shared = null;
  }
  return shared;
}

// Plays `name` (now, or at `at` seconds on the given context). Answers the number of notes
// scheduled; a tone never breaks the page.
export function playTone(name, { context = null, at = null } = {}) {
  if (muted) return 0;
  const ctx = context ?? pageContext();
  if (!ctx) return 0;
  try {
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') void ctx.resume().catch(() => {});
    const start = at ?? ctx.currentTime;
    const notes = toneNotes(name);
    notes.forEach((freq, i) => {
      const t = start + i * NOTE_GAP_S;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(freq, t);
      gain.gain.setValueAtTime(0.001, t);
      gain.gain.linearRampToValueAtTime(PEAK, t + 0.015);
      gain.gain.exponentialRampToValueAtTime(0.0008, t + 0.28);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(t);
      osc.stop(t + 0.3);
    });
    if (ctx === shared) {
      clearTimeout(idleTimer);
      const endsInMs = Math.max(0, (start - ctx.currentTime + (notes.length - 1) * NOTE_GAP_S + 0.3) * 1000);
      idleTimer = setTimeout(() => {
        idleTimer = null;
        if (shared?.state === 'running' && typeof shared.suspend === 'function') void shared.suspend().catch(() => {});
      }, endsInMs + IDLE_SUSPEND_MS);
    }
    return notes.length;
  } catch {
    return 0;
  }
}
