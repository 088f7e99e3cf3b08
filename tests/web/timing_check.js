// How the page paces the game: on animation frames where the browser gives
// them, one step each 1/60 s even when a display gives twice as many, and on
// timers when it gives none (or the address asks for timers) or when the
// screen stands still.
//   node timing_check.js ORIGIN PROFILE_DIR
'use strict';
const { open, navigate, sleep, drawn, waitFrames, storeDocuments, tapContent, contentHeight } = require('./devtools');

const [origin, profile] = process.argv.slice(2);
// Stand-ins for requestAnimationFrame, installed before the page's scripts run.
const never = 'window.requestAnimationFrame = function() { return 0; };';
// Frames 1/120 s apart by their own times, however late the timers run.
const at120Hz = `(function() {
  window.kcCallbacks = 0;
  let t = 0;
  window.requestAnimationFrame = function(cb) {
    return setTimeout(function() {
      window.kcCallbacks++;
      t = t ? t + 1000 / 120 : performance.now();
      cb(t);
    }, 1000 / 120);
  };
})();`;
// Animation frames held back for a second (a stall while shown), then given again.
const stalled = `(function() {
  const real = window.requestAnimationFrame.bind(window), start = performance.now(), held = [];
  window.requestAnimationFrame = function(cb) {
    const t = performance.now() - start;
    if (t < 1500 || t > 2500) return real(cb);
    held.push(cb);
    if (held.length === 1) setTimeout(function() { held.splice(0).forEach(function(f) { real(f); }); }, 2600 - t);
    return 0;
  };
})();`;
const cases = [
  // name, query, script before the page, timing expected, at most steps per animation frame callback,
  // changes of timing expected
  ['animation frames', 'seed=1', '', 'raf', null, 0],
  ['no animation frame comes', 'seed=1', never, 'timer', null, 1],
  ['timers asked for', 'seed=1&timing=timer', '', 'timer', null, 0],
  ['a 120 Hz display', 'seed=1', at120Hz, 'raf', 0.55, 0],
  ['animation frames stall a second, then come again', 'seed=1', stalled, 'raf', null, 2],
];

// Animation frames counted as they come.
const counted = `(function() {
  const real = window.requestAnimationFrame.bind(window);
  window.kcCallbacks = 0;
  window.requestAnimationFrame = function(cb) { return real(function(t) { window.kcCallbacks++; cb(t); }); };
})();`;

// A still screen (the album) steps on timers, 60 a second, asking for no
// animation frame; a screen that moves (the play screen coming in) is back on
// animation frames.
async function still() {
  const page = await open(`${profile}-still`, 360, 640);
  try {
    await page.send('Page.enable');
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: counted });
    await navigate(page, `${origin}/play/?seed=1`);
    await waitFrames(page, 60);
    await storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' });
    await navigate(page, `${origin}/play/?seed=1`);
    await waitFrames(page, 200);
    await tapContent(page, 400, (await contentHeight(page)) - 60);
    await waitFrames(page, (await drawn(page)) + 200);
    const read = () => page.evaluate('[Module.kcFrames | 0, Module.kcDrawn | 0, window.kcCallbacks | 0, performance.now()]');
    const [f0, d0, c0, t0] = await read();
    await sleep(1000);
    const [f1, d1, c1, t1] = await read();
    const rate = (f1 - f0) * 1000 / (t1 - t0);
    let ok = rate >= 50 && rate <= 65 && d1 === d0 && c1 - c0 <= 3;
    console.log(`${ok ? 'ok' : 'FAIL'} a still screen: ${rate.toFixed(1)} steps a second, ${d1 - d0} drawn, ${c1 - c0} animation frames`);
    let failed = ok ? 0 : 1;
    await tapContent(page, 80, (await contentHeight(page)) - 60);
    await sleep(1500);
    const [, d2, c2] = await read();
    ok = d2 > d1 + 10 && c2 - c1 >= 10;
    console.log(`${ok ? 'ok' : 'FAIL'} moving on: back on animation frames (${c2 - c1} in 1.5 s, ${d2 - d1} drawn)`);
    if (!ok) failed++;
    return failed;
  } finally {
    await page.close();
  }
}

async function main() {
  let failed = await still().catch((e) => {
    console.log('FAIL a still screen: ' + e.message);
    return 1;
  });
  for (const [name, query, before, timing, ratio, changes] of cases) {
    const page = await open(`${profile}-${cases.findIndex((c) => c[0] === name)}`, 360, 640);
    try {
      await page.send('Page.enable');
      if (before) await page.send('Page.addScriptToEvaluateOnNewDocument', { source: before });
      await navigate(page, `${origin}/play/?${query}`);
      await waitFrames(page, 60);
      const f0 = await drawn(page);
      const c0 = await page.evaluate('window.kcCallbacks | 0');
      await waitFrames(page, f0 + 240);
      const steps = (await drawn(page)) - f0, callbacks = (await page.evaluate('window.kcCallbacks | 0')) - c0;
      const got = await page.evaluate('Module.kwTiming');
      const changed = await page.evaluate('Module.kwTimingChanges');
      let ok = got === timing && changed === changes;
      let what = `timing ${got}, changed ${changed} times`;
      if (ratio !== null) {
        ok = ok && callbacks > 0 && steps / callbacks <= ratio;
        what += `, ${steps} steps in ${callbacks} animation frames`;
      }
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAIL'} ${name}: ${what}` + (ok ? '' : ` (want ${timing}, changed ${changes} times)`));
    } finally {
      await page.close();
    }
    await sleep(100);
  }
  return failed;
}

main().then((failed) => process.exit(failed ? 1 : 0), (e) => { console.error('timing_check: ' + e.message); process.exit(1); });
