// The autostart reminder's state ({ eligible, dismissed }), kept in web storage that all pages
// share: the panel shows the bar, and the jobs that make starting at login worth offering (points
// from a tool, a treat from the panel, a compressed clipboard picture on the pet) mark it eligible.
import { readJson, writeJson } from './storage.js';
import { AUTOSTART_NUDGE } from './storageKeys.js';

export function readAutostartNudge() {
  const v = readJson(AUTOSTART_NUDGE, null);
  return { eligible: v?.eligible === true, dismissed: v?.dismissed === true };
}

// The first such job makes the reminder eligible; one dismissed stays dismissed.
export function markAutostartNudgeEligible() {
  const v = readAutostartNudge();
  if (v.eligible || v.dismissed) return false;
  return writeJson(AUTOSTART_NUDGE, { ...v, eligible: true });
}

export function dismissAutostartNudge() {
  return writeJson(AUTOSTART_NUDGE, { ...readAutostartNudge(), dismissed: true });
}

export const autostartNudgeShown = (nudge, settings) => nudge.eligible && !nudge.dismissed && settings?.autostart !== true;
