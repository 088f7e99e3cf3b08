// The driven page's screenshots show the web views as the player sees them:
// plays tests/web/scenario/first.txt and, at each of its screenshots where a
// web view's frame is shown, compares the driver's picture inside each frame's
// rectangle with chromium's own picture of the page there. So that the check
// means something, the canvas alone (without the frames) must be far from
// chromium's picture in at least one frame. Run by scripts/web-scenario.
//   node shot_check.js PLAY_URL PROFILE_DIR
// Distance: both pictures in greyscale, in cells of 8 x 8 canvas pixels, the
// mean absolute difference of the cells (0..255), as tests/web/compare.py.
'use strict';
const fs = require('fs');
const path = require('path');
const devtools = require('./devtools');

const BOUND = 8.0;
const [playUrl, profile] = process.argv.slice(2);
let failures = 0;
const check = (ok, what) => {
  console.log((ok ? 'shot_check: ok ' : 'shot_check: FAIL ') + what);
  if (!ok) ++failures;
};

// In the page: the distances, frame by frame, of the driver's picture (a file
// in the page) and of the canvas alone from chromium's picture (PNG, base64).
const measure = (shotPath, realB64) => `(async () => {
  const c = document.getElementById('canvas');
  const cr = c.getBoundingClientRect();
  const load = async (blob) => createImageBitmap(blob);
  const driver = await load(new Blob([FS.readFile(${JSON.stringify(shotPath)})], { type: 'image/png' }));
  const real = await load(await (await fetch('data:image/png;base64,${realB64}')).blob());
  const grey = (img) => {
    const t = document.createElement('canvas');
    t.width = c.width; t.height = c.height;
    const ctx = t.getContext('2d');
    ctx.drawImage(img, 0, 0, c.width, c.height);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    const g = new Float32Array(c.width * c.height);
    for (let i = 0; i < g.length; i++) g[i] = 0.299 * d[4 * i] + 0.587 * d[4 * i + 1] + 0.114 * d[4 * i + 2];
    return g;
  };
  const gd = grey(driver), gr = grey(real), gc = grey(c);
  const distance = (a, b, x0, y0, x1, y1) => {
    let sum = 0, cells = 0;
    for (let y = y0; y + 8 <= y1; y += 8)
      for (let x = x0; x + 8 <= x1; x += 8) {
        let ma = 0, mb = 0;
        for (let yy = y; yy < y + 8; yy++)
          for (let xx = x; xx < x + 8; xx++) { ma += a[yy * c.width + xx]; mb += b[yy * c.width + xx]; }
        sum += Math.abs(ma - mb) / 64;
        cells++;
      }
    return cells ? sum / cells : 0;
  };
  const sx = c.width / cr.width, sy = c.height / cr.height;
  const out = [];
  for (const p of Module.kv ? Module.kv.pages.values() : []) {
    if (!p.loaded) continue;
    const r = p.frame.getBoundingClientRect();
    const x0 = Math.max(0, Math.round((r.left - cr.left) * sx)), y0 = Math.max(0, Math.round((r.top - cr.top) * sy));
    const x1 = Math.min(c.width, Math.round((r.right - cr.left) * sx)), y1 = Math.min(c.height, Math.round((r.bottom - cr.top) * sy));
    if (x1 - x0 < 8 || y1 - y0 < 8) continue;
    out.push({ page: p.pageUrl.replace(/^.*[/]/, ''), driver: distance(gd, gr, x0, y0, x1, y1), canvas: distance(gc, gr, x0, y0, x1, y1) });
  }
  return out;
})()`;

async function main() {
  const page = await devtools.open(profile);
  let meaningful = 0, compared = 0;
  try {
    await page.send('Page.navigate', { url: playUrl + '?driver=1&seed=1&clock=1766620800&device-id=shot-check' });
    await page.waitForDriver();
    const script = fs.readFileSync(path.join(__dirname, 'scenario', 'first.txt'), 'utf8');
    for (const raw of script.split('\n')) {
      const shot = /^screenshot\s+(.+)$/.exec(raw.trim());
      const line = shot ? 'screenshot /tmp/shot_check.png' : raw;
      const a = await page.evaluate(`Module.kumoriDriver(${JSON.stringify(line)})`);
      if (a === null) continue;
      if (!JSON.parse(a).ok) throw new Error(`"${line}" failed: ${a}`);
      if (!shot) continue;
      const rect = await page.evaluate(`(() => { const r = document.getElementById('canvas').getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height, scale: document.getElementById('canvas').width / r.width }; })()`);
      const real = (await page.send('Page.captureScreenshot', { format: 'png', clip: rect })).data;
      for (const f of await page.evaluate(measure('/tmp/shot_check.png', real))) {
        const where = `${path.basename(shot[1])}, ${f.page}`;
        ++compared;
        if (f.canvas > BOUND) ++meaningful;
        check(f.driver <= BOUND, `${where}: the screenshot shows the web view (distance ${f.driver.toFixed(2)}, ` +
          `the canvas alone ${f.canvas.toFixed(2)}, bound ${BOUND})`);
      }
    }
    check(compared > 0, `web views compared: ${compared}`);
    check(meaningful > 0, `web views whose absence the bound sees: ${meaningful}`);
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('shot_check: ' + e.message);
  process.exit(2);
});
