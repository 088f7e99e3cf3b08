// Headless chromium driven over the DevTools pipe (fd 3 and 4, messages ended
// by NUL): one page in a portrait phone's window, for the page checks.
//   const page = await openPage(url, profileDir);
//   await page.evaluate('1 + 1');  await page.send('Page.reload');  page.close();
'use strict';
const { spawn } = require('child_process');

const kFlags = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--window-size=360,640'];

function launch(profile) {
  const args = kFlags.concat(['--user-data-dir=' + profile, '--remote-debugging-pipe', 'about:blank']);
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
  const failAll = () => {
    for (const w of waiting.values()) w.reject(new Error('chromium ended'));
    waiting.clear();
  };
  chrome.on('exit', failAll);
  const send = (method, params, sessionId) => {
    const id = next++;
    toChrome.write(JSON.stringify({ id, method, params: params || {}, sessionId }) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
  };
  return { chrome, send };
}

// A page at `url` in a 360x640 portrait window at scale 1.
async function openPage(url, profile) {
  const { chrome, send } = launch(profile);
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Emulation.setDeviceMetricsOverride', { width: 360, height: 640, deviceScaleFactor: 1, mobile: true },
    sessionId);
  await send('Page.enable', {}, sessionId);
  await send('Page.navigate', { url }, sessionId);
  const page = {
    send: (method, params) => send(method, params, sessionId),
    // The value of an expression in the page; a Promise is awaited.
    evaluate: async (expression) => {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (r.exceptionDetails) {
        const e = r.exceptionDetails;
        throw new Error((e.exception && e.exception.description) || e.text);
      }
      return r.result.value;
    },
    close: () => new Promise((resolve) => {
      send('Browser.close').catch(() => {});
      const t = setTimeout(() => chrome.kill(), 2000);
      chrome.once('exit', () => { clearTimeout(t); resolve(); });
      if (chrome.exitCode !== null) { clearTimeout(t); resolve(); }
    }),
  };
  return page;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { openPage, sleep };
