// Opens a page in headless chromium over the DevTools pipe, waits until the
// game has drawn `frames` frames (Module.kcFrames), and saves a screenshot.
// With TAP (x,y in window pixels) it then clicks there, waits 120 frames more,
// saves OUT.tapped.png and fails when the page did not change.
//   node page_shot.js URL OUT.png PROFILE_DIR [frames] [TAP]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');

const [url, out, profile, framesArg, tapArg] = process.argv.slice(2);
const frames = Number(framesArg || 30);
const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--window-size=360,640',
  '--remote-debugging-pipe', 'about:blank'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const chrome = spawn('/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const toChrome = chrome.stdio[3], fromChrome = chrome.stdio[4];

let next = 1, buffered = '';
const waiting = new Map();
fromChrome.on('data', (chunk) => {
  buffered += chunk.toString('utf8');
  let end;
  while ((end = buffered.indexOf('\0')) >= 0) {
    const msg = JSON.parse(buffered.slice(0, end));
    buffered = buffered.slice(end + 1);
    const w = msg.id && waiting.get(msg.id);
    if (!w) continue;
    waiting.delete(msg.id);
    if (msg.error) w.reject(new Error(JSON.stringify(msg.error)));
    else w.resolve(msg.result);
  }
});
function send(method, params, sessionId) {
  const id = next++;
  toChrome.write(JSON.stringify({ id, method, params: params || {}, sessionId }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  // A portrait phone's window.
  await send('Emulation.setDeviceMetricsOverride', { width: 360, height: 640, deviceScaleFactor: 1, mobile: true },
    sessionId);
  await send('Page.navigate', { url }, sessionId);
  const deadline = Date.now() + 60000;
  let drawn = 0;
  const waitFor = async (n) => {
    while (drawn < n) {
      if (Date.now() > deadline) throw new Error('the game drew ' + drawn + ' frames in 60 s');
      await sleep(100);
      const r = await send('Runtime.evaluate', { expression: '(window.Module && Module.kcFrames) | 0' }, sessionId);
      drawn = r.result.value;
    }
  };
  const shoot = async (file) => {
    const shot = Buffer.from((await send('Page.captureScreenshot', { format: 'png' }, sessionId)).data, 'base64');
    fs.writeFileSync(file, shot);
    return shot;
  };
  await waitFor(frames);
  const first = await shoot(out);
  console.log('page_shot: ' + drawn + ' frames drawn, ' + out);
  if (!tapArg) return;
  const [x, y] = tapArg.split(',').map(Number);
  for (const type of ['mousePressed', 'mouseReleased'])
    await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }, sessionId);
  await waitFor(drawn + 120);
  const tapped = out.replace(/\.png$/, '') + '.tapped.png';
  if (first.equals(await shoot(tapped))) throw new Error('nothing changed after a tap at ' + tapArg);
  console.log('page_shot: the tap at ' + tapArg + ' changed the page, ' + tapped);
}

main().then(() => 0, (e) => { console.error('page_shot: ' + e.message); return 1; }).then((status) => {
  send('Browser.close').catch(() => {});
  setTimeout(() => { chrome.kill(); process.exit(status); }, 500);
});
