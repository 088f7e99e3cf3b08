// The larger pictures come from res/ beside the page on first use: the first
// screen's program and data carry only their headers, a driven page's
// screenshot waits for the pictures it shows, a capture is written again once
// the pictures it left out have come, and a picture that fails to
// download is drawn as nothing, the game goes on, and a later use fetches it.
//   node pictures_check.js ORIGIN PROFILE_DIR
'use strict';
const { open, navigate, sleep, drawn, waitFrames, storeDocuments } = require('./devtools');

const [origin, profile] = process.argv.slice(2);
let failures = 0;
const report = (ok, what) => {
  console.log((ok ? 'ok ' : 'FAIL ') + what);
  if (!ok) failures++;
};

// The pictures the page knows of, from its canvas renderer.
const pictures = (page) => page.evaluate(`(function() {
  const out = [];
  if (!Module.kc) return out;
  Module.kc.pictures.forEach(function(p, path) {
    out.push({ path: path, served: !!p.url, used: p.used | 0, ready: !!p.img, failed: !!p.failed, loading: !!p.loading, tries: p.tries | 0,
               page: !!p.page });
  });
  return out;
})()`);
// Those drawn in the last frames (a picture of a screen left behind is not used again).
const inUse = async (page) => {
  const frame = await drawn(page);
  return (await pictures(page)).filter((p) => p.served && p.used >= frame - 10);
};

// The page's requests for res/ go to `held.answer` while it is set (counted in held.seen), else on.
async function intercept(page, held) {
  page.on('Fetch.requestPaused', async (p) => {
    try {
      if (!held.answer) return await page.send('Fetch.continueRequest', { requestId: p.requestId });
      held.seen++;
      await held.answer(p);
    } catch (e) { /* the page went away */ }
  });
  await page.send('Fetch.enable', { patterns: [{ urlPattern: '*/play/res/*', requestStage: 'Request' }] });
}

async function main() {
  const page = await open(profile, 360, 640);
  let thrown = 0;
  await page.send('Runtime.enable');
  page.on('Runtime.exceptionThrown', (p) => {
    thrown++;
    process.stderr.write('page: ' + (p.exceptionDetails.exception?.description || p.exceptionDetails.text) + '\n');
  });
  try {
    // What the page loads with its program: the served pictures are not in it.
    const requested = [];
    page.on('Network.requestWillBeSent', (p) => requested.push(p.request.url));
    await page.send('Network.enable');
    const held = { seen: 0, answer: async (p) => {
      await sleep(700);
      await page.send('Fetch.continueRequest', { requestId: p.requestId });
    } };
    await intercept(page, held);

    // A driven page: its screenshot waits for the pictures on screen, however slowly they come.
    const driven = `${origin}/play/?driver=1&seed=1&clock=1766620800&device-id=kumori-pictures`;
    const ready = () => page.evaluate(`new Promise(function(r) {
      (function w() { if (window.Module && Module.kumoriDriver) r(); else setTimeout(w, 20); })();
    })`);
    await navigate(page, driven);
    await ready();
    const listed = await page.evaluate('Object.keys(JSON.parse(new TextDecoder().decode(FS.readFile("/web/pictures.json")))).length');
    report(listed > 0, `${listed} pictures listed as fetched on use`);
    const headerOnly = await page.evaluate(`(function() {
      const m = JSON.parse(new TextDecoder().decode(FS.readFile("/web/pictures.json")));
      return Object.keys(m).every(function(k) { return FS.stat("/res/" + k).size < 512; });
    })()`);
    report(headerOnly, 'the preloaded files of those pictures are their headers alone');
    const shot = async (name) => {
      const a = await page.evaluate(`Promise.resolve(Module.kumoriDriver("screenshot /tmp/${name}.png"))`);
      return JSON.parse(a);
    };
    // Past the launch picture (packed with the program) to the first screen drawn from fetched pictures.
    const step = (line) => page.evaluate(`Promise.resolve(Module.kumoriDriver(${JSON.stringify(line)}))`);
    for (const line of ['wait-net 10', 'wait 3000', 'wait-net 10', 'wait 1000']) await step(line);
    const first = await shot('first');
    let list = await pictures(page);
    const served = list.filter((p) => p.served);
    report(first.ok === true && held.seen > 0 && served.length > 0 && served.every((p) => p.ready),
      `a screenshot waits for its ${served.length} fetched pictures (${held.seen} requests held 700 ms)`);
    const same = await page.evaluate(`(function() {
      const a = FS.readFile("/tmp/first.png");
      return Module.kumoriDriver("screenshot /tmp/second.png").then(function() {
        const b = FS.readFile("/tmp/second.png");
        return a.length === b.length && a.every(function(v, i) { return v === b[i]; });
      });
    })()`);
    report(same, 'the first screenshot already shows every picture (the same as one taken after)');
    // (and the sounds, which are fetched too)
    report(requested.some((u) => /\/play\/res\//.test(u)) &&
      !requested.some((u) => /\/play\/res\//.test(u) && !/\.(webp|png|jpe?g|mp3)(\?|$)/.test(u)),
      'pictures are fetched from res/, nothing else');

    // A capture (the share picture) made while its pictures are still on their way: written
    // again whole once they have come.
    let release;
    const released = new Promise((r) => { release = r; });
    held.seen = 0;
    held.answer = async (p) => {
      await released;
      await page.send('Fetch.continueRequest', { requestId: p.requestId });
    };
    await page.send('Network.setCacheDisabled', { cacheDisabled: true });
    await storeDocuments(page, { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' });
    await navigate(page, driven);
    await ready();
    const d = step;
    // The play screen, after the start's requests.
    for (const line of ['wait-net 10', 'wait 3000', 'wait-net 10', 'wait 1000']) await d(line);
    const scene = JSON.parse(await d('state')).scene;
    const share = () => page.evaluate(`(function() {
      try { return Array.from(FS.readFile("/documents/share.jpg")).join(","); } catch (e) { return ""; }
    })()`);
    const tapped = JSON.parse(await d('tap 585 70'));   // the header's camera
    const early = await share();
    release();
    await page.evaluate(`new Promise(function(r) { (function w() { if (!(Module.kcDecoding > 0)) r(); else setTimeout(w, 20); })(); })`);
    await sleep(200);
    const later = await share();
    report(/play/.test(scene) && tapped.ok && held.seen > 0 && early !== '' && later !== '' && later !== early,
      `a capture of the ${scene} screen made while ${held.seen} pictures were on their way is written again once they came`);
    const again = await share();
    report(again === later, 'and only once');
    held.answer = null;

    // Downloads that fail: drawn as nothing, the game goes on, the next use after a pause fetches again.
    const failing = [
      ['a network error', (p) => page.send('Fetch.failRequest', { requestId: p.requestId, errorReason: 'ConnectionReset' })],
      ['not found', (p) => page.send('Fetch.fulfillRequest', { requestId: p.requestId, responseCode: 404, body: '' })],
      ['not a picture', (p) => page.send('Fetch.fulfillRequest', {
        requestId: p.requestId, responseCode: 200, body: Buffer.from('<html>oops</html>').toString('base64'),
        responseHeaders: [{ name: 'Content-Type', value: 'image/png' }] })],
    ];
    // The network's answers as they come: the page's offline copy would answer them instead.
    await page.send('Network.setBypassServiceWorker', { bypass: true });
    for (const [name, answer] of failing) {
      held.seen = 0;
      held.answer = answer;
      await page.send('Network.setCacheDisabled', { cacheDisabled: true });
      const before = thrown;
      await navigate(page, `${origin}/play/?seed=1`);
      await waitFrames(page, 90);
      await sleep(300);
      list = await pictures(page);
      const failed = list.filter((p) => p.served && p.failed);
      const frames = await drawn(page);
      await sleep(500);
      const going = (await drawn(page)) > frames;
      // (but the launch picture, which the page itself shows and the canvas takes from there)
      report(held.seen > 0 && failed.length > 0 && !list.some((p) => p.served && p.ready && !p.page) && going && thrown === before,
        `${name}: ${failed.length} pictures drawn as nothing, the game goes on (${held.seen} requests failed)`);
      held.answer = null;
      // Retried on a use after the pause (1 s after the first failure).
      const until = Date.now() + 8000;
      let now = [];
      while (Date.now() < until) {
        now = await inUse(page);
        if (now.length > 0 && now.every((p) => p.ready)) break;
        await sleep(100);
      }
      report(now.length > 0 && now.every((p) => p.ready && !p.failed && p.tries === 0),
        `${name}: the pictures on screen fetched again on a later use (${now.length} shown)`);
    }
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('pictures_check: ' + e.message);
  process.exit(2);
});
