// Runs the web-view and capture checks (views_check.cpp) in headless chromium:
// opens the page, makes the clicks, window sizes and screenshots it asks for, prints its
// lines and exits 0 when every case is ok. Files the program names
// (Module.kvCheck.file: its own screenshots) are kept beside the screenshots.
//   node views_check.js URL PROFILE_DIR SHOTS_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const devtools = require('./devtools');

const [url, profile, shots] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main(page) {
  await page.send('Page.navigate', { url });
  const deadline = Date.now() + 90000;
  let printed = 0;
  for (;;) {
    if (Date.now() > deadline) throw new Error('the checks did not finish in 90 s');
    await sleep(50);
    const s = await page.evaluate('window.Module && Module.kvCheck ? JSON.stringify(Module.kvCheck) : ""');
    if (!s) continue;
    const c = JSON.parse(s);
    for (; printed < c.lines.length; printed++) console.log('views_check: ' + c.lines[printed]);
    if (c.want) {
      await page.click(c.want.x, c.want.y);
      await page.evaluate('Module.kvCheck.want = null');
    }
    if (c.window) {
      await page.send('Emulation.setDeviceMetricsOverride',
        { width: c.window.width, height: c.window.height, deviceScaleFactor: 1, mobile: true });
      await page.evaluate('Module.kvCheck.window = null');
    }
    if (c.shot) {
      const file = path.join(shots, c.shot + '.png');
      fs.writeFileSync(file, await page.screenshot());
      console.log('views_check: screenshot ' + file);
      await page.evaluate('Module.kvCheck.shot = null');
    }
    if (c.file) {
      const file = path.join(shots, c.file.name + '.png');
      const data = await page.evaluate('(function () { const b = FS.readFile(' + JSON.stringify(c.file.path) +
        '); let s = ""; for (let i = 0; i < b.length; i++) s += String.fromCharCode(b[i]); return btoa(s); })()');
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
      console.log('views_check: the program\'s screenshot ' + file);
      await page.evaluate('Module.kvCheck.file = null');
    }
    if (c.done) return c.failed === 0 && c.lines.length > 0 ? 0 : 1;
  }
}

devtools.open(profile).then(async (page) => {
  let status = 1;
  try {
    status = await main(page);
  } catch (e) {
    console.error('views_check: ' + e.message);
  }
  await page.close();
  process.exit(status);
});
