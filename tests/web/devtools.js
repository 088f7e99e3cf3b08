// Headless chromium over the DevTools pipe: one page of a portrait phone's
// size (or any, at a device pixel ratio), commands as promises; extraArgs go
// to chromium's command line. And the game's page read and driven through it
// (frames drawn, taps in content units, documents written into its IndexedDB).
//   const page = await require('./devtools').open(PROFILE_DIR); await page.send(method, params); page.close();
// page.kill() ends chromium and its helpers at once (SIGKILL, no shutdown), as a crash would.
'use strict';
const { spawn } = require('child_process');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function open(profile, width = 360, height = 640, extraArgs = [], dpr = 1) {
  // Without a folder of its own chromium would write its profile where it was started.
  if (typeof profile !== 'string' || profile === '') throw new Error('devtools.open: no profile folder given');
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, `--window-size=${width},${height}`,
    ...extraArgs, '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const chrome = spawn('/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
  const toChrome = chrome.stdio[3], fromChrome = chrome.stdio[4];
  let next = 1, buffered = '';
  const waiting = new Map();
  // Per tab (DevTools session): its events and the listeners of each event
  // name; the browser's own events go to the first tab's.
  const sessions = new Map();
  let firstTab = null;
  fromChrome.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (!msg.id) {
        const tab = sessions.get(msg.sessionId) || firstTab;
        if (!tab) continue;
        tab.events.push(msg);
        for (const fn of tab.listeners.get(msg.method) || []) fn(msg.params);
        continue;
      }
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
  // A new tab of this browser (its profile, its storage) at the phone's size;
  // one after the first opens behind it, so that the first stays shown.
  const tab = async () => {
    const { targetId } = await raw('Target.createTarget', { url: 'about:blank', background: firstTab !== null });
    const { sessionId } = await raw('Target.attachToTarget', { targetId, flatten: true });
    const events = [], listeners = new Map();
    sessions.set(sessionId, { events, listeners });
    if (!firstTab) firstTab = sessions.get(sessionId);
    await raw('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: dpr, mobile: true }, sessionId);
    const evaluate = async (expression) => {
      const r = await raw('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
      if (r.exceptionDetails) {
        const e = r.exceptionDetails;
        throw new Error((e.exception && e.exception.description) || e.text);
      }
      return r.result.value;
    };
    return {
      events,
      // Calls fn with the parameters of every event of that name from now on.
      on: (method, fn) => {
        if (!listeners.has(method)) listeners.set(method, []);
        listeners.get(method).push(fn);
      },
      send: (method, params) => raw(method, params, sessionId),
      // The value of a page expression (a Promise is awaited); its exception is thrown here.
      evaluate,
    };
  };
  const { events, on, send, evaluate } = await tab();
  const page = {
    events,
    on,
    send,
    evaluate,
    // Another tab of the same browser, with events, on, send and evaluate.
    openTab: tab,
    click: async (x, y) => {
      for (const type of ['mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    },
    screenshot: async () => Buffer.from((await send('Page.captureScreenshot', { format: 'png' })).data, 'base64'),
    close: () => new Promise((resolve) => {
      raw('Browser.close').catch(() => {});
      setTimeout(() => { chrome.kill(); resolve(); }, 500);
    }),
    kill: () => new Promise((resolve) => {
      const gone = () => {
        try { process.kill(-chrome.pid, 0); } catch (e) { return resolve(); }
        setTimeout(gone, 50);
      };
      try { process.kill(-chrome.pid, 'SIGKILL'); } catch (e) {}
      gone();
    }),
    // Until a driven page (?driver=1) takes driver commands.
    waitForDriver: async (ms = 60000) => {
      const deadline = Date.now() + ms;
      while (!(await page.evaluate("typeof Module === 'object' && typeof Module.kumoriDriver === 'function'"))) {
        if (Date.now() > deadline) throw new Error(`the page took no driver commands within ${ms / 1000} s (is driver=1 in its address?)`);
        await sleep(50);
      }
    },
    // Frames the game has drawn (Module.kcFrames), as last read.
    drawn: 0,
    // Until the game has drawn n frames; deadline in ms since the epoch.
    waitForFrames: async (n, deadline) => {
      while (page.drawn < n) {
        if (Date.now() > deadline) throw new Error('the game drew ' + page.drawn + ' frames in time');
        await sleep(100);
        page.drawn = await page.evaluate('(window.Module && Module.kcFrames) | 0');
      }
    },
  };
  return page;
}

// The page's console lines and uncaught errors, on standard error.
async function forwardConsole(page) {
  await page.send('Runtime.enable');
  const say = (t) => process.stderr.write('page: ' + t + '\n');
  page.on('Runtime.consoleAPICalled', (p) => say(p.args.map((a) => a.value ?? a.description).join(' ')));
  page.on('Runtime.exceptionThrown', (p) => say(p.exceptionDetails.exception?.description || p.exceptionDetails.text));
}

// Opens url in the page and waits until the new document has replaced the old
// one (whose frame count would otherwise still answer for a while).
async function navigate(page, url, seconds = 30) {
  await page.evaluate('window.kcLeaving = true');
  await page.send('Page.navigate', { url });
  const deadline = Date.now() + seconds * 1000;
  // While the documents change over, the question may go unanswered: ask again.
  const leaving = () => page.evaluate('window.kcLeaving === true').catch(() => true);
  while (await leaving()) {
    if (Date.now() > deadline) throw new Error('the page did not leave for ' + url);
    await sleep(20);
  }
  page.drawn = 0;
}

// Frames the game has drawn so far, read now.
async function drawn(page) {
  page.drawn = await page.evaluate('(window.Module && Module.kcFrames) | 0');
  return page.drawn;
}

// Until the game has drawn `n` frames in all, for at most `seconds`.
const waitFrames = (page, n, seconds = 60) => page.waitForFrames(n, Date.now() + seconds * 1000);

// The content area's visible height (_H): 1136 on a 640x1136 screen, more on a taller one.
const contentHeight = (page) => page.evaluate(`(function() {
  const c = document.getElementById('canvas');
  return c.height / Math.min(c.width / 640, c.height / 1136);
})()`);

// A click at content coordinates, through the canvas's letterbox.
async function tapContent(page, cx, cy) {
  const [x, y] = await page.evaluate(`(function() {
    const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
    const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
    return [r.left + (off + ${cx} * s) * r.width / c.width, r.top + ${cy} * s * r.height / c.height];
  })()`);
  await page.click(x, y);
}

// Writes files into the game's documents (IndexedDB) with its frames stopped,
// and waits until they are stored; the next load starts from them.
async function storeDocuments(page, files) {
  const stored = await page.evaluate(`new Promise(function(done) {
    Module.kwStopLoop();
    const files = ${JSON.stringify(files)};
    for (const name in files) FS.writeFile('/documents/' + name, files[name]);
    FS.syncfs(false, function(err) { done(!err); });
  })`);
  if (stored !== true) throw new Error('the documents were not stored');
}

module.exports = { open, sleep, forwardConsole, navigate, drawn, waitFrames, contentHeight, tapContent, storeDocuments };
