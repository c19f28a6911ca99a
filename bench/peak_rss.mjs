// Peak resident memory of processes below a root process, sampled every 25 ms (the benches'
// helper; Linux /proc only).
import fs from 'node:fs';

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
