// The console in headless chromium over DevTools, as an operator uses it: log in on the login page, a change
// sent without its CSRF token refused, a popup edited on the content page and then served by the game's own call,
// a campaign for it made on the same page and seen in the game's answers, a grant with a reason on the player's page
// seen in the ledger and in the audit log, log out.
//   node tests/web/console_check.js ADMIN_ORIGIN GAME_ORIGIN PROFILE_DIR NAME PASSWORD UID [SHOTS_DIR]
// Exit status 0 when every step holds, 1 with the failed step on standard error.
'use strict';
const fs = require('fs');
const path = require('path');
const { open, sleep, forwardConsole } = require('./devtools');

const [admin, game, profile, name, password, uid, shots] = process.argv.slice(2);
if (!uid) {
  process.stderr.write('usage: node console_check.js ADMIN_ORIGIN GAME_ORIGIN PROFILE_DIR NAME PASSWORD UID [SHOTS_DIR]\n');
  process.exit(2);
}

const news = [{ type: 'text', str: 'ブラウザからのお知らせ', x: 40, y: 200, size: 30 }];

function check(ok, what) {
  if (!ok) throw new Error(what);
  process.stdout.write('ok: ' + what + '\n');
}

async function until(probe, what, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    let v;
    try { v = await probe(); } catch (e) { v = false; }
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out: ' + what);
    await sleep(50);
  }
}

(async () => {
  const page = await open(profile, 390, 844, [], 2);
  await forwardConsole(page);
  await page.send('Page.enable');
  const loaded = (pathname) => until(() => page.evaluate(
    `document.readyState === 'complete' && location.pathname === ${JSON.stringify(pathname)}`), 'page ' + pathname);
  const go = async (url, pathname) => {
    await page.send('Page.navigate', { url });
    await loaded(pathname);
  };
  const text = (selector) => page.evaluate(`(document.querySelector(${JSON.stringify(selector)}) || {}).innerText || ''`);
  const shot = async (file) => {
    if (!shots) return;
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, file), await page.screenshot());
  };
  const gameGet = async (p) => {
    const res = await fetch(game + p);
    return { status: res.status, body: await res.text() };
  };

  try {
    // Without a session the console sends to its login page.
    await go(admin + '/admin/', '/admin/login');
    await shot('login.png');
    await page.evaluate(`document.getElementById('name').value = ${JSON.stringify(name)};
      document.getElementById('password').value = ${JSON.stringify(password)};
      document.querySelector('#login button').click();`);
    await loaded('/admin/');
    check((await text('header')).includes(name), 'logged in, the menu names the operator');
    check(!(await page.evaluate('document.cookie')).includes('kumori_admin'), 'the session cookie is out of the page\'s reach');
    await shot('home.png');

    // A change without the CSRF token: refused, and nothing served.
    const refused = await page.evaluate(`fetch('/admin/api/popups/news', {method: 'PUT', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'}, body: ${JSON.stringify(JSON.stringify(news))}}).then((r) => r.status)`);
    check(refused === 403, 'a change without its CSRF token is refused (' + refused + ')');
    check((await gameGet('/side/velmora/popup/news')).status === 404, 'the refused popup is not served');

    // The popup, made on the content page.
    await go(admin + '/admin/content', '/admin/content');
    await page.evaluate(`document.getElementById('new-popup').value = 'news';
      document.getElementById('popup-new').value = ${JSON.stringify(JSON.stringify(news, null, 2))};
      [...document.querySelectorAll('button')].find((b) => b.textContent === '追加').click();`);
    // Members compared one by one: the server writes them in its own order.
    const same = (a, b) => JSON.stringify(a, Object.keys(a).sort()) === JSON.stringify(b, Object.keys(b).sort());
    await until(async () => {
      const served = JSON.parse((await gameGet('/side/velmora/popup/news')).body);
      return Array.isArray(served) && served.length === 1 && same(served[0], news[0]);
    }, 'the game serves the edited popup');
    check(true, 'the game\'s own call serves the popup as edited');
    await loaded('/admin/content');
    await until(() => page.evaluate(`!!document.getElementById('popup-news')`), 'the popup listed on the page');
    // The preview: the game's own picture of the popup, at phone size.
    await page.evaluate(`[...document.getElementById('popup-news').parentElement.querySelectorAll('button')]
      .find((b) => b.textContent === 'プレビュー').click();`);
    const width = await until(() => page.evaluate(`(function() {
      const img = document.getElementById('shot-popup-news');
      return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight].join('x') : '';
    })()`), 'the preview is shown', 40000);
    check(width === '640x1136', 'the preview is the game\'s picture at 640 x 1136 (' + width + ')');
    await shot('content.png');

    // A campaign showing it with every ads/init.php answer, made in the campaigns' box.
    const campaigns = [{ name: 'news-everyone', endpoints: ['ads/init.php'], remote_popup: 'news', platforms: ['Android'] }];
    await page.evaluate(`document.getElementById('part-campaigns').value = ${JSON.stringify(JSON.stringify(campaigns))};
      document.getElementById('part-campaigns').closest('section').querySelector('button').click();`);
    await until(async () => (await text('#msg-part-campaigns')).includes('保存しました'), 'the campaign is saved');
    const adsInit = async (platform) => {
      const boundary = 'console-check-boundary';
      const body = `--${boundary}\r\nContent-Disposition: form-data; name="platform"\r\n\r\n${platform}\r\n--${boundary}--\r\n`;
      const res = await fetch(game + '/side/velmora/ads/init.php', { method: 'POST', body,
        headers: { 'Content-Type': 'multipart/form-data; boundary=' + boundary } });
      return res.json();
    };
    await until(async () => String((await adsInit('Android')).remote_popup || '').endsWith('/popup/news'),
      'the game\'s ads/init.php answer names the campaign\'s popup');
    check(!('remote_popup' in (await adsInit('iOS'))), 'the campaign is shown to its platform only');

    // A grant with a reason on the player's page.
    await go(admin + '/admin/players?uid=' + encodeURIComponent(uid), '/admin/players');
    await page.evaluate(`document.querySelector('#found a').click()`);
    await loaded('/admin/players/' + uid);
    const before = Number(await text('#item'));
    await page.evaluate(`document.getElementById('items').value = '5';
      document.getElementById('reason').value = 'アイテムが消えた問い合わせ';
      document.querySelector('#grant button').click();`);
    await until(async () => (await text('#grant-msg')).includes('完了'), 'the grant is confirmed');
    await until(async () => Number(await text('#item')) === before + 5, 'the page shows the new count');
    const ledger = await text('#ledger');
    check(ledger.includes('アイテムが消えた問い合わせ') && ledger.includes(name), 'the ledger row names the reason and the operator');
    await shot('player.png');

    await go(admin + '/admin/audit', '/admin/audit');
    const audit = await text('#audit');
    check(audit.includes('player.grant') && audit.includes('player/' + uid), 'the audit log has the grant');
    check(audit.includes('popup.update') && audit.includes('popup/news'), 'the audit log has the popup change');
    check(audit.includes('campaigns.update'), 'the audit log has the campaign change');
    await shot('audit.png');

    // Log out: back on the login page, and the session is gone.
    await page.evaluate(`document.getElementById('logout').click()`);
    await loaded('/admin/login');
    const after = await page.evaluate(`fetch('/admin/api/session', {credentials: 'same-origin'}).then((r) => r.status)`);
    check(after === 401, 'after logging out the session is refused (' + after + ')');
  } catch (e) {
    process.stderr.write('console_check: ' + e.message + '\n');
    process.stderr.write('console_check: the page: ' + (await text('main').catch(() => '')).slice(0, 1500) + '\n');
    await shot('failure.png').catch(() => {});
    await page.close();
    process.exit(1);
  }
  await page.close();
  process.exit(0);
})().catch((e) => {
  process.stderr.write('console_check: ' + e.stack + '\n');
  process.exit(2);
});
