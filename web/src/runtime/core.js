// Native commands from a page. Every page asks isInShell() before it calls anything: outside the
// desktop shell (the overlay page opened by streaming software) there is no bridge, and no call
// is made.

function bridge() {
  const b = typeof window !== 'undefined' ? window.__PIMBREL__ : undefined;
  return b && typeof b.invoke === 'function' ? b : null;
}

export function isInShell() {
  return bridge() !== null;
}

// The label of this page's window, or "" outside the shell.
export function currentLabel() {
  const b = bridge();
  return b && typeof b.label === 'string' ? b.label : '';
}

// Resolves with the command's JSON result (an ArrayBuffer for a bytes reply); rejects with the
// command's error message as a string.
// A command this build of the program does not have is refused once by the native side
// ("command <name> not found"); later calls from any module of the page are refused here with the
// same words, so an absent feature costs no round trips however often it comes round.
const absentCommands = new Map();

export function invoke(command, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject('not running in the desktop shell');
  const absent = absentCommands.get(command);
  if (absent !== undefined) return Promise.reject(absent);
  let reply;
  try {
    reply = Promise.resolve(b.invoke(command, args));
  } catch (e) {
    return Promise.reject(typeof e === 'string' ? e : (e && e.message) || String(e));
  }
  return reply.catch((e) => {
    if (e === `command ${command} not found`) absentCommands.set(command, e);
    throw e;
  });
}

// For background calls (statistics, state pushes): the result, or `fallback` on any failure.
export async function invokeQuietly(command, args = {}, fallback = null) {
  if (!isInShell()) return fallback;
  try {
    return await invoke(command, args);
  } catch {
    return fallback;
  }
}

// The text a page shows for a failed call the user started: its own words, a full-width colon
// and the rejected message.
export function failureText(words, error) {
  const message = typeof error === 'string' ? error : (error && error.message) || String(error);
  return `${words}：${message}`;
}
