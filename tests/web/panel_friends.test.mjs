// The friends tab of the companion panel in chromium against a recorded native side that plays a
// friends service: signing in on first use, the list (or the guide cat), a hostile name kept as
// text, the invite card's accept and dismiss, the user's own invite, requests, a room with its
// history, chips and whispers, and the add form's rule.
import { assert, assertEqual, runUntil } from './lib.mjs';

const SETTINGS = { catBreed: 'ragdoll', alwaysOnTop: true, soundMuted: true, typingSoundEnabled: false, scale: 0.44, collarColor: 'none', whiteKeyboard: true, keyboardLayout: '65' };
const CODE = 'c'.repeat(64);

// A friends service behind the native commands: a session that starts signed out unless told,
// a home with `contacts` and `requests`, rooms with messages. Every social_rpc is recorded.
function friendsSide({ signedIn = false, contacts = [], requests = [], pendingInvite = null, preview = { inviterId: 'pet-9', inviterName: 'Inviter' } } = {}) {
  const side = { signedIn, contacts, requests, rooms: {}, rpc: [], connects: [], dismissed: 0, taps: [], pendingInvite, fail: {}, deletes: 0,
    profile: { id: 'PET-1', name: '团子', mood: '🐟 摸鱼中' }, pack: null, gate: null };
  const summary = () => ({ signedIn: side.signedIn, petId: side.signedIn ? 'PET-1' : null, petName: side.signedIn ? side.profile.name : null, inviteUrl: 'https://friends.example/invite/',
    pendingInvite: side.pendingInvite, unreadCount: 0, incomingRequests: side.requests.length, friendCount: side.contacts.length, dnd: false });
  const answer = {
    // A held gate keeps the home's answer back until the test opens it.
    home: async () => { if (side.gate) await side.gate; return { profile: { ...side.profile }, contacts: side.contacts, requests: side.requests }; },
    profile: (p) => { side.profile = { ...side.profile, ...p }; return { ...side.profile }; },
    history: ({ petId }) => ({ messages: side.rooms[petId] ?? [] }),
    send: (p) => { (side.rooms[p.petId] ??= []).push({ id: `m${side.rpc.length}`, senderId: 'PET-1', kind: p.kind, body: p.body }); return { ok: true }; },
    read: () => ({ ok: true }),
    preview: () => { if (!preview) throw new Error('邀请已失效'); return preview; },
    redeem: () => { side.pendingInvite = null; side.contacts = [...side.contacts, { id: `pet-${9 + side.contacts.length}`, name: 'Inviter', friend: true }]; return { ok: true }; },
    invite: () => ({ token: CODE, link: `https://friends.example/invite/#${CODE}` }),
    request: () => ({ ok: true }),
    accept: ({ petId }) => { side.requests = side.requests.filter((r) => r.id !== petId); side.contacts = [...side.contacts, { id: petId, name: 'Neko', friend: true }]; return { ok: true }; },
    reject: ({ petId }) => { side.requests = side.requests.filter((r) => r.id !== petId); return { ok: true }; },
  };
  side.commands = {
    get_settings: () => ({ ...SETTINGS }),
    update_settings: ({ patch }) => ({ ...SETTINGS, ...patch }),
    get_app_version: () => '0.6.3',
    social_status: () => summary(),
    social_cached_home: () => null,
    social_connect: (args) => { side.connects.push(args); side.signedIn = true; return summary(); },
    social_rpc: ({ operation, payload }) => {
      side.rpc.push([operation, payload]);
      if (side.fail[operation]) throw new Error(side.fail[operation]);
      if (!answer[operation]) throw new Error(`unknown operation ${operation}`);
      return answer[operation](payload ?? {});
    },
    social_dismiss_invite: () => { side.dismissed += 1; side.pendingInvite = null; return null; },
    social_delete_account: () => {
      if (side.fail.delete) throw new Error(side.fail.delete);
      side.deletes += 1;
      side.signedIn = false;
      return { deleted: true };
    },
    hot_update_get_content_pack: () => side.pack,
    social_check_clipboard_invite: () => null,
    emit_friends_typing_tap: ({ vk }) => { side.taps.push(vk); return null; },
  };
  side.ops = (name) => side.rpc.filter(([op]) => op === name).map(([, p]) => p);
  return side;
}

async function openPanel(env, side, { storage = {} } = {}) {
  const h = await env.open('/menu.html', {
    label: 'menu', commands: side.commands,
    before: (page) => page.addInitScript((items) => { for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); }, storage),
  });
  await runUntil(() => h.page.evaluate(() => document.getElementById('panel')?.dataset.ready === '1'), { what: 'the panel ready' });
  // Every toast shown, in order: a later one may cover an earlier one at once.
  await h.page.evaluate(() => {
    window.__toasts = [];
    const el = document.getElementById('toast');
    new MutationObserver(() => { if (!el.hidden && el.textContent !== window.__toasts.at(-1)) window.__toasts.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  return h;
}

const toasts = (h) => h.page.evaluate(() => window.__toasts.splice(0));
const text = (h, sel) => h.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const view = (h) => h.page.evaluate(() => document.getElementById('panel').dataset.view);
const rows = (h) => h.page.$$eval('#friends-list .friend', (els) => els.map((el) => [el.dataset.peer, el.querySelector('.friend-name').textContent,
  el.querySelector('.friend-line').textContent, el.querySelector('.unread')?.textContent ?? '']));

export function register(runner, env) {
  runner.test('friends: a signed-out panel signs up once, reads the home and lists friends as text; the guide cat stands in only without friends', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const side = friendsSide({ contacts: [
      { id: 'f1', name: evil, friend: true, unread: 3, mood: '🔥🔥 加班中', dnd: true },
      { id: 'f2', name: 'Mochi', friend: true, mood: '' },
      { id: 'x', name: 'stranger', friend: false, unread: 9 },
    ] });
    const h = await openPanel(env, side, { storage: { tovuna_v040_progression_v1: JSON.stringify({ version: 1, aliases: { f2: '麻薯' } }) } });
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(async () => (await rows(h)).length === 2, { what: 'two friends listed' });
      assertEqual(side.connects, [{ initialName: null }], 'one sign-up, with no name');
      assertEqual(side.ops('home').length >= 1, true, 'the home is read');
      assertEqual(await rows(h), [['f1', evil, '加班中', '3'], ['f2', '麻薯', '原昵称「Mochi」· 在线摸鱼中', '']], 'rows');
      assertEqual(await h.page.evaluate(() => [document.querySelectorAll('#panel img').length, window.__pwned ?? 0, document.querySelector('[data-peer="f1"] .dot').className]), [0, 0, 'dot dnd'], 'no element, no script; do-not-disturb dot');
      assertEqual(await text(h, '#status'), 'ID PET-1 · 双击猫可唤出', 'status line');
      const cache = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_social_home_cache_v1')));
      assertEqual([typeof cache.cachedAt, cache.home.contacts.length], ['number', 3], 'the home cached for the next start');
      // Two friends seen: the invite rewards they unlock are in the progression.
      assertEqual(await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1')).maxFriendsSeen), 2, 'friends seen');
      await h.page.click('#tabs [data-tab="cats"]');
      assertEqual(await text(h, '#pet-id'), 'ID PET-1 · 复制', 'pet id on the cats tab');
    } finally {
      await h.close();
    }
    // No friends: the guide cat answers locally and plays a visit back 1.6 s later.
    const lonely = friendsSide({ signedIn: true });
    const g = await openPanel(env, lonely);
    try {
      await g.page.click('#tabs [data-tab="friends"]');
      await runUntil(async () => (await rows(g)).length === 1, { what: 'the guide cat' });
      assertEqual((await rows(g))[0], ['__coach__', '小橘官猫', '新手陪练 · 随时接招', ''], 'guide row');
      assertEqual(lonely.connects.length, 0, 'signed in already: no sign-up');
      await g.page.click('[data-peer="__coach__"]');
      assertEqual(await view(g), 'room', 'the room opens');
      await g.page.click('#chips [data-kind="offer"]');
      const outgoing = () => g.stub.sent('emit', (m) => m.event === 'tovuna-social-outgoing').map((m) => m.payload);
      assertEqual(outgoing(), [{ kind: 'offer', targetId: '__coach__', targetName: '小橘官猫', targetBreed: 'orange-tabby', myBreed: 'ragdoll', body: '' }], 'outgoing visit');
      const preview = await runUntil(() => g.stub.sent('emit', (m) => m.event === 'tovuna-preview-friend-visit')[0]?.payload, { what: 'the guide cat answers' });
      assertEqual(preview, { kind: 'offer', sender: '小橘官猫', senderId: '__coach__', breed: 'orange-tabby', preview: false }, 'answer visit');
      assertEqual(lonely.ops('send').length, 0, 'nothing sent to the service for the guide cat');
      assertEqual(await g.page.$$eval('#messages .msg', (els) => els.map((el) => el.className)), ['msg text theirs', 'msg event mine'], 'greeting and the sent line');
    } finally {
      await g.close();
    }
  });

  runner.test('friends: an invite card is previewed once; "忽略" dismisses it, accepting redeems the code; the user\'s own invite never shows', async () => {
    const rowsOut = [];
    for (const [name, preview, click] of [
      ['dismiss', { inviterId: 'pet-9', inviterName: 'Inviter' }, '#invite-dismiss'],
      ['accept', { inviterId: 'pet-9', inviterName: 'Inviter' }, '#invite-accept'],
      ['failed preview', null, null],
      ['own invite', { inviterId: 'PET-1', inviterName: '团子' }, null],
    ]) {
      const side = friendsSide({ signedIn: true, pendingInvite: CODE, preview });
      const h = await openPanel(env, side);
      try {
        await h.page.click('#tabs [data-tab="friends"]');
        await runUntil(async () => side.ops('preview').length === 1 && (name !== 'own invite' || side.dismissed === 1), { what: `${name}: the preview` });
        await new Promise((r) => setTimeout(r, 100));
        const card = await text(h, '#invite-from');
        const row = [name, side.ops('preview')[0].token === CODE, card];
        if (click) {
          await h.page.click(click);
          await runUntil(async () => !(await h.page.$('#invite-card')), { what: `${name}: the card gone` });
          row.push(side.dismissed, side.ops('redeem'));
          if (name === 'accept') {
            await runUntil(async () => (await rows(h)).length === 1, { what: 'the inviter listed' });
            row.push(await toasts(h));
            row.push(h.stub.sent('invoke', (m) => m.cmd === 'social_rpc' && m.args.operation === 'home').length >= 2);
          }
        } else {
          row.push(side.dismissed, side.ops('redeem').length);
        }
        row.push(side.ops('preview').length);
        rowsOut.push(row);
      } finally {
        await h.close();
      }
    }
    assertEqual(rowsOut, [
      ['dismiss', true, '「Inviter」喊你串门 · 牵手立解降噪耳机', 1, [], 1],
      ['accept', true, '「Inviter」喊你串门 · 牵手立解降噪耳机', 0, [{ token: CODE }], ['牵手成功！已互加搭子并解锁「工位降噪头戴耳机」', '好友达标解锁：工位降噪头戴耳机！'], true, 1],
      ['failed preview', true, '「工位搭子」喊你串门 · 牵手立解降噪耳机', 0, 0, 1],
      ['own invite', true, null, 1, 0, 1],
    ], 'invite card');
  });

  runner.test('friends: a request is accepted or declined; a room reads its history, marks it read, sends chips and whispers and taps while typing', async () => {
    const side = friendsSide({ signedIn: true, contacts: [{ id: 'f1', name: 'Mochi', friend: true, unread: 1, breed: 'black' }],
      requests: [{ id: 'r1', name: 'Neko', incoming: true }, { id: 'r2', name: 'Tora', incoming: true }] });
    side.rooms.f1 = [{ id: 'm1', senderId: 'f1', kind: 'mischief' }, { id: 'm2', senderId: 'f1', kind: 'text', body: '<i>hi</i>' }];
    const h = await openPanel(env, side);
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(() => h.page.$('#requests [data-peer="r1"] .request-accept'), { what: 'the requests' });
      await h.page.click('#requests [data-peer="r1"] .request-accept');
      await runUntil(async () => (await rows(h)).length === 2, { what: 'the new friend listed' });
      await h.page.click('#requests [data-peer="r2"] .request-reject');
      await runUntil(async () => !(await h.page.$('#requests')), { what: 'no requests left' });
      assertEqual([side.ops('accept'), side.ops('reject')], [[{ petId: 'r1' }], [{ petId: 'r2' }]], 'answers');

      await h.page.click('[data-peer="f1"]');
      await runUntil(async () => (await h.page.$$('#messages .msg')).length === 2, { what: 'the history' });
      assertEqual([side.ops('history'), side.ops('read')], [[{ petId: 'f1' }], [{ petId: 'f1', through: 'm2' }]], 'history then read through the last id');
      assertEqual(await h.page.$$eval('#messages .msg', (els) => els.map((el) => [el.className, el.querySelector('.msg-text').textContent, !!el.querySelector('.replay')])),
        [['msg event theirs', 'Mochi跳上键盘捣了个蛋', true], ['msg text theirs', '<i>hi</i>', false]], 'lines');
      assertEqual(await text(h, '#room-level'), 'Lv.1 刚认识', 'level');
      await h.page.click('#messages .replay');
      assertEqual(h.stub.sent('emit', (m) => m.event === 'tovuna-replay-friend-visit').map((m) => m.payload.kind), ['mischief'], 'replayed on the pet');
      await h.page.click('#chips [data-kind="peek"]');
      await runUntil(() => side.ops('send').length === 1, { what: 'the peek sent' });
      await h.page.click('#whisper');
      await h.page.keyboard.type('a');
      // Another page writes the shared progression while the user types: the draft and the focus stay.
      await h.stub.event('tovuna-progression-updated', { at: 1 });
      await h.page.keyboard.type('b');
      await h.page.keyboard.press('Enter');
      await runUntil(() => side.ops('send').length === 2, { what: 'the whisper sent' });
      const sent = side.ops('send');
      assertEqual(sent.map((p) => [p.petId, p.peerName, p.peerBreed, p.kind, p.body]), [['f1', 'Mochi', 'black', 'peek', ''], ['f1', 'Mochi', 'black', 'whisper', 'ab']], 'sends');
      assert(sent.every((p) => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(p.clientId)) && sent[0].clientId !== sent[1].clientId, 'a fresh UUID per send');
      assertEqual(side.taps, [65, 66], 'one tap per key typed, none for Enter');
      await runUntil(async () => (await h.page.$$('#messages .msg')).length === 4, { what: 'the history read again' });
      const progression = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_v040_progression_v1')));
      assertEqual([progression.score, progression.peerScores.f1, progression.weekly.interactions], [4, 4, 2], 'two normal interactions earned');
      side.fail.send = '对方已把你移出搭子';
      await h.page.click('#chips [data-kind="mischief"]');
      await runUntil(async () => (await text(h, '#toast')) === '发送失败：对方已把你移出搭子', { what: 'the failure said' });
    } finally {
      await h.close();
    }
  });

  runner.test('friends: the add form redeems links, "#" and 60-character codes, requests anything else upper-cased; the invite link is decorated and copied', async () => {
    const side = friendsSide({ signedIn: true });
    const h = await openPanel(env, side);
    try {
      await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
      await h.page.click('#tabs [data-tab="friends"]');
      await h.page.click('#open-add');
      assertEqual(await text(h, '#my-id'), '我的 ID：PET-1', 'my id');
      const got = [];
      for (const input of ['https://friends.example/invite/#' + CODE, 'z'.repeat(60), 'pet-7x', '#abc']) {
        if ((await view(h)) !== 'add') await h.page.click('#open-add');
        await h.page.fill('#add-input', input);
        await h.page.click('#add-submit');
        await runUntil(async () => (await view(h)) === 'friends', { what: `back on the list after ${input.slice(0, 8)}` });
        const last = side.rpc.filter(([op]) => op === 'redeem' || op === 'request').at(-1);
        got.push([last[0], last[1], await toasts(h)]);
      }
      const redeemed = '已通过邀请链接互为工位搭子！双方解锁「工位降噪耳机」';
      // Each redeemed invite adds a friend in this service: the refresh after it unlocks the next invite reward.
      assertEqual(got, [
        ['redeem', { token: 'https://friends.example/invite/#' + CODE }, [redeemed, '好友达标解锁：工位降噪头戴耳机！']],
        ['redeem', { token: 'z'.repeat(60) }, [redeemed, '好友达标解锁：招式「递冰美式续命」！']],
        ['request', { petId: 'PET-7X' }, ['已发出好友申请，等待对方确认']],
        ['redeem', { token: '#abc' }, [redeemed, '好友达标解锁：隐藏猫「招财金渐层」！']],
      ], 'what the form sent');
      side.fail.request = '没有这个 ID';
      await h.page.click('#open-add');
      await h.page.fill('#add-input', 'nobody');
      await h.page.click('#add-submit');
      await runUntil(async () => (await text(h, '#toast')) === '添加失败：没有这个 ID', { what: 'the failure said' });
      assertEqual(await view(h), 'add', 'a failure stays on the form');
      await h.page.click('#copy-invite');
      await runUntil(async () => (await text(h, '#toast')) === '邀请链接已复制，发给搭子粘贴即可互加！', { what: 'the copy toast' });
      assertEqual(await h.page.evaluate(() => navigator.clipboard.readText()), `https://friends.example/invite/?b=ragdoll&n=${encodeURIComponent('团子')}#${CODE}`, 'decorated link');
      const queued = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_analytics_queue_v1') ?? '[]').map((e) => [e.name, e.props]));
      assert(queued.some(([n, p]) => n === 'invite_copy' && p.via === 'link'), `usage event: ${JSON.stringify(queued)}`);
    } finally {
      await h.close();
    }
  });

  runner.test('friends: any cat can be renamed: "profile" {name} goes out, the header follows, a refusal is said; a breed and do-not-disturb push the profile', async () => {
    const side = friendsSide({ signedIn: true, contacts: [{ id: 'f1', name: 'Mochi', friend: true }] });
    const h = await openPanel(env, side);
    const field = () => h.page.$eval('#cat-name', (el) => [el.tagName, el.value]);
    const rename = async (name) => {
      await h.page.fill('#cat-name', name);
      await h.page.$eval('#cat-name', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
    };
    try {
      await runUntil(async () => (await field())[1] === '团子', { what: 'the name friends see, in an editable field' });
      assertEqual([await field(), await text(h, '#title')], [['INPUT', '团子'], '托芙娜 · 团子'], 'a built-in cat shows its name on the service');
      await rename(`  ${'喵'.repeat(14)}  `);
      const twelve = '喵'.repeat(12);
      await runUntil(() => side.ops('profile').length === 1, { what: 'the profile update' });
      assertEqual(side.ops('profile'), [{ name: twelve }], 'trimmed and cut to 12 characters');
      await runUntil(async () => (await text(h, '#title')) === `托芙娜 · ${twelve}`, { what: 'the header follows' });
      assertEqual([(await field())[1], (await toasts(h)).at(-1)], [twelve, `小猫已改名为「${twelve}」并同步给搭子！`], 'field and toast');
      const queued = await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_analytics_queue_v1') ?? '[]').filter((e) => e.name === 'cat_rename').map((e) => e.props));
      assertEqual(queued, [{ len: 12 }], 'usage event');
      // The name is the service's default: the breed's name stands in.
      await rename('托芙娜');
      const breedTitles = ['托芙娜 · 布偶猫', '托芙娜 · Ragdoll']; // the breed's name in the page's language
      await runUntil(async () => breedTitles.includes(await text(h, '#title')), { what: 'the default name gives the breed' });
      side.fail.profile = '服务繁忙';
      await rename('阿花');
      await runUntil(async () => (await toasts(h)).includes('改名失败：服务繁忙'), { what: 'the refusal said' });
      assert(breedTitles.includes(await text(h, '#title')), 'a refused name is not shown as taken');
      delete side.fail.profile;
      // Another page redraws the panel while the name is typed: Enter still renames.
      await h.page.click('#cat-name', { clickCount: 3 });
      await h.page.keyboard.type('阿花');
      await h.stub.event('tovuna-progression-updated', { at: 2 });
      await h.page.keyboard.press('Enter');
      await runUntil(async () => (await text(h, '#title')) === '托芙娜 · 阿花', { what: 'renamed across a redraw' });
      assertEqual(side.ops('profile').filter((o) => o.name === '阿花').length, 2, 'the refused try and this one');
      await h.page.click('#quick-breeds [data-breed="black"]');
      await h.page.click('#dnd');
      await runUntil(() => side.ops('profile').length === 6, { what: 'breed and do-not-disturb pushed' });
      assertEqual(side.ops('profile').slice(4), [{ breed: 'black' }, { dnd: true }], 'the pushes');
    } finally {
      await h.close();
    }
  });

  runner.test('friends: the content pack\'s banner shows above the list as text, its action opens a panel view, and a closed banner stays closed', async () => {
    const side = friendsSide({ signedIn: true });
    side.pack = { packVersion: '3', banner: { id: 'spring', badge: '限时', title: '<b>春日</b>采风', body: '带上搭子一起去旅行', ctaLabel: '去百宝箱', ctaAction: 'toolbox' } };
    const h = await openPanel(env, side);
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(() => h.page.$('#pack-banner'), { what: 'the banner' });
      assertEqual([await text(h, '#pack-banner .badge'), await text(h, '#pack-banner-title'), await text(h, '#pack-banner-body'), await h.page.$$eval('#pack-banner b', (e) => e.length)],
        ['限时', '<b>春日</b>采风', '带上搭子一起去旅行', 0], 'texts as text');
      await h.page.click('#pack-banner-cta');
      assertEqual(await view(h), 'toolbox', 'the action opens the toolbox');
      await h.page.click('#tabs [data-tab="friends"]');
      await h.page.click('#pack-banner-dismiss');
      assertEqual(await h.page.$('#pack-banner'), null, 'closed');
      // A new pack with the same banner keeps it closed; another banner shows.
      await h.stub.event('tovuna-content-pack-updated', { packVersion: '4', banner: { ...side.pack.banner } });
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#tabs [data-tab="friends"]');
      assertEqual(await h.page.$('#pack-banner'), null, 'the same banner stays closed');
      await h.stub.event('tovuna-content-pack-updated', { packVersion: '5', banner: { id: 'summer', badge: '', title: '夏天', body: '' } });
      await h.page.click('#tabs [data-tab="cats"]');
      await h.page.click('#tabs [data-tab="friends"]');
      assertEqual([await text(h, '#pack-banner-title'), await h.page.$('#pack-banner-cta')], ['夏天', null], 'another banner shows, without an action');
      assertEqual(await h.page.evaluate(() => JSON.parse(localStorage.getItem('tovuna_dismissed_banners_v1'))), ['spring'], 'closed ids kept');
    } finally {
      await h.close();
    }
  });

  runner.test('friends: deleting the account takes a confirmation, drops the local copies, is not undone by a home answer still on its way, and a refusal keeps everything', async () => {
    // A refusal (an expired token): the account and its copies stay.
    const refused = friendsSide({ signedIn: true, contacts: [{ id: 'f1', name: 'Mochi', friend: true }] });
    refused.fail.delete = '本机好友凭证已失效，请重新连接。';
    const r = await openPanel(env, refused);
    try {
      await r.page.click('#tabs [data-tab="friends"]');
      await runUntil(async () => (await rows(r)).length === 1, { what: 'the friend' });
      await r.page.click('#gear');
      await r.page.click('#account-delete');
      await r.page.click('#account-delete-confirm');
      await runUntil(async () => (await toasts(r)).includes('注销失败：本机好友凭证已失效，请重新连接。'), { what: 'the refusal said' });
      assertEqual([await text(r, '#account-state'), await r.page.evaluate(() => Boolean(localStorage.getItem('tovuna_social_home_cache_v1')))], ['ID PET-1', true], 'still signed in, cache kept');
    } finally {
      await r.close();
    }

    const side = friendsSide({ signedIn: true, contacts: [{ id: 'f1', name: 'Mochi', friend: true }] });
    const h = await openPanel(env, side);
    try {
      await h.page.click('#tabs [data-tab="friends"]');
      await runUntil(async () => (await rows(h)).length === 1, { what: 'the friend' });
      await h.page.click('#gear');
      assertEqual(await text(h, '#account-state'), 'ID PET-1', 'the account card');
      await h.page.click('#account-delete');
      assert((await text(h, '#account-delete-warning')).includes('确定注销吗'), 'a confirmation first');
      await h.page.click('#account-delete-cancel');
      assertEqual([side.deletes, await h.page.$('#account-delete-warning')], [0, null], 'cancel sends nothing');
      // A home asked for before the deletion answers after it: it must not bring the list back.
      let open;
      side.gate = new Promise((res) => { open = res; });
      await h.stub.event('zuno-menu-opened', {});
      await new Promise((res) => setTimeout(res, 4600));
      await h.stub.event('zuno-menu-opened', {});
      await runUntil(() => side.ops('home').length >= 2, { what: 'a home on its way' });
      await h.page.click('#account-delete');
      await h.page.click('#account-delete-confirm');
      await runUntil(async () => (await toasts(h)).includes('搭子账号已注销，本机凭证与缓存已清除'), { what: 'the deletion' });
      side.gate = null;
      open();
      await new Promise((res) => setTimeout(res, 200));
      assertEqual([side.deletes, await text(h, '#account-state'), await text(h, '#status'), await h.page.evaluate(() => localStorage.getItem('tovuna_social_home_cache_v1'))],
        [1, '未连接', '单机陪伴中 · 联网即串门', null], 'signed out, the cached home gone');
      await h.page.click('#back');
      assertEqual([await text(h, '#friends-offline'), (await rows(h)).map((x) => x[0])], ['搭子账号已注销，小猫先在本机陪你。', []], 'the list after the deletion');
      // One click opens a new account.
      await h.page.click('#friends-connect');
      await runUntil(async () => (await rows(h)).length === 1 && (await rows(h))[0][0] === 'f1', { what: 'signed in again' });
      assertEqual(side.connects.length, 1, 'one sign-up');
    } finally {
      await h.close();
    }
  });
}
