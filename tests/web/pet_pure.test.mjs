// The pet page's pure modules: keyboard tables and key lookup, the resolved cat look, the name tag
// rules, the page's settings normalisation and the frame pacing tiers. node --test tests/web/pet_pure.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LAYOUTS, keyForVk, bubbleForVk, pawForKey, isEdgeTailKey, panForKey, normalizeLayout, isNonTypingVk }
  from '../../web/src/cat/layouts.js';
import { resolveLook, resolveContour, luminance } from '../../web/src/cat/look.js';
import { resolveNameTag, normalizeTagName, isChineseUi, BUILTIN_CATS } from '../../web/src/cat/catNameTag.js';
import { normalizePageSettings, catListFrom, wants3D, wantsHeadphones, normalizeVolume } from '../../web/src/pet/petSettings.js';
import { pacingTier, frameInterval, clampStep } from '../../web/src/cat/pacing.js';
import { renderSample, encodeWav, SAMPLE_NAMES } from '../../web/src/pet/sounds/synthCore.js';
import { parseWav, WAV_MAX_BYTES } from '../../web/src/pet/sound.js';
import { TrackpadModel, padPoint } from '../../web/src/cat/trackpad.js';

test('every layout has unique key ids that tile its width without overlap', () => {
  const widths = { 65: 15, 98: 19.5, 108: 22.7, macbook: 15 };
  for (const [id, layout] of Object.entries(LAYOUTS)) {
    assert.equal(layout.width, widths[id], id);
    const ids = layout.keys.map((k) => k.id);
    assert.equal(new Set(ids).size, ids.length, `${id}: duplicate key ids`);
    for (const a of layout.keys) {
      assert.ok(a.uStart >= 0 && a.uStart + a.uWidth <= layout.width + 1e-9, `${id}/${a.id} leaves the board`);
      assert.ok(a.rowY + a.rowSpan <= layout.rows + 1e-9, `${id}/${a.id} below the last row`);
      for (const b of layout.keys) {
        if (a === b) continue;
        const overlapU = Math.min(a.uStart + a.uWidth, b.uStart + b.uWidth) - Math.max(a.uStart, b.uStart);
        const overlapV = Math.min(a.rowY + a.rowSpan, b.rowY + b.rowSpan) - Math.max(a.rowY, b.rowY);
        assert.ok(overlapU <= 1e-9 || overlapV <= 1e-9, `${id}: ${a.id} overlaps ${b.id}`);
      }
    }
  }
});

test('virtual-key lookup per layout', () => {
  const cases = [
    // layout, vk, key id pressed, bubble
    ['65', 65, 'a', 'A'], ['65', 229, 'y', 'Y'], ['65', 231, 'y', 'Y'], ['65', 112, '1', 'F1'], ['65', 123, 'equal', 'F12'],
    ['65', 130, 'equal', '='], ['65', 192, 'esc', '`'], ['65', 45, 'bs', 'Ins'], ['65', 107, 'equal', '+'],
    ['65', 163, 'ralt', 'Ctrl'], ['65', 46, 'bs', 'Del'], ['65', 269, 'enter', 'Num↵'], ['65', 32, 'space', '␣'],
    ['98', 116, 'f5', 'F5'], ['98', 269, 'np_ent', 'Num↵'], ['98', 109, 'np_sub', '-'], ['98', 189, 'minus', '-'],
    ['98', 36, null, ''], ['108', 36, 'home', 'Home'], ['108', 33, 'pgup', 'PgUp'], ['108', 173, 'm_mute', 'Mute'],
    ['108', 93, 'menu', 'Menu'], ['macbook', 91, 'lcommand', '⌘'], ['macbook', 18, 'loption', '⌥'], ['macbook', 27, 'esc', 'Esc'],
    ['65', 999, null, ''],
  ];
  for (const [layout, vk, id, bubble] of cases) {
    const key = keyForVk(layout, vk);
    assert.equal(key?.id ?? null, id, `${layout} vk ${vk}`);
    if (id) assert.equal(bubbleForVk(layout, vk), bubble, `${layout} vk ${vk} bubble`);
  }
  assert.equal(normalizeLayout('60'), '65');
  assert.equal(keyForVk('whatever', 65).id, 'a');
});

test('paw choice follows the split for each layout and orientation', () => {
  const cases = [
    // layout, orientation, key, paw
    ['65', 'viewer', 'a', 'left'], ['65', 'viewer', 'l', 'right'], ['65', 'cat', 'a', 'right'], ['65', 'cat', 'l', 'left'],
    ['98', 'viewer', 'g', 'left'], ['98', 'viewer', 'np_5', 'right'], ['98', 'cat', 'np_5', 'left'], ['98', 'cat', 'q', 'right'],
    ['108', 'viewer', 'k', 'right'], ['108', 'viewer', 'f', 'left'], ['108', 'cat', 'np_5', 'left'],
    ['macbook', 'viewer', 'q', 'left'], ['macbook', 'viewer', 'p', 'right'],
  ];
  for (const [layout, ori, id, paw] of cases) {
    const key = LAYOUTS[layout].keys.find((k) => k.id === id);
    assert.equal(pawForKey(layout, key, ori), paw, `${layout}/${ori}/${id}`);
  }
  const k = (id) => LAYOUTS['65'].keys.find((x) => x.id === id);
  assert.ok(panForKey('65', k('esc'), 'viewer') < -0.3 && panForKey('65', k('esc'), 'cat') > 0.3);
  assert.ok(Math.abs(panForKey('65', k('esc'), 'viewer')) <= 0.35);
});

test('edge tail keys are right of the threshold and never the left-hand letters', () => {
  for (const layout of ['65', '98', '108']) for (const ori of ['cat', 'viewer']) {
    const keys = LAYOUTS[layout].keys;
    for (const id of ['q', 'w', 'e', 'a', 's', 'd', 'z', 'x', 'c', 'space']) {
      assert.equal(isEdgeTailKey(layout, keys.find((x) => x.id === id), ori), false, `${layout}/${ori}/${id}`);
    }
    assert.ok(keys.some((k) => isEdgeTailKey(layout, k, ori)), `${layout}/${ori} has edge keys`);
  }
  assert.equal(isEdgeTailKey('65', LAYOUTS['65'].keys.find((k) => k.id === 'bs'), 'viewer'), true);
  assert.deepEqual([9, 16, 20, 27, 44, 91, 93, 144, 145, 160, 183, 65, 32, 13].map(isNonTypingVk),
    [true, true, true, true, true, true, true, true, true, true, true, false, false, false]);
});

test('resolved look: pattern defaults, present-but-empty fields and clamped contours', () => {
  assert.equal(luminance('#000'), 0); assert.equal(luminance('nope'), 0.5);
  const dark = resolveLook({ furColor: '#141314' });
  assert.equal(dark.isDarkBase, true); assert.equal(dark.outlineColor, null); assert.equal(dark.earInnerColor, null);
  assert.equal(dark.eyeCatchlightStyle, 'none'); assert.equal(dark.squintColor, '#d4f044');
  const light = resolveLook({ furColor: '#fbf9f3' });
  assert.equal(light.outlineColor, '#524840'); assert.equal(light.noseColor, '#ee8e9e'); assert.equal(light.eyeCatchlightStyle, 'double');
  assert.equal(resolveLook({ furColor: '#fbf9f3', outlineColor: '', noseColor: '' }).outlineColor, null);
  assert.equal(resolveLook({ furColor: '#fbf9f3', noseColor: '' }).noseColor, null);
  const tabby = resolveLook({ pattern: 'tabby' });
  assert.equal(tabby.stripeColor, '#9e5318'); assert.equal(tabby.tailStripes, true); assert.equal(tabby.tailTipColor, '#9e5318');
  const calico = resolveLook({ pattern: 'calico', furColor: '#fcfaf5' });
  assert.equal(calico.tailColor, '#3a3533'); assert.equal(calico.tailCalicoBands, true);
  const bi = resolveLook({ pattern: 'bicolor', furColor: '#ffffff', furSecondaryColor: '#000000', bellyBibColor: '#fff' });
  assert.equal(bi.furSecondaryColor, '#ffffff'); assert.equal(bi.bellyBibColor, null); assert.equal(bi.maskColor, '#9a897d');
  assert.equal(bi.tailGradient, true);
  assert.equal(resolveLook({ pattern: 'tuxedo', furColor: '#1d1f24' }).pawColor, '#faf9f5');
  assert.equal(resolveLook({ pupilShape: 'star' }).eyeCatchlightStyle, 'star');
  assert.equal(resolveLook({ eyeCatchlight: true, furColor: '#111111' }).eyeCatchlightStyle, 'double');
  const c = resolveContour({ faceShape: 'fox', earScale: 9, eyeTilt: -3, mouthShape: 'grin', whiskerLength: 'x', noseScale: '1.5' });
  assert.deepEqual([c.faceShape, c.headWidth, c.earScale, c.eyeTilt, c.mouthShape, c.whiskerLength, c.noseScale],
    ['fox', 0.98, 1.55, -0.5, 'w', 1, 1.5]);
  assert.equal(resolveContour({ headWidth: Infinity }).headWidth, 1);
});

test('name tag resolution', () => {
  const base = { collarColor: 'red', builtin: true };
  const cases = [
    ['ragdoll in English', { ...base, catId: 'ragdoll', chinese: false }, { enabled: true, name: 'Latte', material: 'silver' }],
    ['ragdoll in Chinese', { ...base, catId: 'ragdoll', chinese: true }, { enabled: true, name: '朵朵' }],
    ['no id is the black cat', { ...base }, { name: 'Zuno' }],
    ['custom cat shows its name', { catId: 'my-cat', customName: '  Big   Boss ', builtin: false, collarColor: 'blue' },
      { enabled: true, name: 'Big Boss', strap: 'blue' }],
    ['built-in without default name', { ...base, catId: 'golden-chinchilla' }, { enabled: false, name: '' }],
    ['caramel is no collar', { ...base, catId: 'black', collarColor: 'caramel' }, { enabled: false, collarEnabled: false, strap: 'red' }],
    ['pelunar never', { ...base, catId: 'pelunar' }, { enabled: false, collarEnabled: false, name: '' }],
    ['override hides', { ...base, catId: 'black', overrides: { black: { hidden: true, name: 'Zed' } } }, { enabled: false, name: 'Zed' }],
    ['override material, unknown is silver', { ...base, catId: 'black', overrides: { black: { name: 'Zed', material: 'wood' } } },
      { enabled: true, material: 'silver' }],
    ['caller override wins', { ...base, catId: 'black', overrideName: 'Nova', overrideMaterial: 'gold' }, { name: 'Nova', material: 'gold' }],
  ];
  for (const [name, args, want] of cases) {
    const got = resolveNameTag(args);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${name}: ${k}`);
    assert.equal(got.withBell, true); assert.equal(got.size, 'standard');
  }
  assert.equal(normalizeTagName('一二三四五六七八九十十一'), '一二三四五六七八');
  assert.equal(normalizeTagName('😺😺😺😺😺😺😺😺😺'), '😺'.repeat(8));
  assert.equal(isChineseUi('zh-TW'), true); assert.equal(isChineseUi('en-US'), false);
  assert.equal(isChineseUi('auto', { documentElement: { lang: 'zh-CN' } }), true);
  assert.equal(isChineseUi('', { documentElement: { lang: '' } }, { languages: ['ja-JP'] }), false);
  assert.equal(BUILTIN_CATS.length, 10);
});

test('page settings: normalisation, cat list and renderer rules', () => {
  const s = normalizePageSettings({ keyboardOrientation: 'x', tailKeyMode: 'weird', tailKeyIds: 'enter', collarColor: 'caramel',
    eyeGazeMode: 'window', fpsCap: 45, headphoneMode: 'on', tabletMode: 'pen', gamepadMode: 'off', soundVolume: 55 });
  assert.deepEqual([s.keyboardOrientation, s.tailKeyMode, s.tailKeyIds, s.collarColor, s.eyeGazeMode, s.fpsCap, s.headphoneMode,
    s.tabletMode, s.gamepadMode, s.soundVolume], ['cat', 'smart', ['enter', 'space', 'bs', 'esc'], 'none', 'window', 0, 'on', 'auto', 'off', 0.55]);
  assert.deepEqual([normalizeVolume(0.3), normalizeVolume(100), normalizeVolume(5), normalizeVolume('x', 0.7)], [0.3, 1, 1, 0.7]);
  assert.equal(normalizePageSettings(null).scale, 0.44);
  const listed = catListFrom([{ id: 'doge', builtin: true }, { id: 'doge', builtin: false }, { id: 'black', builtin: true }]);
  assert.deepEqual(listed.map((c) => `${c.id}:${c.builtin}`), ['doge:false', 'black:true']);
  assert.equal(catListFrom([]).length, BUILTIN_CATS.length);
  const w = (o) => wants3D({ catId: 'black', renderMode: '2d', ...o });
  assert.deepEqual([w({}), w({ renderMode: '3d' }), w({ catId: 'rarov' }), w({ catId: 'pelunar', renderMode: '3d' }),
    w({ renderMode: '3d', failed3D: true }), w({ importedSkin: { hasSprite2D: true }, renderMode: '3d' }),
    w({ importedSkin: { characterKind: 'glb_3d' } })], [false, true, true, false, false, false, true]);
  assert.equal(wantsHeadphones({ catId: 'black', headphoneMode: 'auto', gameActive: true }), true);
  assert.equal(wantsHeadphones({ catId: 'pelunar', headphoneMode: 'on' }), false);
  assert.equal(wantsHeadphones({ catId: 'black', headphoneMode: 'off', activeAccessories: { ears: 'acc-headset-01' } }), true);
  // The shape the native side sends: the headset flag of the active accessories.
  assert.equal(wantsHeadphones({ catId: 'black', headphoneMode: 'off', activeAccessories: { headTop: null, face: null, neck: null, headset: true } }), true);
  assert.equal(wantsHeadphones({ catId: 'black', headphoneMode: 'off', activeAccessories: { headTop: null, face: null, neck: null, headset: false } }), false);
  assert.equal(wantsHeadphones({ catId: 'rarov', headphoneMode: 'off', activeAccessories: { headset: true } }), false);
});

test('pacing tiers and their intervals', () => {
  const base = { now: 100000, lastActionWake: 0, lastAmbientWake: 0, moving: false, ambientBusy: false, sleep: 0,
    sleepTierSince: null, fpsCap: 0, gameActive: false, frameMs: 1000 / 60 };
  const cases = [
    ['recent action', { lastActionWake: 98000 }, 'action', 1000 / 60],
    ['action with cap 30', { moving: true, fpsCap: 30 }, 'action', 1000 / 30],
    ['action while a game runs', { moving: true, gameActive: true }, 'action', 1000 / 30],
    ['game with cap 60', { moving: true, gameActive: true, fpsCap: 60 }, 'action', 1000 / 60],
    ['action window over', { lastActionWake: 97700 }, 'idle', 45],
    ['recent gaze', { lastAmbientWake: 98300 }, 'ambient', 30],
    ['asleep', { sleep: 0.97, sleepTierSince: 100000 }, 'sleep', 100],
    ['asleep 30 s', { sleep: 0.97, sleepTierSince: 70000 }, 'sleep', 250],
    ['asleep 300 s', { sleep: 0.99, now: 400000, sleepTierSince: 100000 }, 'sleep', 500],
    ['dozing is not sleep', { sleep: 0.9 }, 'idle', 45],
  ];
  for (const [name, over, tier, interval] of cases) {
    const st = { ...base, ...over };
    assert.equal(pacingTier(st), tier, name);
    assert.ok(Math.abs(frameInterval(tier, st) - interval) < 1e-9, name);
  }
  assert.deepEqual([clampStep(0.2, 'action'), clampStep(400, 'idle'), clampStep(400, 'sleep'), clampStep(2000, 'sleep')], [1, 50, 400, 550]);
});

test('synthesised samples are short clicks, not tones, and encode as PCM WAV', () => {
  for (const name of SAMPLE_NAMES) {
    const s = renderSample(name);
    const peak = s.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    assert.ok(peak > 0.3 && peak <= 1, `${name} peak ${peak}`);
    if (name === 'purr') { assert.ok(s.length / 44100 > 2); continue; }
    assert.ok(s.length / 44100 <= 0.12, `${name} is short`);
    // A click decays: the last fifth holds far less energy than the first fifth.
    const fifth = Math.floor(s.length / 5);
    const energy = (a, b) => s.slice(a, b).reduce((e, v) => e + v * v, 0);
    assert.ok(energy(s.length - fifth, s.length) < energy(0, fifth) * 0.05, `${name} decays`);
  }
  assert.deepEqual(renderSample('k3'), renderSample('k3'));
  const wav = encodeWav(new Float32Array([0, 1, -1]));
  assert.equal(Buffer.from(wav.slice(0, 4)).toString(), 'RIFF');
  assert.equal(wav.length, 50);
  assert.equal(new DataView(wav.buffer).getInt16(46, true), 32767);
});

// The page reads its own sample files itself; a header it misreads would send it past the bytes
// it holds or hand the audio engine garbage, so anything but our plain PCM is refused (the caller
// renders the sample instead).
test('sample files: every sample the build writes reads back as itself; any other header is refused', () => {
  for (const name of SAMPLE_NAMES) {
    const samples = renderSample(name);
    const got = parseWav(encodeWav(samples));
    assert.ok(got, name);
    assert.equal(got.rate, 44100);
    assert.equal(got.data.length, samples.length);
    let worst = 0;
    for (let i = 0; i < samples.length; i += 1) worst = Math.max(worst, Math.abs(got.data[i] - Math.max(-1, Math.min(1, samples[i]))));
    assert.ok(worst < 1 / 16384, `${name}: off by ${worst}`);
  }
  const base = () => encodeWav(new Float32Array([0.5, -0.5, 0.25, 0]));
  const edit = (fn) => { const b = base(); fn(new DataView(b.buffer), b); return b; };
  const put = (b, at, text) => { for (let i = 0; i < text.length; i += 1) b[at + i] = text.charCodeAt(i); };
  // A stereo file of two frames, and one with an odd-sized chunk (padded) before "data".
  const stereo = edit((v) => { v.setUint16(22, 2, true); v.setUint16(32, 4, true); v.setUint32(28, 44100 * 4, true); });
  const padded = (() => {
    const b = base(); const out = new Uint8Array(b.length + 10); out.set(b.subarray(0, 36)); put(out, 36, 'LIST');
    new DataView(out.buffer).setUint32(40, 1, true); out.set(b.subarray(36), 46);
    new DataView(out.buffer).setUint32(4, out.length - 8, true); return out;
  })();
  const good = [
    ['mono', base(), 44100, [0.5, -0.5, 0.25, 0]],
    ['stereo is mixed to one channel', stereo, 44100, [0, 0.125]],
    ['an odd chunk before the data is skipped with its pad byte', padded, 44100, [0.5, -0.5, 0.25, 0]],
    ['48 kHz', edit((v) => v.setUint32(24, 48000, true)), 48000, [0.5, -0.5, 0.25, 0]],
  ];
  for (const [what, bytes, rate, want] of good) {
    const got = parseWav(bytes.buffer);
    assert.ok(got, what);
    assert.equal(got.rate, rate, what);
    assert.deepEqual([...got.data].map((x) => Math.round(x * 1000) / 1000), want, what);
  }
  const huge = new Uint8Array(WAV_MAX_BYTES + 1); huge.set(base());
  const bad = [
    ['wrong magic', edit((v, b) => put(b, 0, 'RIFX'))],
    ['not WAVE', edit((v, b) => put(b, 8, 'AVI '))],
    ['truncated data', base().slice(0, 48)],
    ['truncated header', base().slice(0, 30)],
    ['RIFF size past the file', edit((v) => v.setUint32(4, 0xffffffff, true))],
    ['data size past the file', edit((v) => v.setUint32(40, 0x7ffffff0, true))],
    ['fmt size past the file', edit((v) => v.setUint32(16, 0xfffffff0, true))],
    ['compressed format (IEEE float)', edit((v) => v.setUint16(20, 3, true))],
    ['compressed format (ADPCM)', edit((v) => v.setUint16(20, 2, true))],
    ['8-bit samples', edit((v) => v.setUint16(34, 8, true))],
    ['no channels', edit((v) => v.setUint16(22, 0, true))],
    ['six channels', edit((v) => { v.setUint16(22, 6, true); v.setUint16(32, 12, true); })],
    ['block size not the frame size', edit((v) => v.setUint16(32, 3, true))],
    ['zero sample rate', edit((v) => v.setUint32(24, 0, true))],
    ['a sample rate no device has', edit((v) => v.setUint32(24, 0xffffffff, true))],
    ['data before fmt', edit((v, b) => { put(b, 12, 'data'); })],
    ['no data chunk', edit((v, b) => put(b, 36, 'junk'))],
    ['empty data', edit((v) => { v.setUint32(40, 0, true); })],
    ['larger than any sample', huge],
    ['not bytes', 'RIFF'], ['nothing', null],
  ];
  for (const [what, bytes] of bad) assert.equal(parseWav(bytes?.buffer ?? bytes), null, what);
});

// The trackpad: where the pointer stands from what was heard last, and for how long each source
// holds; the contacts shown; the click rings and the wheel's nudge.
test('trackpad pointer: contacts, then the native point for 450 ms, then the window pointer for 4 s; rings for 800 ms; the wheel nudge', () => {
  const round = (p) => (p ? { x: Number(p.x.toFixed(4)), y: Number(p.y.toFixed(4)) } : null);
  // Each row: what happens (a list of [at ms, action, ...args]), then [at ms, the pointer wanted].
  const rows = [
    ['two fingers steer from their middle', [[0, 'setContacts', [{ x: 0.2, y: 0.4 }, [0.6, 0.8]]]], [100, { x: 0.4, y: 0.6 }]],
    ['lifted: the last point holds', [[0, 'setContacts', [[0.3, 0.3]]], [200, 'setContacts', []]], [640, { x: 0.3, y: 0.3 }]],
    ['lifted: 450 ms after the lift it lets go', [[0, 'setContacts', [[0.3, 0.3]]], [200, 'setContacts', []]], [650, null]],
    ['a lift never reported: 450 ms after the last report it lets go', [[0, 'setContacts', [[0.3, 0.3]]]], [450, null]],
    ['the global pointer is a native point too', [[0, 'setNativePoint', 0.9, 0.1]], [449, { x: 0.9, y: 0.1 }]],
    ['then the window pointer, kept inside 0.06..0.94', [[0, 'setWindowPointer', 1.2, -3], [100, 'setNativePoint', 0.5, 0.5]], [600, { x: 0.94, y: 0.06 }]],
    ['the window pointer holds for 4 s', [[0, 'setWindowPointer', 0.5, 0.5]], [4000, null]],
    ['junk points are dropped', [[0, 'setContacts', [null, { x: 'a', y: 1 }, [NaN, 0], [0.5, 2]]]], [10, { x: 0.5, y: 1 }]],
    ['scrolling up nudges the pointer up, decaying over 260 ms', [[0, 'setNativePoint', 0.5, 0.5], [0, 'wheel', 120]], [0, { x: 0.5, y: 0.38 }]],
    ['the nudge decays', [[0, 'setNativePoint', 0.5, 0.5], [0, 'wheel', -120]], [260, { x: 0.5, y: 0.5 + 0.12 * Math.exp(-1) }]],
    ['the nudge stops at 0.36', [[0, 'setNativePoint', 0.5, 0.5], ...Array.from({ length: 6 }, () => [0, 'wheel', 1])], [0, { x: 0.5, y: 0.14 }]],
    ['the nudge is gone after 1.4 s, and alone it nudges the middle', [[0, 'wheel', -1]], [1399, { x: 0.5, y: 0.5 + 0.12 * Math.exp(-1399 / 260) }]],
    ['after 1.4 s nothing places it', [[0, 'wheel', -1]], [1400, null]],
  ];
  for (const [name, steps, [at, want]] of rows) {
    const m = new TrackpadModel();
    for (const [t, op, ...args] of steps) m[op](...args, t);
    assert.deepEqual(round(m.pointer(at)), round(want), name);
  }
  // Contacts: at most 16 shown; a contact whose lift never comes is over after 450 ms.
  const m = new TrackpadModel();
  m.setContacts(Array.from({ length: 20 }, (_, i) => [i / 20, 0.5]), 0);
  assert.equal(m.shownContacts(449).length, 16);
  assert.deepEqual([m.touching(449), m.touching(450), m.shownContacts(450).length], [true, false, 0]);
  // A click marks a ring where the pointer is, widening as it fades, gone after 800 ms.
  m.setContacts([[0.25, 0.75]], 1000); m.click(1000);
  assert.deepEqual(m.marks(1000), [{ x: 0.25, y: 0.75, scale: 0.8, alpha: 1 }]);
  const mid = m.marks(1400)[0];
  assert.ok(Math.abs(mid.scale - 1.2) < 1e-9 && Math.abs(mid.alpha - 0.5) < 1e-9, JSON.stringify(mid));
  assert.deepEqual(m.marks(1800), []);
  // Without a pointer the ring is in the pad's middle.
  const bare = new TrackpadModel(); bare.click(0);
  assert.deepEqual(bare.marks(0).map((r) => [r.x, r.y]), [[0.5, 0.5]]);
  assert.deepEqual([padPoint([0.5, 0.5]), padPoint({ x: 2, y: -1 }), padPoint('x')], [{ x: 0.5, y: 0.5 }, { x: 1, y: 0 }, null]);
});
