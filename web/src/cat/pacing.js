// Frame pacing of the 2D engine: which tier the loop is in and how long it waits between frames.
// Pure, so the tiers can be checked against a clock of the test's choosing.

export const ACTION_WINDOW_MS = 2200;
export const AMBIENT_WINDOW_MS = 1800;
export const HIBERNATE_AFTER_MS = 600000;
// Longest wait of a sleeping loop whose picture cannot change before an event wakes it: a change
// made without waking the loop still shows within this.
export const QUIET_WAIT_MAX_MS = 10000;

// s: { now, lastActionWake, lastAmbientWake, moving, ambientBusy, sleep, sleepTierSince, fpsCap,
//      gameActive, frameMs }
export function pacingTier(s) {
  if (s.now - s.lastActionWake < ACTION_WINDOW_MS || s.moving) return 'action';
  if (s.now - s.lastAmbientWake < AMBIENT_WINDOW_MS || s.ambientBusy) return 'ambient';
  if (s.sleep > 0.95) return 'sleep';
  return 'idle';
}

export function frameInterval(tier, s) {
  switch (tier) {
    case 'action':
      if (s.fpsCap === 30 || (s.gameActive && s.fpsCap !== 60)) return 1000 / 30;
      return s.frameMs ?? 1000 / 60;
    case 'ambient': return 30;
    case 'idle': return 45;
    default: {
      const inSleep = s.sleepTierSince == null ? 0 : s.now - s.sleepTierSince;
      if (inSleep >= 300000) return 500;
      if (inSleep >= 30000) return 250;
      return 100;
    }
  }
}

// Time step of one frame: clamped to 1..50 ms (550 ms in the sleep tier, whose frames are far apart).
export function clampStep(dtMs, tier) {
  return Math.min(tier === 'sleep' ? 550 : 50, Math.max(1, dtMs));
}
