// How the page paces the game: on animation frames where the browser gives
// them, one step each 1/60 s even when a display gives twice as many, and on
// timers when it gives none (or the address asks for timers).
//   node timing_check.js ORIGIN PROFILE_DIR
'use strict';
const { open, navigate, sleep, drawn, waitFrames } = require('./devtools');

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
const cases = [
  // name, query, script before the page, timing expected, at most steps per animation frame callback
  ['animation frames', 'seed=1', '', 'raf', null],
  ['no animation frame comes', 'seed=1', never, 'timer', null],
  ['timers asked for', 'seed=1&timing=timer', '', 'timer', null],
  ['a 120 Hz display', 'seed=1', at120Hz, 'raf', 0.55],
];

async function main() {
  let failed = 0;
  for (const [name, query, before, timing, ratio] of cases) {
    const page = await open(`${profile}-${cases.findIndex((c) => c[0] === name)}`, 360, 640);
    try {
      await page.send('Page.enable');
      if (before) await page.send('Page.addScriptToEvaluateOnNewDocument', { source: before });
      await navigate(page, `${origin}/play/?${query}`);
      await waitFrames(page, 60);
      const f0 = await drawn(page);
      const c0 = await page.evaluate('window.kcCallbacks | 0');
      await waitFrames(page, f0 + 120);
      const steps = (await drawn(page)) - f0, callbacks = (await page.evaluate('window.kcCallbacks | 0')) - c0;
      const got = await page.evaluate('Module.kwTiming');
      let ok = got === timing;
      let what = `timing ${got}`;
      if (ratio !== null) {
        ok = ok && callbacks > 0 && steps / callbacks <= ratio;
        what += `, ${steps} steps in ${callbacks} animation frames`;
      }
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAIL'} ${name}: ${what}` + (ok ? '' : ` (want ${timing})`));
    } finally {
      await page.close();
    }
    await sleep(100);
  }
  return failed;
}

main().then((failed) => process.exit(failed ? 1 : 0), (e) => { console.error('timing_check: ' + e.message); process.exit(1); });
