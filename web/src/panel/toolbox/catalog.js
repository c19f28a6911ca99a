// The toolbox's catalogue: the built-in tools, their places, categories and search words, the
// merge with the signed remote catalogue, the search and the order of the list. No page here.

const LOCAL = '纯本地 · 零上传';
const LIGHT = '随取随用 · 极轻道具';

// id, name, badge, icon key, size hint, short subtitle, long subtitle (the card's tooltip)
export const BUILTIN = Object.freeze([
  ['workday-money-drawer', '工位算账小抽屉', '新上架', 'money-drawer', LOCAL, '秒薪防窥、52周存钱与房贷速算', '实时秒薪与小猫遮眼防窥，52 周存钱盖猫爪，房贷与年终奖计税速算'],
  ['room-layout-sim', '租房速测放不放得下', '轻彩蛋', 'room-plan', LOCAL, '测90°开门弧线、过道与家具尺寸', '按米画房间，摆床柜桌椅，检查开门弧线、过道宽度与家具碰撞'],
  ['cat-habit-rpg', '小猫自律打卡本', '人气主推', 'habit-rpg', LOCAL, '爪印打卡喂猫、36个10天集章', '每日爪印打卡喂小猫升级，36 个 10 天集章，倒计时钉在桌面猫旁'],
  ['warm-receipt-maker', '暖纸创意小票机', '晒图爆款', 'receipt-paper', LOCAL, '摸鱼小票、领养证与锯齿存根', '一键打出暖纸小票：摸鱼小票、领养证与锯齿存根，复制即晒'],
  ['warm-card-studio', '暖纸知识卡片', '无水印', 'card-layout', LOCAL, '笔记秒排3:4无水印暖纸多页卡', '贴一段笔记自动分页成 3:4 暖纸卡片，整套打包下载，无水印'],
  ['cat-image-studio', '猫爪压图工坊', '办公必备', 'paw-image', LOCAL, '离线200KB压图、拼图与证件水印', '离线压图到 200KB、拼长图与证件加水印'],
  ['paper-pdf-workshop', '暖纸 PDF 小作坊', '离线免费', 'paper-pdf', LOCAL, '离线合并拆页、发票4合1拼版', '离线合并、拆页与发票 4 合 1 拼版'],
  ['travel-frog', '旅行小背包', '新玩法', 'backpack', LIGHT, '戴草帽采风，寄回暖纸明信片', '给小猫收拾背包去远方采风，回来寄一张暖纸明信片'],
  ['lunch-wheel', '今天中午吃什么', '干饭神器', 'lunch', LIGHT, '四类场景摇签，治好干饭选择困难', '工作日快餐、轻食、约饭与下午茶四类摇签，一键喊搭子去吃'],
  ['focus-timer', '番茄喝水钟', '轻工具', 'timer', LIGHT, '25分钟专注陪敲与45分钟喝水提醒', '25 分钟番茄专注，小猫陪你敲键盘；45 分钟久坐喝水提醒'],
].map(([id, name, badge, iconKey, sizeHint, shortSubtitle, subtitle]) => Object.freeze({ id, name, badge, iconKey, sizeHint, shortSubtitle, subtitle })));

// Ids that have their place, category and words already but are listed only when the remote
// catalogue names them.
export const REMOTE_ONLY = Object.freeze({
  'offwork-clock': '离下班还有多久、发薪日倒数',
  'desk-weather': '实时温度、带伞与穿搭轻提醒',
  'desk-calendar': '节假日倒数、月历与桌面小记',
});

export const CARD_TAGS = Object.freeze({ 'travel-frog': '人气', 'workday-money-drawer': '新上架', 'cat-image-studio': '离线' });

export const KEYWORDS = Object.freeze({
  'travel-frog': '旅行小背包 旅行 背包 旅游 采风 明信片 出门 远方 lvxing beibao',
  'offwork-clock': '下班 倒计时 发薪日 工资 xiaban',
  'workday-money-drawer': '工位算账小抽屉 算账 工资 秒薪 存钱 房贷 年终奖 个税 suanzhang gongzi',
  'cat-habit-rpg': '小猫自律打卡本 自律 打卡 习惯 集章 倒计时 daka zilv',
  'lunch-wheel': '今天中午吃什么 干饭 午饭 午餐 外卖 抽签 转盘 吃啥 饭搭子 下午茶 轻食 chifan wufan ganfan',
  'cat-image-studio': '猫爪压图工坊 压图 压缩 图片 拼图 水印 证件照 yatu tupian',
  'paper-pdf-workshop': '暖纸 PDF 小作坊 合并 拆页 发票 拼版 pdf',
  'warm-receipt-maker': '暖纸创意小票机 小票 领养证 存根 晒图 xiaopiao',
  'warm-card-studio': '暖纸知识卡片 卡片 笔记 知识 分页 小红书 kapian biji',
  'room-layout-sim': '租房速测放不放得下 租房 房间 家具 尺寸 开门 过道 zufang',
  'focus-timer': '番茄喝水钟 番茄 专注 喝水 计时 提醒 久坐 fanqie heshui zhuanzhu',
  'desk-weather': '天气 温度 带伞 穿搭 tianqi',
  'desk-calendar': '日历 节假日 月历 小记 rili',
});

export const DEFAULT_ORDER = Object.freeze([
  'travel-frog', 'offwork-clock', 'workday-money-drawer', 'cat-habit-rpg', 'lunch-wheel', 'cat-image-studio',
  'paper-pdf-workshop', 'warm-receipt-maker', 'warm-card-studio', 'room-layout-sim', 'focus-timer', 'desk-weather', 'desk-calendar',
]);

export const CATEGORIES = Object.freeze([
  Object.freeze({ id: 'companion', label: '摸鱼陪伴', ids: ['travel-frog', 'offwork-clock', 'lunch-wheel', 'focus-timer', 'desk-weather', 'desk-calendar'] }),
  Object.freeze({ id: 'share', label: '晒图算账', ids: ['workday-money-drawer', 'cat-habit-rpg', 'warm-receipt-maker', 'warm-card-studio', 'room-layout-sim'] }),
  Object.freeze({ id: 'office', label: '办公文件', ids: ['cat-image-studio', 'paper-pdf-workshop'] }),
]);
export const categoryOf = (id) => CATEGORIES.find((c) => c.ids.includes(id))?.id ?? null;

const text = (v) => (typeof v === 'string' && v.trim() ? v : '');

// The merged catalogue, one entry per id, in built-in then remote order. `chunks` is the set of
// ids this build has a chunk for: a built-in entry without one is not listed.
export function mergeCatalog(state, chunks) {
  const allowed = state?.otaPluginsAllowed !== false && state?.isStorePackaged !== true;
  const out = new Map();
  for (const b of BUILTIN) {
    if (!chunks.has(b.id)) continue;
    out.set(b.id, {
      id: b.id, version: '1.0.0', name: b.name, subtitle: b.subtitle, shortSubtitle: b.shortSubtitle, badge: b.badge,
      iconKey: b.iconKey, delivery: 'builtin-lazy', sizeHint: b.sizeHint, hasBuiltinChunk: true, remoteEntryPath: '',
    });
  }
  const remote = Array.isArray(state?.remoteCatalog) ? state.remoteCatalog : [];
  for (const item of remote) {
    if (!item || typeof item !== 'object' || !text(item.id)) continue;
    const id = item.id;
    const hasChunk = chunks.has(id);
    if (!allowed && item.delivery === 'signed-ota' && !hasChunk) continue;
    const downloadable = allowed && item.delivery === 'signed-ota' && Boolean(text(item.tarGzUrl));
    // A remote item that is neither downloadable nor backed by a chunk cannot be loaded.
    if (!downloadable && !hasChunk) continue;
    const b = BUILTIN.find((x) => x.id === id) ?? null;
    const pick = (key, fallback) => (downloadable ? text(item[key]) || b?.[key] || fallback : b?.[key] || text(item[key]) || fallback);
    out.set(id, {
      id,
      version: text(item.version) || (b ? '1.0.0' : '1.0.0'),
      name: pick('name', id),
      subtitle: pick('subtitle', '按需扩展道具'),
      shortSubtitle: b?.shortSubtitle ?? REMOTE_ONLY[id] ?? text(item.subtitle) ?? '',
      badge: pick('badge', '扩展'),
      iconKey: text(item.iconKey) || b?.iconKey || 'spark',
      delivery: downloadable ? 'signed-ota' : 'builtin-lazy',
      sizeHint: Number(item.sizeBytes) > 0 ? '新上架 · 随取随用' : b?.sizeHint ?? '随取随用 · 极轻道具',
      hasBuiltinChunk: hasChunk,
      remoteEntryPath: text(item.entryPath) || out.get(id)?.remoteEntryPath || '',
    });
  }
  return [...out.values()];
}

// ---- search ---------------------------------------------------------------------------------

export function searchText(entry) {
  return [entry.id, entry.name, entry.shortSubtitle, entry.subtitle, entry.badge, KEYWORDS[entry.id] ?? ''].join(' ').toLowerCase();
}

function inOrder(haystack, needle) {
  let at = 0;
  for (const ch of needle) {
    at = haystack.indexOf(ch, at);
    if (at < 0) return false;
    at += ch.length;
  }
  return true;
}

export function matches(entry, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return true;
  const hay = searchText(entry);
  if (hay.includes(q)) return true;
  return q.split(/\s+/).every((w) => hay.includes(w) || inOrder(hay, w));
}

// ---- order ----------------------------------------------------------------------------------

export function defaultOrdered(ids) {
  const rank = (id) => {
    const at = DEFAULT_ORDER.indexOf(id);
    return at < 0 ? DEFAULT_ORDER.length : at;
  };
  return ids.map((id, i) => ({ id, i })).sort((a, b) => rank(a.id) - rank(b.id) || a.i - b.i).map((x) => x.id);
}

export function orderIds(ids, custom) {
  const base = defaultOrdered(ids);
  if (!Array.isArray(custom) || !custom.length) return base;
  const present = new Set(base);
  const first = [];
  for (const id of custom) if (present.has(id) && !first.includes(id)) first.push(id);
  return [...first, ...base.filter((id) => !first.includes(id))];
}

// A custom order as stored: known-shaped ids, no duplicates, at most 64.
export function cleanOrder(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const id of value) if (typeof id === 'string' && /^[a-z0-9][a-z0-9_-]{1,39}$/.test(id) && !out.includes(id)) out.push(id);
  return out.slice(0, 64);
}

// Moves `id` to `index` of `order` (clamped).
export function moveTo(order, id, index) {
  const rest = order.filter((x) => x !== id);
  const at = Math.max(0, Math.min(rest.length, index));
  return [...rest.slice(0, at), id, ...rest.slice(at)];
}
