// A whole lap in the phone-sized page (390 x 844 at 3x) with real touches
// (DevTools touch events), from a fresh start's prologue to the epilogue's
// last page, against a kumori-server in tester mode (profile.is_tested: every
// reply lands, so thirteen make a lap). Where to touch comes from the native
// headless game (the debug build's) played alongside on the same screen,
// 1170 x 2532, whose dump names what is on screen; each touch goes to both.
// After the tutorial both records get 600 books and both games start again,
// so that the lap needs no charging. A screenshot of the page after each
// touch goes to SHOTS_DIR. About four minutes.
//   node lap.js ORIGIN PROFILE_DIR SHOTS_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const readline = require('readline');
const { open, navigate, sleep } = require('./devtools');
const [origin, profile, shots] = process.argv.slice(2);
const root = path.resolve(__dirname, '../..');
fs.mkdirSync(shots, { recursive: true });

function native(docs) {
  const p = spawn(`${root}/build/debug/src/kumori`, ['--headless', '--documents', docs, '--resources', `${root}/build/debug/res`,
    '--server', `${origin}/side/velmora/`, '--screen', '1170x2532', '--seed', '1'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: p.stdout });
  const waiting = [];
  lines.on('line', (l) => { if (l.trim()) waiting.shift()(JSON.parse(l)); });
  return {
    send: (c) => new Promise((r) => { waiting.push(r); p.stdin.write(c + '\n'); }),
    kill: () => p.kill(),
  };
}

async function main() {
  const docs = fs.mkdtempSync(path.join(require('os').tmpdir(), 'kumori-lap-'));
  let nat = native(docs);
  const page = await open(profile, 390, 844, [], 3);
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.send('Page.enable');
  const touch = async (cx, cy) => {
    const [x, y] = await page.evaluate(`(function() { const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
      const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
      return [r.left + (off + ${cx} * s) * r.width / c.width, r.top + ${cy} * s * r.height / c.height]; })()`);
    await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
    await sleep(60);
    await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  const names = async () => {
    const d = await nat.send('dump');
    const out = new Map();
    const walk = (n, vis) => {
      if (!n || typeof n !== 'object') return;
      const v = vis && n.visible !== false && (n.alpha === undefined || n.alpha > 0);
      if (n.name && v && n.bounds) out.set(n.name, [(n.bounds.xMin + n.bounds.xMax) / 2, (n.bounds.yMin + n.bounds.yMax) / 2]);
      for (const c of n.children || []) walk(c, v);
    };
    walk(d.overlay, true);
    walk(d.root, true);
    return out;
  };
  let step = 0;
  const both = async (what, [x, y], ms) => {
    await nat.send(`tap ${x} ${y}`);
    await touch(x, y);
    await nat.send(`wait ${ms}`);
    await nat.send('wait-net 10');
    await sleep(ms + 300);
    step++;
    const file = path.join(shots, `${String(step).padStart(3, '0')}-${what}.png`);
    fs.writeFileSync(file, await page.screenshot());
    const [scene, alert] = await page.evaluate('[Object.keys(Module.kwScenes).pop(), Module.kwAlertTitle || ""]');
    console.log(`${step} ${what} at ${x.toFixed(0)},${y.toFixed(0)}: page ${scene} ${alert}`);
  };
  const books = '{"prologue":1,"tutorial":1}';
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    for (const c of ['wait-net 10', 'wait 100', 'wait-net 10', 'wait 6000']) await nat.send(c);
    await sleep(9000);
    let refilled = false, lapEnded = false, done = false;
    for (let guard = 0; guard < 400; guard++) {
      const st = await nat.send('state');
      const n = await names();
      if (lapEnded && (st.scene === 'Controller.play' || n.has('closing'))) {
        console.log('lap done: the epilogue\'s last page');
        done = true;
        break;
      }
      if (st.playerInfoData && st.playerInfoData.epilogue === 1) lapEnded = true;
      if (st.alert) {
        // The last button: the one that closes an offer (a share, a review) without taking it.
        const last = [...n.keys()].filter((k) => /^alert-button-\d+$/.test(k)).sort().pop();
        await both('alert', n.get(last), 800);
        continue;
      }
      if (st.scene === 'Controller.screen' && n.has('next')) { await both(lapEnded ? 'epilogue' : 'prologue', n.get('next'), 6000); continue; }
      const tut = [...n.keys()].find((k) => k.startsWith('tutorial_'));
      if (tut) { await both('tutorial', n.get(tut), 1200); continue; }
      if (st.scene === 'Controller.play' && !refilled && (st.playerInfoData.strength || 0) < 390) {
        // Books for thirteen replies, in both games' records, and a second start.
        refilled = true;
        const rec = Object.assign({}, st.playerInfoData, { strength: 600 });
        await nat.send('quit');
        nat.kill();
        fs.writeFileSync(path.join(docs, 'playerInfo.txt'), JSON.stringify(rec));
        nat = native(docs);
        for (const c of ['wait-net 10', 'wait 100', 'wait-net 10', 'wait 2000']) await nat.send(c);
        const pageRec = JSON.parse(await page.evaluate(`FS.readFile('/documents/playerInfo.txt', { encoding: 'utf8' })`));
        pageRec.strength = 600;
        await page.evaluate(`FS.writeFile('/documents/playerInfo.txt', ${JSON.stringify(JSON.stringify(pageRec))}); Module.kumoriSaveDocuments()`);
        await sleep(500);
        await navigate(page, `${origin}/play/?seed=1`);
        await sleep(5000);
        console.log(`books set to 600 (was ${st.playerInfoData.strength}), both started again`);
        continue;
      }
      if (n.has('success')) { await both('success', n.get('success'), 2500); continue; }
      if (n.has('change')) { await both('new-look', n.get('change'), 2500); continue; }
      if (n.has('yes')) { await both('yes', n.get('yes'), 4500); continue; }
      if (st.game && st.game.showing_ads && st.game.showing_ads.interstitial !== undefined && n.has('close')) { await both('close-ad', n.get('close'), 1000); continue; }
      if (n.has('select1') && st.scene === 'Controller.play') { await both('reply', n.get('select1'), 700); continue; }
      await nat.send('wait 500');
      await sleep(500);
      if (guard % 10 === 9) console.log('waiting:', st.scene, JSON.stringify([...n.keys()].slice(-8)));
    }
    const rec = JSON.parse(await page.evaluate(`FS.readFile('/documents/playerInfo.txt', { encoding: 'utf8' })`));
    console.log('page record:', JSON.stringify(rec));
    if (!done) throw new Error('the lap did not reach the epilogue\'s last page');
  } finally {
    nat.kill();
    await page.close();
  }
}
main().then(() => process.exit(0), (e) => { console.error('lap: ' + e.stack); process.exit(1); });
