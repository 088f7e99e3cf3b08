// Headless chromium driven over the DevTools pipe, for the browser checks:
// opens one page in a portrait phone's window and offers what the checks do
// with it (evaluate, wait for the game's frames, click, screenshot).
//   const page = await require('./devtools').open(url, profileDir);
'use strict';
const { spawn } = require('child_process');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function open(url, profile, { width = 360, height = 640, extraArgs = [] } = {}) {
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, `--window-size=${width},${height}`,
    ...extraArgs, '--remote-debugging-pipe', 'about:blank'];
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
  const call = (method, params, sessionId) => {
    const id = next++;
    toChrome.write(JSON.stringify({ id, method, params: params || {}, sessionId }) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
  };

  const { targetId } = await call('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await call('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => call(method, params, sessionId);
  await send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: true });
  await send('Page.navigate', { url });

  const page = {
    send,
    async evaluate(expression) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true });
      if (r.exceptionDetails) throw new Error('page: ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    drawn: 0,
    // Until the game has drawn n frames (Module.kcFrames); deadline in ms since the epoch.
    async waitForFrames(n, deadline) {
      while (page.drawn < n) {
        if (Date.now() > deadline) throw new Error('the game drew ' + page.drawn + ' frames in time');
        await sleep(100);
        page.drawn = await page.evaluate('(window.Module && Module.kcFrames) | 0');
      }
    },
    async click(x, y) {
      for (const type of ['mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    },
    async screenshot() {
      return Buffer.from((await send('Page.captureScreenshot', { format: 'png' })).data, 'base64');
    },
    close() {
      call('Browser.close').catch(() => {});
      return sleep(500).then(() => chrome.kill());
    },
  };
  return page;
}

module.exports = { open, sleep };
