// The clipboard worker's page, in a window that is never shown: one clipboard compression, then
// the report, after which the program closes the window and its web process with it.
import { invoke, isInShell } from '../runtime/core.js';
import { sharedImageEngine } from '../media/imageEngine.js';
import { runClipboardJob } from '../pet/clipboardJob.js';

async function start() {
  if (!isInShell()) return;
  const report = await runClipboardJob({ invoke, loadEngine: async () => sharedImageEngine() });
  document.documentElement.dataset.pimbrelOutcome = report.outcome;
  try {
    await invoke('finish_clipboard_compression', { report });
  } catch (e) {
    console.error('[Pimbrel] clipboard report refused:', e);
  }
}

start();
