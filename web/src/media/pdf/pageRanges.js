// Page ranges as people type them: "1-3, 5", full-width separators, dashes of any width, and
// descending ranges that run backwards ("3-1" is 3, 2, 1). Pages are 1-based in the text and
// 0-based in the answer. Pure; the page and the PDF worker both use it.

export const RANGE_EMPTY = '请输入要提取的页码，例如 1-3, 5';
export const RANGE_NONE = '没有选中任何有效页面';

export function normalizeRangeText(text) {
  return String(text ?? '')
    .replace(/[，、；;\r\n]/g, ',')
    .replace(/[～~—–]/g, '-');
}

// 0-based page indices in the order typed. Throws an Error whose message the page shows.
export function parsePageRanges(text, total, { keepDuplicates = false } = {}) {
  const items = normalizeRangeText(text).split(',').map((s) => s.trim()).filter(Boolean);
  if (!items.length) throw new Error(RANGE_EMPTY);
  const out = [];
  const seen = new Set();
  const add = (page) => {
    if (!keepDuplicates && seen.has(page)) return;
    seen.add(page);
    out.push(page - 1);
  };
  for (const item of items) {
    const single = /^(\d+)$/.exec(item);
    const range = /^(\d+)\s*-\s*(\d+)$/.exec(item);
    if (single) {
      const n = Number(single[1]);
      if (n < 1 || n > total) throw new Error(`页码 ${n} 超出范围（这份文档共 ${total} 页）`);
      add(n);
    } else if (range) {
      const a = Number(range[1]);
      const b = Number(range[2]);
      if (a < 1 || b < 1 || a > total || b > total) throw new Error(`页码范围 ${a}-${b} 超出文档总页数（共 ${total} 页）`);
      const step = a <= b ? 1 : -1;
      for (let p = a; p !== b + step; p += step) add(p);
    } else {
      throw new Error(`页码格式「${item}」看不懂，请用如 1-3, 5 的格式`);
    }
  }
  if (!out.length) throw new Error(RANGE_NONE);
  return out;
}
