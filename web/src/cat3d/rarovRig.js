// The rarov character's rules without a scene: what its model must carry, where its assets live,
// the desk calibration numbers and the laugh's timing. Shared by the model's generator, the
// character and the tests; three.js objects only where a function is handed one.

export const RAROV_DIR = 'media/rarov/';
export const RAROV_FILES = Object.freeze({
  model: 'rarov.glb',
  irisPatch: 'eye-iris.png', irisBed: 'eye-layers.png', eyeDepth: 'eye-depth.png', domeNormals: 'eye-normals.png',
  wristPaint: 'wrist-paint.png', irisLeft: 'iris-left.json', irisRight: 'iris-right.json',
});
export const RAROV_LAUGH_FILE = 'media/sfx/rarov-laugh.wav';

// The skeleton's bones by role (glTF node names). Arms are named by the character's own side; the
// viewer's sides are found by where the chains sit (the figure faces +z, the viewer's left is -x).
export const RAROV_BONES = Object.freeze({
  hips: 'Hips', spine: 'Spine', chest: 'Chest', neck: 'Neck', head: 'Head', jaw: 'Jaw',
  legs: Object.freeze([['UpperLeg_L', 'LowerLeg_L', 'Foot_L'], ['UpperLeg_R', 'LowerLeg_R', 'Foot_R']]),
  arms: Object.freeze([['Shoulder_L', 'UpperArm_L', 'LowerArm_L', 'Hand_L'], ['Shoulder_R', 'UpperArm_R', 'LowerArm_R', 'Hand_R']]),
});
export const RAROV_CONTACTS = Object.freeze({ finger: 'FingerContact', palm: 'PalmContact' });
export const RAROV_MORPHS = Object.freeze(['RarovPalmStanceArms', 'RarovPalmGatherArms', 'RightArmKeyboardReach', 'LeftArmKeyboardReach']);
export const RAROV_MOUTH = 'RarovMouth';

export const RAROV_PLACEMENT = Object.freeze({ scale: 1.38, position: Object.freeze([0, -0.6, -0.06]), deskScale: 0.54, deskLift: 0.56 });
export const RAROV_FISHING_PLACEMENT = Object.freeze({ scale: 1.04, position: Object.freeze([0, -0.02, 0.07]) });
// The rod in its hands while fishing (world points): base in front of its belly, tip out over the
// pond, within reach of both hands; a landed catch is held up in front of its chest.
export const RAROV_FISHING_ROD = Object.freeze({ base: Object.freeze([-0.02, 0.84, 0.46]), tip: Object.freeze([0.8, 1.45, 0.92]),
  hold: Object.freeze([0, 1.02, 0.52]) });
export const RAROV_LIGHTS = Object.freeze({
  hemisphere: { sky: 0xffffff, ground: 0x707b96, intensity: 1.48 },
  key: { color: 0xfffcf4, intensity: 1.68, position: [-2.2, 4.4, 4.2] },
  fill: { color: 0xe4f0ff, intensity: 0.76, position: [3.2, 2, 2.6] },
  back: { color: 0xe6f870, intensity: 0.34, position: [0, 2.8, -3.5] },
});
export const RAROV_DISPOSE_AFTER_MS = 25000;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export function smoothstep(a, b, x) {
  if (a === b) return x < a ? 0 : 1;
  const t = clamp((x - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}

// ----- the model's rig -----

// Finds the rig in a loaded scene, or throws the reason it cannot be used. Returns the bones by
// role and the two arm chains by the viewer's side, each with its finger and palm contact nodes.
export function resolveRarovRig(root) {
  const byName = new Map();
  root.traverse((o) => { if (o.name && !byName.has(o.name)) byName.set(o.name, o); });
  const need = (name) => {
    const o = byName.get(name);
    if (!o) throw new Error(`Rarov GLB lacks the bone ${name}`);
    return o;
  };
  const bones = { hips: need(RAROV_BONES.hips), spine: need(RAROV_BONES.spine), chest: need(RAROV_BONES.chest),
    neck: need(RAROV_BONES.neck), head: need(RAROV_BONES.head), jaw: byName.get(RAROV_BONES.jaw) ?? null };
  bones.legs = RAROV_BONES.legs.map((names) => names.map(need));
  root.updateMatrixWorld(true);
  const chains = [];
  for (const names of RAROV_BONES.arms) {
    const parts = names.map((n) => byName.get(n));
    if (parts.some((p) => !p)) continue;
    const hand = parts[3];
    const finger = hand.getObjectByName(`${RAROV_CONTACTS.finger}${names[0].slice(-2)}`);
    const palm = hand.getObjectByName(`${RAROV_CONTACTS.palm}${names[0].slice(-2)}`);
    if (!finger || !palm) continue;
    const e = parts[1].matrixWorld.elements;
    chains.push({ shoulder: parts[0], upper: parts[1], lower: parts[2], hand, finger, palm, x: e[12] });
  }
  const left = chains.find((c) => c.x < -1e-3);
  const right = chains.find((c) => c.x > 1e-3);
  if (!left || !right) throw new Error('Missing viewer arm chains in Rarov GLB');
  let morphMesh = null;
  root.traverse((o) => { if (!morphMesh && o.morphTargetDictionary && RAROV_MORPHS.every((m) => m in o.morphTargetDictionary)) morphMesh = o; });
  if (!morphMesh) throw new Error('Rarov GLB lacks its palm stance and reach morph targets');
  return { bones, arms: { left, right }, morphMesh, mouth: byName.get(RAROV_MOUTH) ?? null };
}

// ----- desk calibration -----

// The home key: virtual-key 65, else 70, else the key "a".
export function homeKeyId(keys) {
  const byVk = (vk) => keys.find((k) => (k.vkCodes ?? []).includes(vk));
  return (byVk(65) ?? byVk(70) ?? keys.find((k) => k.id === 'a'))?.id ?? null;
}

// Board and mouse offsets and the desk height, from points in the character group's space:
// keys {f, j, c} (key tops, with the desk at its base place), the typing hand's finger rest, the
// mouse hand's palm rest, the mouse top, the board's left edge x, and the key "c" height over the
// desk. The model's origin lies at x = origin.
export function calibrateDesk({ scale = RAROV_PLACEMENT.scale, origin = 0, keys, fingerRest, palmRest, mouseTop, boardLeft, keyCHeight }) {
  const mid = (keys.f[0] + keys.j[0]) / 2;
  const board = [origin + 0.024 * scale - mid, 0, (fingerRest[2] + 0.207 * scale) - keys.c[2]];
  const mouse = [palmRest[0] - mouseTop[0], 0, palmRest[2] + (0.053 * scale - 0.065) - mouseTop[2]];
  const left = boardLeft + board[0];
  const gap = (mouseTop[0] + mouse[0]) - (left - 0.1);
  if (gap > 0) mouse[0] -= gap;
  return { board, mouse, deskHeight: fingerRest[1] - keyCHeight };
}

// Extra left shift of the mouse on mechanical layouts other than "108".
export function mouseLimitShift(layout, mouseX, mechanical) {
  if (!mechanical || layout === '108') return 0;
  const limit = layout === '98' ? -1.33 : -1.16;
  return mouseX > limit ? 0 : 1.8 * (mouseX - limit);
}

// ----- typing -----

export function leanToward(lean, keyX) {
  return clamp(0.52 * lean + clamp(0.2 * keyX, -0.28, 0.28), -0.3, 0.3);
}
// The finger's lift over the key, t seconds after the tap started.
export function tapLift(t) { return 0.068 * Math.sin(Math.PI * smoothstep(0, 0.135, t + 0.01)); }
// The forward lean a far key adds (depth in model space), +0.1 for "6" on the large layouts.
export function farKeyLean(depth, keyId, layout) {
  const base = 0.54 * smoothstep(0.47, 0.87, depth);
  return base + (keyId === '6' && (layout === '98' || layout === '108') ? 0.1 : 0);
}

// ----- laugh -----

export const LAUGH_SECONDS = 1.8;
export const LAUGH_STEP = 0.04;
export const LAUGH_CURVE = Object.freeze([0.13, 0.25, 0.3, 0.31, 0.22, 0.22, 0.28, 0.26, 0.2, 0.25, 0.25, 0.34, 0.2, 0.25,
  0.26, 0.35, 0.26, 0.26, 0.28, 0.28, 0.31, 0.28, 0.28, 0.3, 0.26, 0.3, 0.31, 0.22, 0.2, 0.27, 0.31, 0.24, 0.24, 0.23, 0.25,
  0.27, 0.18, 0.2, 0.2, 0.17, 0.17, 0.11, 0.07, 0.05, 0.02]);
export const LAUGH_SFX_SHARE = 0.56;

// The loudness at playback position t (seconds), interpolated; 0 past the end.
export function laughLoudness(t) {
  if (!(t >= 0)) return 0;
  const f = t / LAUGH_STEP; const i = Math.floor(f);
  if (i >= LAUGH_CURVE.length - 1) return i === LAUGH_CURVE.length - 1 && f === i ? LAUGH_CURVE[i] : 0;
  return LAUGH_CURVE[i] + (LAUGH_CURVE[i + 1] - LAUGH_CURVE[i]) * (f - i);
}
export const jawFromLoudness = (v) => clamp((v - 0.075) / 0.26, 0, 1);
// The jaw follows its target faster opening than closing.
export function followJaw(jaw, target, dt) {
  const k = target > jaw ? 40 : 24;
  return jaw + (target - jaw) * (1 - Math.exp(-k * dt));
}
export function laughSmile(t) {
  return smoothstep(0, 0.145, t) * (1 - smoothstep(0.73, 0.89, t)) + smoothstep(1.02, 1.17, t) * (1 - smoothstep(1.56, 1.8, t));
}
// The hands' travel to the belly and back (0..1) at t seconds into the laugh.
export function laughHandTravel(t, stance = false) {
  const back = stance ? 0.18 : 0.42;
  if (t < 0) return 0;
  if (t < 0.46) return smoothstep(0, 0.46, t);
  if (t < LAUGH_SECONDS - back) return 1;
  return 1 - smoothstep(LAUGH_SECONDS - back, LAUGH_SECONDS, t);
}

// ----- palm stance -----

export const STANCE_SECONDS = 4.74;
export function stanceWeight(t) { return smoothstep(0.13, 0.82, t) * (1 - smoothstep(3.9, 4.72, t)); }
export function gatherWeight(t) { return 0.42 * smoothstep(0.1, 0.5, t) * (1 - smoothstep(0.5, 1.4, t)) + 0.18 * stanceWeight(t); }

export function breathRate(sleep, typing, laugh) { return 1.9 + (1 - 1.9) * clamp(sleep, 0, 1) + 0.75 * typing + 3 * laugh; }

// Accessory mounts from the head's measurements: its width and the distance between the eyes.
export function accessoryScales(headWidth, eyeDistance) {
  return { headTop: clamp(headWidth / 0.42, 0.48, 0.72), face: clamp(eyeDistance / 0.228 * 1.06, 0.52, 0.74) };
}

// ----- fishing -----

// How fast each body angle (pitch, yaw, roll) follows its fishing target.
export const FISHING_FOLLOW = Object.freeze([12, 10, 12]);
export const FISHING_LAUGH_SHARE = 0.52;
export const FISHING_CELEBRATE_RATE = 6.8;
export function fishingBreathRate(phase) { return phase === 'reeling' || phase === 'auto' ? 3.8 : phase === 'caught' ? 4.4 : 1.75; }
// The next blink while fishing: every 3.4..6.8 s (random share r in 0..1), for 0.16 s.
export const fishingBlinkGap = (r) => 3.4 + 3.4 * clamp(r, 0, 1);
export const FISHING_BLINK_SECONDS = 0.16;

// The body's target angles [pitch, yaw, roll], the jaw, the smile and how far the eyes close, for
// the line's phase. t: seconds into the phase; breath and sway: the idle swings; struggle: the
// fish's tug; spin: the crank's wobble; celebrate: the celebration's phase (radians).
export function fishingPose({ phase, power = 0, t = 0, onFish = false, privacy = false, breath = 0, sway = 0, struggle = 0, spin = 0, celebrate = 0 }) {
  const pose = (body, jaw = 0, smile = 0, close = 0) => ({ body, jaw, smile, close });
  if (privacy) return pose([0.14, 0, 0]);
  switch (phase) {
    case 'charging': return pose([-0.18 - 0.28 * power, -0.14 * power, -0.08 * power]);
    case 'casting': { const k = Math.sin(Math.PI * Math.min(1, 2.4 * Math.max(0, t))); return pose([0.32 * k, 0.16 * k, 0.07 * k]); }
    case 'waiting': return pose([0.06 + breath, 0.05 + sway, sway]);
    case 'bite': return pose([-0.08 + struggle, 0.1, struggle], 0.32);
    case 'reeling': case 'auto':
      return pose([(onFish ? -0.24 : 0.16) + struggle, -0.08 + spin, (onFish ? -0.11 : 0.11) + struggle], onFish ? 0.18 : 0.05);
    case 'caught': {
      const s = Math.sin(celebrate);
      return pose([-0.12 + 0.08 * s, 0.1 * Math.sin(celebrate / 2), 0.12 * s], 0.56 + 0.3 * (0.5 + 0.5 * s), 1);
    }
    case 'escaped': return pose([0.2, 0.04, -0.06], 0, 0, 0.48);
    default: return pose([0, 0, 0]);
  }
}
