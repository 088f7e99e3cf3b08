// The canvas takes the window's device pixels (or a fixed screen kept in
// shape), follows a resize or a rotation, and a tap reaches the content
// through the letterbox.
//   node canvas_check.js ORIGIN PROFILE_DIR
'use strict';
const { open, navigate, drawn, waitFrames, tapContent } = require('./devtools');

const [origin, profile] = process.argv.slice(2);
const size = `(function() {
  const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
  return [c.width, c.height, Math.round(r.width), Math.round(r.height)];
})()`;
const cases = [
  // name, viewport [w, h, dpr], query, then viewport or null, canvas pixels and CSS size expected
  ['a phone at 3x', [390, 844, 3], 'seed=1', null, [1170, 2532, 390, 844]],
  ['the phone turned', [390, 844, 3], 'seed=1', [844, 390, 3], [2532, 1170, 844, 390]],
  ['a wide desktop window', [1600, 900, 1], 'seed=1', null, [1600, 900, 1600, 900]],
  ['a window made smaller', [1600, 900, 1], 'seed=1', [800, 600, 2], [1600, 1200, 800, 600]],
  ['a fixed screen', [360, 700, 2], 'seed=1&screen=640x1136', null, [640, 1136, 360, 639]],
];

async function main() {
  let failed = 0;
  const check = (ok, what) => {
    if (!ok) failed++;
    console.log(`${ok ? 'ok' : 'FAIL'} ${what}`);
  };
  for (let i = 0; i < cases.length; i++) {
    const [name, [w, h, dpr], query, then, want] = cases[i];
    const page = await open(`${profile}-${i}`, w, h, [], dpr);
    try {
      await navigate(page, `${origin}/play/?${query}`);
      await waitFrames(page, 30);
      if (then) {
        await page.send('Emulation.setDeviceMetricsOverride',
          { width: then[0], height: then[1], deviceScaleFactor: then[2], mobile: true });
        await waitFrames(page, (await drawn(page)) + 10);
      }
      const got = await page.evaluate(size);
      check(JSON.stringify(got) === JSON.stringify(want), `${name}: canvas ${got}` +
        (JSON.stringify(got) === JSON.stringify(want) ? '' : ` (want ${want})`));
    } finally {
      await page.close();
    }
  }
  // The prologue's button, tapped in a wide window with bands at the sides: the page turns.
  const page = await open(`${profile}-tap`, 1600, 900);
  try {
    await navigate(page, `${origin}/play/?seed=1`);
    await waitFrames(page, 400);
    const before = await page.screenshot();
    await tapContent(page, 320, 1036);
    await waitFrames(page, (await drawn(page)) + 120);
    check(!before.equals(await page.screenshot()), 'a tap through the letterbox turns the prologue\'s page');
  } finally {
    await page.close();
  }
  return failed;
}

main().then((failed) => process.exit(failed ? 1 : 0), (e) => { console.error('canvas_check: ' + e.message); process.exit(1); });
