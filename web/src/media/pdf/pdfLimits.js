// The PDF workshop's limits, sizes and refusal texts, shared by the page and the PDF worker
// (kept apart from the operations so the page's chunk does not carry the PDF writer twice).

export const MAX_PDF_BYTES = 80 * 1024 * 1024;
export const MAX_PAGES = 500;
export const MAX_PAGE_IMAGES = 50;
export const A4 = Object.freeze({ w: 595.28, h: 841.89 });
export const NUP_MARGIN = 18;
export const MIN_IMAGE_PT = 72;

export const TEXT = Object.freeze({
  tooLarge: (name) => `「${name}」超过 80 MB 安全上限，建议先拆小后再处理`,
  empty: (name) => `「${name}」文件为空，小猫打不开它`,
  damaged: (name) => `「${name}」不是有效的 PDF 文件或已损坏，小猫暂时打不开它`,
  noPages: (name) => `「${name}」不包含任何页面`,
  encrypted: (name) => `「${name}」有密码保护，小猫暂时打不开它（请先解除密码后再试）`,
  mergeLimit: '单次合并页数超过 500 页安全上限，建议分批合并',
  nupLimit: '单次拼版页数超过 500 页安全上限',
  splitLimit: (n) => `文档共 ${n} 页，超过单次批量拆分上限（${MAX_PAGES} 页）`,
  imageLimit: (n) => `一次最多导出 ${MAX_PAGE_IMAGES} 页图片（当前 ${n} 页），建议用页码范围分批导出`,
  nothingPicked: '请至少勾选 1 页再合并导出',
  emptyLayer: '水印图层为空，请先输入水印文字',
  noImages: '请先放入要转成 PDF 的图片',
  badImages: (names) => `这些图片读不出来：${names.join('、')}（支持 PNG / JPG / WebP）`,
  unknownOp: (op) => `未知 PDF 操作指令: ${op}`,
});

export const baseName = (name) => String(name ?? '').replace(/\.pdf$/i, '') || 'document';
