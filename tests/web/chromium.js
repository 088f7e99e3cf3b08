// Headless chromium over the DevTools pipe: one page at a given viewport,
// DevTools commands and events, and the game's own measures read from the page.
'use strict';
const { spawn } = require('child_process');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts chromium with a fresh profile in `profile` and opens one blank page
// of width x height CSS pixels at `dpr` device pixels each.
async function open({ profile, width = 360, height = 640, dpr = 1, mobile = true }) {
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, `--window-size=${width},${height}`,
    '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const chrome = spawn('/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const toChrome = chrome.stdio[3], fromChrome = chrome.stdio[4];
  let next = 1, buffered = '';
  const waiting = new Map(), listeners = new Map();
  fromChrome.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.method) {
        for (const fn of listeners.get(msg.method) || []) fn(msg.params);
        continue;
      }
      const w = msg.id && waiting.get(msg.id);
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
  const send = (method, params) => raw(method, params, sessionId);
  await send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: dpr, mobile });
  // The page's console and uncaught errors, on standard error.
  await send('Runtime.enable');
  const say = (t) => process.stderr.write('page: ' + t + '\n');
  listeners.set('Runtime.consoleAPICalled', [(p) => say(p.args.map((a) => a.value ?? a.description).join(' '))]);
  listeners.set('Runtime.exceptionThrown', [(p) => say(p.exceptionDetails.exception?.description ||
    p.exceptionDetails.text)]);
  const page = {
    send,
    on(method, fn) {
      if (!listeners.has(method)) listeners.set(method, []);
      listeners.get(method).push(fn);
    },
    async evaluate(expression) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    // Waits until the game has drawn `n` frames in all (Module.kcFrames).
    async frames(n, seconds = 60) {
      const deadline = Date.now() + seconds * 1000;
      for (;;) {
        const drawn = await page.evaluate('(window.Module && Module.kcFrames) | 0');
        if (drawn >= n) return drawn;
        if (Date.now() > deadline) throw new Error(`the game drew ${drawn} of ${n} frames in ${seconds} s`);
        await sleep(50);
      }
    },
    async drawn() { return page.evaluate('(window.Module && Module.kcFrames) | 0'); },
    // The content area's visible height (_H): 1136 on a 640x1136 screen, more on a taller one.
    async contentHeight() {
      return page.evaluate(`(function() {
        const c = document.getElementById('canvas');
        return c.height / Math.min(c.width / 640, c.height / 1136);
      })()`);
    },
    // A tap at content coordinates, through the canvas's letterbox.
    async tap(cx, cy) {
      const [x, y] = await page.evaluate(`(function() {
        const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
        const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
        return [r.left + (off + ${cx} * s) * r.width / c.width, r.top + ${cy} * s * r.height / c.height];
      })()`);
      for (const type of ['mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    },
    async screenshot() {
      return Buffer.from((await send('Page.captureScreenshot', { format: 'png' })).data, 'base64');
    },
    async close() {
      raw('Browser.close').catch(() => {});
      await sleep(300);
      chrome.kill();
    },
  };
  return page;
}

// Writes files into the page's documents (IndexedDB) and waits until they are stored.
function storeDocuments(page, files) {
  return page.evaluate(`new Promise(function(done, fail) {
    const files = ${JSON.stringify(files)};
    for (const name in files) FS.writeFile('/documents/' + name, files[name]);
    FS.syncfs(false, function(err) { if (err) fail(String(err)); else done(true); });
  })`);
}

module.exports = { open, storeDocuments, sleep };
