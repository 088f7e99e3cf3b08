// Opens a page in headless chromium over the DevTools pipe, waits until the
// game has drawn `frames` frames (Module.kcFrames), and saves a screenshot.
// With TAP (x,y in window pixels) it then clicks there, waits 120 frames more,
// saves OUT.tapped.png and fails when the page did not change.
//   node page_shot.js URL OUT.png PROFILE_DIR [frames] [TAP]
'use strict';
const fs = require('fs');
const devtools = require('./devtools');

const [url, out, profile, framesArg, tapArg] = process.argv.slice(2);
const frames = Number(framesArg || 30);
let page = null;

async function main() {
  // A portrait phone's window.
  page = await devtools.open(profile, 360, 640);
  await page.send('Page.navigate', { url });
  const deadline = Date.now() + 60000;
  const shoot = async (file) => {
    const shot = await page.screenshot();
    fs.writeFileSync(file, shot);
    return shot;
  };
  await page.waitForFrames(frames, deadline);
  const first = await shoot(out);
  console.log('page_shot: ' + page.drawn + ' frames drawn, ' + out);
  if (!tapArg) return;
  const [x, y] = tapArg.split(',').map(Number);
  await page.click(x, y);
  await page.waitForFrames(page.drawn + 120, deadline);
  const tapped = out.replace(/\.png$/, '') + '.tapped.png';
  if (first.equals(await shoot(tapped))) throw new Error('nothing changed after a tap at ' + tapArg);
  console.log('page_shot: the tap at ' + tapArg + ' changed the page, ' + tapped);
}

main().then(() => 0, (e) => { console.error('page_shot: ' + e.message); return 1; }).then(async (status) => {
  if (page) await page.close();
  process.exit(status);
});
