// The note-card studio's text rules: the note syntax and the automatic pages. No page here.

export const PAGE_SOFT_CHARS = 50;
export const PAGE_MAX_CHARS = 135;
export const DENSE_CHARS = 140;
export const TAGS_MAX = 3;
export const DRAFT_MAX = 30000;

// A line's visible characters: markup symbols do not count.
export const visibleLength = (runs) => runs.reduce((n, r) => n + [...r.text].length, 0);

// "a **b** c" -> runs [{text, bold}]; an unmatched "**" is dropped, not shown.
export function inlineRuns(text) {
  const parts = String(text).split('**');
  if (parts.length % 2 === 0) {
    // odd number of markers: the last one has no partner
    const last = parts.pop();
    parts[parts.length - 1] += last;
  }
  return parts.map((t, i) => ({ text: t, bold: i % 2 === 1 })).filter((r) => r.text);
}

export function parseTags(text) {
  return String(text ?? '').split(/[·、,，/|]/).map((t) => t.trim()).filter(Boolean).slice(0, TAGS_MAX).map((t) => [...t].slice(0, 12).join(''));
}

// A note -> {title, summary, tags, pages: [{title, kind, lines: [{kind, runs}]}]}. Kinds of lines:
// "text", "sub" (###), "item" (-), "quote" (>).
export function layoutNote(note, { tags = '' } = {}) {
  const lines = String(note ?? '').slice(0, DRAFT_MAX).replace(/\r\n?/g, '\n').split('\n');
  let title = '';
  const sections = [];
  let current = null;
  const open = (name) => { current = { title: name, lines: [], forced: false }; sections.push(current); };
  for (const raw of lines) {
    const line = raw.trim();
    if (!line) continue;
    if (/^#\s+/.test(line) && !/^##/.test(line)) { title = line.replace(/^#\s+/, ''); continue; }
    if (/^##\s+/.test(line) && !/^###/.test(line)) { open(line.replace(/^##\s+/, '')); continue; }
    if (line === '---') {
      if (current) current.lines.push({ kind: 'break' });
      continue;
    }
    if (!current) open('');
    let kind = 'text';
    let body = line;
    if (/^###\s+/.test(line)) { kind = 'sub'; body = line.replace(/^###\s+/, ''); }
    else if (/^[-*]\s+/.test(line)) { kind = 'item'; body = line.replace(/^[-*]\s+/, ''); }
    else if (/^>\s?/.test(line)) { kind = 'quote'; body = line.replace(/^>\s?/, ''); }
    current.lines.push({ kind, runs: inlineRuns(body) });
  }
  const pages = [];
  sections.forEach((sec, i) => {
    const name = sec.title || title || '干货正文';
    let page = null;
    let n = 0;
    const start = () => {
      page = { title: n === 0 ? name : `${name}（续 ${n}）`, kicker: `${i + 1} · 干货正文`, lines: [], chars: 0 };
      pages.push(page);
      n += 1;
    };
    start();
    for (const l of sec.lines) {
      if (l.kind === 'break') { if (page.lines.length) start(); continue; }
      const len = visibleLength(l.runs);
      if (page.chars > PAGE_SOFT_CHARS && page.chars + len > PAGE_MAX_CHARS) start();
      page.lines.push(l);
      page.chars += len;
    }
  });
  const firstText = sections.flatMap((s) => s.lines).find((l) => l.kind === 'text');
  const summary = firstText ? [...firstText.runs.map((r) => r.text).join('')].slice(0, 40).join('') : '';
  return {
    title: title || sections[0]?.title || '我的干货笔记',
    summary,
    tags: parseTags(tags),
    pages: pages.map((p) => ({ ...p, dense: p.chars > DENSE_CHARS })),
  };
}
