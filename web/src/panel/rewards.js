// The growth rewards view: the two tracks with their current value and each reward with its
// progress; "去使用" puts an unlocked reward to use, a locked one leads to where it is earned.
// Rendered into a container the panel owns; every text from outside goes in as text.
import { REWARDS, DAILY_NORMAL_CAP, DAILY_BONUS_CAP, isUnlocked } from '../runtime/progression.js';
import { playTone } from '../runtime/tones.js';
import { KEYS_PER_BOX, SOLO_REWARD_LIST, EQUIP_FIELD } from '../pet/soloRewards.js';
import { makeElement } from '../runtime/dom.js';

export { REWARDS };

export const EQUIPPED_TOAST = '已生效！看看桌面小猫的新造型～';
// The pet draws these three only once it can wear accessories; until then their button waits.
const WEARABLES = new Set(['crown', 'sunglasses', 'headphones']);
const USABLE = new Set([...WEARABLES, 'kb_matcha', 'breed_golden_chinchilla', 'breed_sakura_mochi']);
// Until the friends service is here nobody can be invited: the invite track says so where it
// offers its rewards, and its locked rewards lead nowhere.
export const NO_FRIENDS_TRACK = '这个版本还没有搭子服务，暂时邀请不到搭子 · 这 4 件奖励先解锁不了';
export const NO_FRIENDS_ACTION = '暂未开放';
export const NO_FRIENDS_TITLE = '搭子服务开通后，邀请搭子即可解锁';

const el = (doc, tag, className, text) => makeElement(doc, tag, { className: className || undefined, text });

const failureText = (words, error) => `${words}：${typeof error === 'string' ? error : (error && error.message) || String(error)}`;

const SOLO_ACTION = Object.freeze({ wearable: '去试戴', keycap: '换上键帽', seasonal: '佩戴徽章' });
const SOLO_CATEGORY = Object.freeze({ wearable: '装扮', keycap: '键帽', seasonal: '节令徽章' });

// The text of an opened box: the reward it gave, or the points when everything was owned.
export const openedText = (opened) => (opened.reward ? `获得「${opened.reward.name}」· 去试戴` : `全套已集齐 · 邮票积分 +${opened.points}`);

// options: progression (createProgression), settings (the AppSettings record, or a function
// answering it), features ({rewardWearables}), toast(text), invoke(command, args),
// navigate(view: "cats" | "add" | "friends"), onSettingsSaved(record), solo (createSoloRewards:
// the gift boxes of players without friends, or null), onSoloChanged() after a box or a reward.
export function renderRewardsView(container, {
  progression, settings = {}, features = {}, toast = () => {}, invoke = null, navigate = () => {}, onSettingsSaved = () => {},
  solo = null, onSoloChanged = () => {},
} = {}) {
  const doc = container.ownerDocument;
  const invitesOpen = features.friends === true;

  async function use(reward, button) {
    const result = progression.equip(reward.id);
    if (!result.ok) return;
    if (result.settingsPatch) {
      if (!invoke) return;
      button.disabled = true;
      try {
        const saved = await invoke('update_settings', { patch: result.settingsPatch });
        onSettingsSaved(saved);
      } catch (e) {
        // A refused save is not dropped silently: the panel re-reads what was kept.
        toast(failureText('保存失败', e));
        try {
          onSettingsSaved(await invoke('get_settings', {}));
        } catch {
          // the panel keeps what it shows
        }
        draw();
        return;
      }
    }
    playTone('unlock');
    toast(EQUIPPED_TOAST);
    navigate('cats');
  }

  function rewardRow(r, reward) {
    const unlocked = isUnlocked(r, reward);
    const value = reward.track === 'invite' ? r.maxFriendsSeen : r.score;
    const row = el(doc, 'div', `reward-row${unlocked ? ' is-unlocked' : ''}`);
    row.dataset.reward = reward.id;
    const head = el(doc, 'div', 'reward-head');
    head.append(el(doc, 'span', 'reward-badge', reward.badge), el(doc, 'span', 'reward-title', reward.title));
    const bar = el(doc, 'div', 'reward-bar');
    const fill = el(doc, 'div', 'reward-bar-fill');
    const pct = Math.min(100, Math.round((value / reward.target) * 100));
    fill.style.width = `${pct}%`;
    bar.append(fill);
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuenow', String(pct));
    row.append(head, el(doc, 'div', 'reward-subtitle', reward.subtitle), bar);
    const action = el(doc, 'button', 'reward-action');
    action.type = 'button';
    if (unlocked && USABLE.has(reward.id)) {
      action.textContent = '去使用 ›';
      if (WEARABLES.has(reward.id) && features.rewardWearables !== true) {
        action.disabled = true;
        action.title = '桌面小猫暂时还不能佩戴这件奖励';
      } else if (reward.id.startsWith('breed_') && !invoke) {
        action.disabled = true;
      }
      action.addEventListener('click', () => void use(reward, action));
    } else if (unlocked) {
      action.textContent = '已解锁';
      action.disabled = true;
    } else if (reward.track === 'invite' && !invitesOpen) {
      action.textContent = NO_FRIENDS_ACTION;
      action.disabled = true;
      action.title = NO_FRIENDS_TITLE;
    } else {
      action.textContent = '去解锁 ›';
      action.addEventListener('click', () => navigate(reward.track === 'invite' ? 'add' : 'friends'));
    }
    row.append(action);
    return row;
  }

  // The solo gifts: boxes waiting, the keys to the next one, and the twelve rewards to put on.
  function soloSection() {
    const r = solo.read();
    const section = el(doc, 'div', 'reward-track solo-gifts');
    section.dataset.track = 'solo';
    const owned = SOLO_REWARD_LIST.filter((w) => r.unlockedIds.includes(w.id)).length;
    const toNext = r.totalKeys % KEYS_PER_BOX;
    section.append(el(doc, 'h3', 'reward-track-title', `单机礼盒 · 已收集 ${owned} / ${SOLO_REWARD_LIST.length}`),
      el(doc, 'p', 'reward-track-current solo-keys', `敲键进度 ${toNext} / ${KEYS_PER_BOX} · 再敲 ${KEYS_PER_BOX - toNext} 下掉下一个礼盒`));
    const bar = el(doc, 'div', 'reward-bar');
    const fill = el(doc, 'div', 'reward-bar-fill');
    fill.style.width = `${Math.round((toNext / KEYS_PER_BOX) * 100)}%`;
    bar.append(fill);
    section.append(bar);
    if (r.pendingBoxes.length) {
      const open = el(doc, 'button', 'reward-action solo-open', `拆礼盒 · ${r.pendingBoxes.length} 礼盒待拆`);
      open.type = 'button';
      open.addEventListener('click', () => {
        const opened = solo.open();
        if (!opened) return;
        progression.addPoints?.(opened.points);
        playTone('unlock');
        toast(openedText(opened));
        onSoloChanged();
        draw();
      });
      section.append(open);
    }
    for (const w of SOLO_REWARD_LIST) {
      const have = r.unlockedIds.includes(w.id);
      const on = have && r[EQUIP_FIELD[w.category]] === w.id;
      const row = el(doc, 'div', `solo-row${have ? ' is-unlocked' : ''}${on ? ' is-worn' : ''}`);
      row.dataset.solo = w.id;
      const head = el(doc, 'div', 'reward-head');
      const badge = el(doc, 'span', 'reward-badge', SOLO_CATEGORY[w.category]);
      badge.style.borderColor = w.accent;
      head.append(badge, el(doc, 'span', 'reward-title', w.name));
      row.append(head, el(doc, 'div', 'reward-subtitle', w.subtitle));
      const action = el(doc, 'button', 'reward-action', have ? (on ? '已戴上 · 摘下' : SOLO_ACTION[w.category]) : '未解锁');
      action.type = 'button';
      action.disabled = !have;
      action.addEventListener('click', () => {
        const next = solo.toggle(w.id);
        if (!next) return;
        toast(next[EQUIP_FIELD[w.category]] === w.id ? EQUIPPED_TOAST : `已摘下「${w.name}」`);
        onSoloChanged();
        draw();
      });
      row.append(action);
      section.append(row);
    }
    return section;
  }

  function draw() {
    const r = progression.snapshot();
    const unlockedCount = REWARDS.filter((w) => isUnlocked(r, w)).length;
    const root = el(doc, 'section', 'rewards-view');
    const top = el(doc, 'header', 'rewards-top');
    const back = el(doc, 'button', 'rewards-back', '‹ 返回');
    back.type = 'button';
    back.addEventListener('click', () => navigate('cats'));
    top.append(back, el(doc, 'h2', 'rewards-title', `成长奖励 ${unlockedCount} / ${REWARDS.length}`));
    root.append(top);
    if (solo) root.append(soloSection());
    const tracks = [
      ['invite', '邀搭子解锁 (4)', invitesOpen ? `当前历史最高好友数：${r.maxFriendsSeen} 位 · 每多一位搭子解锁更多` : NO_FRIENDS_TRACK],
      ['score', '互动值解锁 (5)',
        `当前累计互动值：${r.score} 分（今日常规 ${r.dailyNormalPts}/${DAILY_NORMAL_CAP} · 反击/同频加成 ${r.dailyBonusPts}/${DAILY_BONUS_CAP}）`],
    ];
    for (const [track, title, current] of tracks) {
      const group = el(doc, 'div', 'reward-track');
      group.dataset.track = track;
      group.append(el(doc, 'h3', 'reward-track-title', title), el(doc, 'p', 'reward-track-current', current));
      for (const reward of REWARDS.filter((w) => w.track === track)) group.append(rewardRow(r, reward));
      root.append(group);
    }
    container.replaceChildren(root);
  }

  draw();
  const off = progression.onChange(() => draw());
  return { refresh: draw, destroy: () => off() };
}
