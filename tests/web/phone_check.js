// The page as a phone keeps it: installable (its manifest and icons, and no
// installability error from chromium), an offline copy of one build that
// starts the game with no network (and the game's own connection rules from
// there), a new build taking the copy's place whole (a half-copied one
// refused), and the turn: held sideways the game waits under the page's
// overlay, back upright it is as it was; a start held sideways is laid out as
// an upright one. Desktop windows keep the letterbox. And the photo share
// handed on to the browser (Twitter's share address, or its share sheet with
// the captured picture), earning nothing when the browser did not take it.
//   node phone_check.js ORIGIN PLAY_COPY_DIR PROFILE_DIR [SHOTS_DIR]
// PLAY_COPY_DIR is a copy of the build's play folder (with preload/ beside it)
// that the server at ORIGIN serves under /play/ and this check changes.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { open, navigate, sleep, storeDocuments } = require('./devtools');

const [origin, copy, profile, shots] = process.argv.slice(2);
const root = path.resolve(__dirname, '../..');
let failures = 0;
const report = (ok, what) => {
  console.log((ok ? 'ok ' : 'FAIL ') + what);
  if (!ok) failures++;
};
const phone = { width: 390, height: 844, deviceScaleFactor: 3, mobile: true };
const sideways = { width: 844, height: 390, deviceScaleFactor: 3, mobile: true };

async function until(page, expression, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const v = await page.evaluate(expression).catch(() => null);
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out: ' + (what || expression));
    await sleep(50);
  }
}

const settled = (scene) => `(window.Module && Module.kwScenes && Module.kwScenes[${JSON.stringify(scene)}] &&
  Module.kwScenes[${JSON.stringify(scene)}].settled) || 0`;
const canvasSize = `(function() { const c = document.getElementById('canvas'); return [c.width, c.height]; })()`;
const overlayShown = `(function() { const t = document.getElementById('turn');
  return !!t && getComputedStyle(t).display !== 'none'; })()`;
const frames = '(window.Module && Module.kcFrames) | 0';

// The mean absolute difference (0-255) of two PNG screenshots, greyscale, in cells of 8 x 8 pixels.
async function distance(page, a, b) {
  return page.evaluate(`(async function() {
    const grey = async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bm = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const w = Math.ceil(bm.width / 8), h = Math.ceil(bm.height / 8);
      const c = new OffscreenCanvas(w, h), x = c.getContext('2d');
      x.drawImage(bm, 0, 0, w, h);
      const d = x.getImageData(0, 0, w, h).data, out = [];
      for (let i = 0; i < d.length; i += 4) out.push(0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]);
      return out;
    };
    const p = await grey(${JSON.stringify(a.toString('base64'))}), q = await grey(${JSON.stringify(b.toString('base64'))});
    if (p.length !== q.length) return 255;
    let s = 0;
    for (let i = 0; i < p.length; i++) s += Math.abs(p[i] - q[i]);
    return s / p.length;
  })()`);
}

async function phonePage(name, metrics = phone) {
  const page = await open(`${profile}-${name}`, metrics.width, metrics.height, [], metrics.deviceScaleFactor);
  await page.send('Emulation.setDeviceMetricsOverride', metrics);
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.send('Page.enable');
  return page;
}

async function installable() {
  const page = await phonePage('install');
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.screen'), 60, 'the prologue');
    await until(page, 'navigator.serviceWorker.controller !== null', 30, 'the offline copy taking the page');
    const errors = (await page.send('Page.getInstallabilityErrors')).installabilityErrors || [];
    report(errors.length === 0, 'chromium reports no installability error' + (errors.length ? ': ' + JSON.stringify(errors) : ''));
    const m = await page.evaluate(`fetch('manifest.webmanifest').then((r) => r.json())`);
    report(m.name === 'くもりのカノジョ' && typeof m.short_name === 'string' && m.short_name.length > 0 &&
      m.short_name.length <= 12, `the manifest names the game: ${m.name} / ${m.short_name}`);
    report(m.display === 'standalone' && m.orientation === 'portrait' && /^#/.test(m.theme_color) &&
      /^#/.test(m.background_color), `standalone, portrait, theme ${m.theme_color}, background ${m.background_color}`);
    const icons = await page.evaluate(`Promise.all(${JSON.stringify(m.icons)}.map(async (i) => {
      const r = await fetch(i.src);
      const b = await createImageBitmap(await r.blob());
      return [i.sizes, b.width + 'x' + b.height, i.purpose || 'any', r.headers.get('Content-Type')];
    }))`);
    const has = (size, purpose) => icons.some(([s, got, p, type]) => s === size && got === size && p.split(' ').includes(purpose) && type === 'image/png');
    report(has('192x192', 'any') && has('512x512', 'any') && has('512x512', 'maskable'),
      `icons at the sizes phones ask for, each its stated size: ${icons.map((i) => i[1] + ' ' + i[2]).join(', ')}`);
  } finally {
    await page.close();
  }
}

// What the offline copy holds: [cache names, addresses in this build's cache].
const copyState = `(async function() {
  const names = (await caches.keys()).filter((n) => n.startsWith('kumori-'));
  const keys = names.length === 1 ? (await (await caches.open(names[0])).keys()).map((r) => r.url) : [];
  return [names, keys];
})()`;

async function offline() {
  const page = await phonePage('offline');
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.screen'), 60, 'the prologue');
    await until(page, 'navigator.serviceWorker.controller !== null', 30, 'the offline copy taking the page');
    const [names, keys] = await page.evaluate(copyState);
    const core = ['index.html', 'kumori.js', 'kumori.wasm', 'kumori.data', 'manifest.webmanifest'];
    report(names.length === 1 && core.every((f) => keys.includes(`${origin}/play/${f}`)),
      `one build's copy (${names.join(', ')}) holds the page, the program and its data (${keys.length} files)`);
    // The pictures come in the background, after the page's first screen.
    const listed = await page.evaluate(`Object.keys(JSON.parse(new TextDecoder().decode(FS.readFile('/web/pictures.json')))).length`);
    const pictures = await until(page, `(async function() {
      const n = (await caches.keys()).filter((k) => k.startsWith('kumori-'));
      const c = await caches.open(n[0]);
      const got = (await c.keys()).filter((r) => r.url.indexOf('/play/res/Images/') >= 0).length;
      return got >= ${listed} ? got : 0;
    })()`, 120, 'every picture in the copy').catch(() => 0);
    report(pictures > 0, `and every picture of the build (${pictures})`);
    // A returning player: past the prologue, the profile kept from the first start.
    await storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' });
    await page.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await navigate(page, `${origin}/play/?seed=1`);
    const play = await until(page, settled('Controller.play'), 60, 'the play screen with no network').catch(() => 0);
    const missing = await page.evaluate(`[...Module.kc.pictures.entries()].filter(([, p]) => p.failed).map(([k]) => k)`);
    report(play > 0 && missing.length === 0, `with no network the game starts from the copy: the play screen drawn whole at ${Math.round(play)} ms` +
      (missing.length ? `, but without ${missing.join(', ')}` : ', every picture there'));
    if (shots) fs.writeFileSync(path.join(shots, 'offline-play.png'), await page.screenshot());
    // The game's own rules from there: its calls fail, it goes on, and an
    // alert it shows is its connection alert (calls it makes quietly show none).
    const alert = await until(page, 'window.Module && Module.kwAlertTitle', 12, 'the connection alert').catch(() => '');
    const going = await page.evaluate(frames);
    await sleep(500);
    report((alert === '' || alert === '通信エラー') && (await page.evaluate(frames)) > going,
      `its calls find no server and the game goes on by its own rules (alert: ${alert || 'none'})`);
    if (shots) fs.writeFileSync(path.join(shots, 'offline-alert.png'), await page.screenshot());
    await page.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  } finally {
    await page.close();
  }
}

// A new build in the served folder: its page, program and worker made again.
function rebuild(what) {
  fs.appendFileSync(path.join(copy, 'kumori.js'), `\n// ${what}\n`);
  execFileSync('python3', [path.join(root, 'tools/web_page.py'), path.join(root, 'src/platform/web'), copy,
    path.join(copy, '..', 'res')], { stdio: 'inherit' });
}

async function newBuild() {
  // A desktop page: chromium's own check for a new worker does not come
  // under its phone emulation; the copy is the same.
  const page = await open(`${profile}-build`, 390, 844);
  await page.send('Page.enable');
  const programOf = async () => page.evaluate(`(async function() {
    const c = await caches.open((await caches.keys()).find((n) => n.startsWith('kumori-')));
    const t = await (await c.match(new URL('kumori.js', location.href).href)).text();
    return [(await caches.keys()).filter((n) => n.startsWith('kumori-')), t.slice(-40).trim()];
  })()`);
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, 'navigator.serviceWorker.controller !== null', 60, 'the offline copy taking the page');
    const [firstNames] = await programOf();
    // Half a build: the program changed, the worker (with its digests) not yet.
    fs.appendFileSync(path.join(copy, 'kumori.js'), '\n// half\n');
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, 'window.Module && Module.kcFrames > 10', 60, 'frames');
    await sleep(1500);
    let [names, program] = await programOf();
    report(JSON.stringify(names) === JSON.stringify(firstNames) && !/half/.test(program),
      'a program changed without its build: the copy keeps the build it had, whole');
    // The whole new build, found by the page at its next start.
    rebuild('second build');
    await navigate(page, `${origin}/play/?seed=1`);

    await until(page, `(async function() { const n = (await caches.keys()).filter((k) => k.startsWith('kumori-'));
      return n.length === 1 && n[0] !== ${JSON.stringify(firstNames[0])}; })()`, 60, 'the new build\'s copy').catch(() => 0);
    [names, program] = await programOf();
    report(names.length === 1 && names[0] !== firstNames[0] && /second build/.test(program),
      `a new build takes the copy's place whole (${firstNames[0]} -> ${names[0]})`);
    const pictures = await page.evaluate(`(async function() {
      const c = await caches.open((await caches.keys()).find((n) => n.startsWith('kumori-')));
      return (await c.keys()).filter((r) => /\\/res\\//.test(r.url)).length;
    })()`);
    report(pictures > 0, `the pictures it still uses came along (${pictures})`);
  } finally {
    await page.close();
  }
}

async function turn() {
  const page = await phonePage('turn');
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.screen'), 60, 'the prologue');
    await sleep(1500);   // the prologue's text typed out
    const upright = await page.evaluate(canvasSize);
    const before = await page.screenshot();
    await page.send('Emulation.setDeviceMetricsOverride', sideways);
    await until(page, overlayShown, 10, 'the overlay');
    await sleep(300);
    const held = await page.evaluate(frames);
    await sleep(1000);
    const heldAfter = await page.evaluate(frames);
    report(heldAfter === held, `held sideways the game waits (${heldAfter - held} frames in a second)`);
    report(JSON.stringify(await page.evaluate(canvasSize)) === JSON.stringify(upright), `the canvas keeps its upright shape ${upright}`);
    const overlay = await page.screenshot();
    if (shots) fs.writeFileSync(path.join(shots, 'turned.png'), overlay);
    const text = await page.evaluate(`document.getElementById('turn').innerText`);
    report(/縦/.test(text), `the overlay asks to hold the phone upright: ${text.replace(/\s+/g, ' ')}`);
    await page.send('Emulation.setDeviceMetricsOverride', phone);
    await until(page, `!${overlayShown}`, 10, 'the overlay gone');
    await sleep(500);
    const moving = await page.evaluate(frames);
    report(moving > heldAfter, 'upright again it goes on');
    const after = await page.screenshot();
    if (shots) fs.writeFileSync(path.join(shots, 'upright-again.png'), after);
    const d = await distance(page, before, after);
    report(JSON.stringify(await page.evaluate(canvasSize)) === JSON.stringify(upright) && d <= 8,
      `and is laid out as before the turn (canvas ${await page.evaluate(canvasSize)}, distance ${d.toFixed(2)})`);
  } finally {
    await page.close();
  }
  // A start held sideways, then turned upright: as a start made upright.
  const up = await phonePage('upright-start');
  const side = await phonePage('sideways-start', sideways);
  try {
    await navigate(up, `${origin}/play/?seed=1`);
    await navigate(side, `${origin}/play/?seed=1`);
    await until(side, overlayShown, 30, 'the overlay at a sideways start');
    await sleep(1000);
    report((await side.evaluate('window.Module && Module.kwScenes && Module.kwScenes["Controller.screen"]')) == null,
      'a start held sideways waits before its first screen');
    await side.send('Emulation.setDeviceMetricsOverride', phone);
    await until(side, settled('Controller.screen'), 60, 'the prologue once upright');
    await until(up, settled('Controller.screen'), 60, 'the prologue');
    await sleep(2500);
    const a = await up.screenshot(), b = await side.screenshot();
    if (shots) {
      fs.writeFileSync(path.join(shots, 'upright-start.png'), a);
      fs.writeFileSync(path.join(shots, 'sideways-start-turned.png'), b);
    }
    const d = await distance(up, a, b);
    report(JSON.stringify(await side.evaluate(canvasSize)) === JSON.stringify(await up.evaluate(canvasSize)) && d <= 8,
      `turned upright it is laid out as an upright start (distance ${d.toFixed(2)})`);
  } finally {
    await up.close();
    await side.close();
  }
  // A desktop window of any shape: no overlay, the letterbox.
  const desk = await open(`${profile}-desk`, 1600, 900);
  try {
    await navigate(desk, `${origin}/play/?seed=1`);
    await until(desk, 'window.Module && Module.kcFrames > 30', 60, 'frames');
    report(!(await desk.evaluate(overlayShown)) && JSON.stringify(await desk.evaluate(canvasSize)) === '[1600,900]',
      'a wide desktop window keeps the letterbox, no overlay');
  } finally {
    await desk.close();
  }
}

// A touch at content coordinates, as a finger makes it.
async function touch(page, cx, cy) {
  const [x, y] = await page.evaluate(`(function() { const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
    const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
    return [r.left + (off + ${cx} * s) * r.width / c.width, r.top + ${cy} * s * r.height / c.height]; })()`);
  await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  await sleep(60);
  await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

// The photo share on the play screen, by touches: the header's camera, "はい",
// then "投稿" on the share sheet. The page's window.open and navigator.share
// are stand-ins here (nothing leaves loopback): `browser` says how they answer.
// What the game did: [what was handed on, is_share in the saved record after].
async function photoShare(name, browser) {
  const page = await phonePage(name);
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.screen'), 60, 'the prologue');
    await storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100,"is_share":1}' });
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.play'), 60, 'the play screen');
    await sleep(1500);
    await page.evaluate(`(function() {
      window.kHanded = [];
      const mode = ${JSON.stringify(browser)};
      window.open = function(u) { window.kHanded.push(['open', u]); return mode === 'refused' ? null : {}; };
      if (mode === 'sheet' || mode === 'sheet-cancelled') {
        navigator.canShare = function(d) { return true; };
        navigator.share = function(d) {
          window.kHanded.push(['share', d.text, d.url || '', (d.files || []).map((f) => f.name + ' ' + f.type + ' ' + f.size).join()]);
          return mode === 'sheet' ? Promise.resolve() : Promise.reject(new DOMException('cancelled', 'AbortError'));
        };
      }
    })()`);
    await touch(page, 585, 70);
    await sleep(2500);
    await touch(page, 199, 781);
    await sleep(2500);
    if (shots && browser === 'tab') fs.writeFileSync(path.join(shots, 'share-sheet.png'), await page.screenshot());
    await touch(page, 451, 927);
    await sleep(2500);
    const handed = await page.evaluate('window.kHanded');
    const record = JSON.parse(await page.evaluate(`FS.readFile('/documents/playerInfo.txt', { encoding: 'utf8' })`));
    return [handed, record.is_share];
  } finally {
    await page.close();
  }
}

async function shares() {
  let [handed, isShare] = await photoShare('share-tab', 'tab');
  report(handed.length === 1 && handed[0][0] === 'open' && /^https:\/\/twitter\.com\/intent\/tweet\?text=.+&url=http/.test(handed[0][1]) &&
    isShare === 0, `the post goes to Twitter's share address and earns the fever (${handed.length ? handed[0][1].slice(0, 60) : 'nothing'}…, is_share ${isShare})`);
  [handed, isShare] = await photoShare('share-refused', 'refused');
  report(handed.length === 1 && isShare === 1, `a tab the browser refused earns nothing (is_share ${isShare})`);
  [handed, isShare] = await photoShare('share-sheet', 'sheet');
  report(handed.length === 1 && handed[0][0] === 'share' && handed[0][2].indexOf('sc.php') >= 0 && /share\.jpg image\/jpeg [1-9]/.test(handed[0][3]) &&
    isShare === 0, `with the browser's share sheet the text, the link and the captured picture go (${handed.length ? handed[0][3] : 'nothing'})`);
  [handed, isShare] = await photoShare('share-cancelled', 'sheet-cancelled');
  report(handed.length === 1 && isShare === 1, `a share sheet cancelled earns nothing (is_share ${isShare})`);
}

// Frames drawn only where they changed, on the real screens of a phone at 3x.
// Her bob moves her by less than a canvas pixel on most frames, which draw
// nothing then; and the canvas, sampled between frames (at rest, under a
// reply's popup coming in, on the charge screen with its potions falling), has
// every pixel of the same stage drawn whole.
async function regions() {
  const page = await phonePage('regions');
  const counts = `[Module.kcFrames | 0, Module.kcDrawn | 0]`;
  // Samples of the canvas against the stage drawn whole: [compared, worst, where].
  const samples = async (n, gap) => {
    let compared = 0, worst = 0, where = '';
    for (let i = 0; i < n; i++) {
      const [d, box] = await page.evaluate('[Module.kcRegionsDiffer(), Module.kcDiffBox]');
      if (d >= 0) compared++;
      if (d > worst) [worst, where] = [d, JSON.stringify(box)];
      await sleep(gap);
    }
    return [compared, worst, where];
  };
  const same = (what, [compared, worst, where]) =>
    report(compared >= 5 && worst === 0, `${what}: ${compared} samples of the canvas as the stage drawn whole` +
      (worst ? `, but ${worst} pixels differ in ${where}` : ', every pixel the same'));
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.screen'), 60, 'the prologue');
    await storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' });
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.play'), 60, 'the play screen');
    await sleep(1500);
    const [f0, d0] = await page.evaluate(counts);
    await sleep(2000);
    const [f1, d1] = await page.evaluate(counts);
    report(f1 - f0 >= 30 && (d1 - d0) * 2 <= f1 - f0,
      `on the play screen at rest ${d1 - d0} of ${f1 - f0} frames draw anything`);
    same('the play screen at rest', await samples(12, 70));
    if (shots) fs.writeFileSync(path.join(shots, 'regions-play.png'), await page.screenshot());
    // Reply A: its popup comes in over the screen.
    await touch(page, 168, 1139);
    same('a reply\'s popup coming in', await samples(15, 30));
    if (shots) fs.writeFileSync(path.join(shots, 'regions-popup.png'), await page.screenshot());
    await page.evaluate(`Module.kumoriSaveDocuments()`);
    await navigate(page, `${origin}/play/?seed=1`);
    await until(page, settled('Controller.play'), 60, 'the play screen again');
    const h = await page.evaluate(`(function() { const c = document.getElementById('canvas');
      return c.height / Math.min(c.width / 640, c.height / 1136); })()`);
    await touch(page, 240, h - 60);
    await until(page, settled('Controller.charge'), 60, 'the charge screen');
    same('the charge screen, its potions falling', await samples(15, 60));
    if (shots) fs.writeFileSync(path.join(shots, 'regions-charge.png'), await page.screenshot());
  } finally {
    await page.close();
  }
}

async function main() {
  for (const step of (process.env.PHONE_STEPS ? process.env.PHONE_STEPS.split(",").map((n) => ({ installable, offline, turn, newBuild, shares, regions })[n]) : [installable, offline, turn, shares, regions, newBuild])) {
    try {
      await step();
    } catch (e) {
      report(false, `${step.name}: ${e.message}`);
    }
  }
  return failures;
}

main().then((failed) => process.exit(failed ? 1 : 0), (e) => { console.error('phone_check: ' + e.message); process.exit(1); });
