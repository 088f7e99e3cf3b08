// Headless chromium over the DevTools pipe: one page of a portrait phone's
// size, commands as promises.
//   const page = await require('./devtools').open(PROFILE_DIR); await page.send(method, params); page.close();
'use strict';
const { spawn } = require('child_process');

async function open(profile, width = 360, height = 640) {
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, `--window-size=${width},${height}`,
    '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const chrome = spawn('/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const toChrome = chrome.stdio[3], fromChrome = chrome.stdio[4];
  let next = 1, buffered = '';
  const waiting = new Map();
  const events = [];
  fromChrome.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (!msg.id) { events.push(msg); continue; }
      const w = waiting.get(msg.id);
      if (!w) continue;
      waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(JSON.stringify(msg.error)));
      else w.resolve(msg.result);
    }
  });
  const raw = (method, params, sessionId) => {
    const id = next++;
    toChrome.write(JSON.stringify({ id, method, params: params || {}, sessionId }) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
  };
  const { targetId } = await raw('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await raw('Target.attachToTarget', { targetId, flatten: true });
  await raw('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: true }, sessionId);
  return {
    events,
    send: (method, params) => raw(method, params, sessionId),
    // The value of a page expression.
    evaluate: async (expression) => (await raw('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result.value,
    click: async (x, y) => {
      for (const type of ['mousePressed', 'mouseReleased'])
        await raw('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }, sessionId);
    },
    screenshot: async () => Buffer.from((await raw('Page.captureScreenshot', { format: 'png' }, sessionId)).data, 'base64'),
    close: () => new Promise((resolve) => {
      raw('Browser.close').catch(() => {});
      setTimeout(() => { chrome.kill(); resolve(); }, 500);
    }),
  };
}

module.exports = { open };
