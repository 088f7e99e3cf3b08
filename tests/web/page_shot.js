// Opens a page in headless chromium over the DevTools pipe, waits until the
// game has drawn `frames` frames (Module.kcFrames), and saves a screenshot.
// With TAP (x,y in window pixels) it then clicks there, waits 120 frames more,
// saves OUT.tapped.png and fails when the page did not change.
//   node page_shot.js URL OUT.png PROFILE_DIR [frames] [TAP]
'use strict';
const fs = require('fs');
const { openPage, sleep } = require('./chromium');

const [url, out, profile, framesArg, tapArg] = process.argv.slice(2);
const frames = Number(framesArg || 30);
let page;

async function main() {
  // A portrait phone's window.
  page = await openPage(url, profile);
  const deadline = Date.now() + 60000;
  let drawn = 0;
  const waitFor = async (n) => {
    while (drawn < n) {
      if (Date.now() > deadline) throw new Error('the game drew ' + drawn + ' frames in 60 s');
      await sleep(100);
      drawn = await page.evaluate('(window.Module && Module.kcFrames) | 0');
    }
  };
  const shoot = async (file) => {
    const shot = Buffer.from((await page.send('Page.captureScreenshot', { format: 'png' })).data, 'base64');
    fs.writeFileSync(file, shot);
    return shot;
  };
  await waitFor(frames);
  const first = await shoot(out);
  console.log('page_shot: ' + drawn + ' frames drawn, ' + out);
  if (!tapArg) return;
  const [x, y] = tapArg.split(',').map(Number);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  await waitFor(drawn + 120);
  const tapped = out.replace(/\.png$/, '') + '.tapped.png';
  if (first.equals(await shoot(tapped))) throw new Error('nothing changed after a tap at ' + tapArg);
  console.log('page_shot: the tap at ' + tapArg + ' changed the page, ' + tapped);
}

main().then(() => 0, (e) => { console.error('page_shot: ' + e.message); return 1; }).then(async (status) => {
  if (page) await page.close();
  process.exit(status);
});
