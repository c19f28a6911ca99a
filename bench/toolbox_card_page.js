// One 900 x 1200 note card drawn and encoded as PNG, over and over, by the note-card studio's own
// code: bundled by toolbox_card.mjs and run in chromium and, through the test probe, in the
// program's own WebKitGTK web view. Reports {engine, runs, medianMs, p90Ms, minMs, bytes}.
import { drawPage } from '../web/src/plugins/cardStudio.js';
import { layoutNote } from '../web/src/plugins/cardLayout.js';

const NOTE = '# 三分钟读懂复利\n\n## 什么是复利\n收益再投入，下一期连本带利一起生长。**时间**是复利最重要的朋友。\n'
  + '- 越早开始越好\n- 坚持比收益率更重要\n- 不要频繁买卖\n> 每个月固定存一点，比一次存很多更容易坚持。\n'
  + '### 一个例子\n每月存 1000 元，年化 5%，十年后大约是 15.5 万元，其中 3.5 万元是利息长出来的。';

async function run(runs = 20, warm = 3) {
  const layout = layoutNote(NOTE, { tags: '干货·理财' });
  const times = [];
  let bytes = 0;
  for (let i = 0; i < warm + runs; i += 1) {
    const t0 = performance.now();
    const blob = await drawPage(layout, 1, 'cream');
    const ms = performance.now() - t0;
    if (i >= warm) times.push(ms);
    bytes = blob.size;
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return {
    engine: navigator.userAgent, runs, medianMs: Math.round(at(0.5) * 10) / 10, p90Ms: Math.round(at(0.9) * 10) / 10,
    minMs: Math.round(times[0] * 10) / 10, bytes,
  };
}

window.__cardBench = run;
// Inside the program (the probe reports into page.log): the companion panel runs it once loaded.
if (window.__PIMBREL_PROBE__) {
  window.addEventListener('load', () => {
    if (window.__PIMBREL_LABEL__ !== 'menu') return;
    setTimeout(() => run().then((r) => window.__PIMBREL_PROBE__(`card ${JSON.stringify(r)}`), (e) => window.__PIMBREL_PROBE__(`card error ${e}`)), 1500);
  });
}
