// Peak resident memory of processes below a root process, sampled every 25 ms, and a page run in
// WebKitGTK with its web process's peak (the benches' helpers; Linux /proc only).
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// Every process below `root`, children first found through each process's parent.
function descendants(root) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (pid) => { for (const c of children.get(pid) ?? []) { out.push(c); walk(c); } };
  walk(root);
  return out;
}

// Starts sampling the resident memory (KiB) of the processes below `root` whose command line
// matches `match`; the function returned stops it and gives the highest one seen.
export function peakSampler(root, match) {
  let peak = 0;
  const timer = setInterval(() => {
    for (const pid of descendants(root)) {
      try {
        if (!match.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))) continue;
        const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
        peak = Math.max(peak, kb);
      } catch { /* gone */ }
    }
  }, 25);
  return () => { clearInterval(timer); return peak; };
}

// Loads `url` in a bare WebKitGTK window (image_engine_webkit.py, on $DISPLAY or a display of its
// own) until its title says done: the page's result (its JSON line, or {error}) and the web
// process's peak resident memory in MiB.
export async function runInWebKit(url) {
  const args = [path.join(here, 'image_engine_webkit.py'), url, '300'];
  const child = process.env.DISPLAY ? spawn('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn('xvfb-run', ['-a', '/usr/bin/python3', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = peakSampler(child.pid, /WebKitWebProcess/);
  let out = '';
  child.stdout.on('data', (b) => { out += b; });
  await new Promise((ok) => child.on('exit', ok));
  const peak = stop();
  const line = out.trim().split('\n').pop() ?? '';
  return { ...(line.startsWith('{') ? JSON.parse(line) : { error: line }), peakRssMiB: Math.round(peak / 1024) };
}
