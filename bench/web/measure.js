// The browser build measured in headless chromium on loopback: bytes on the
// wire until the first screen (Network domain, as served, headers included),
// navigation start to the first frame drawn (and to the first with all its
// pictures), and the cost of a frame (the step and its drawing, the canvas's
// pixels made before the clock is read) on a returning player's play screen
// and on the charge screen. Prints "KEY VALUE" lines.
//   node measure.js ORIGIN PROFILE_DIR
'use strict';
const { open, forwardConsole, navigate, drawn, waitFrames, contentHeight, tapContent, storeDocuments } = require('../../tests/web/devtools');

const [origin, profile] = process.argv.slice(2);
const frames = 600;
// Past the prologue and the tutorial, today's login offer made (as the native benchmark's player).
const returning = { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' };

function stats(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return `${mean.toFixed(4)} ${s[Math.floor(s.length / 2)].toFixed(4)}`;
}

async function main() {
  // The first visit: nothing cached, a fresh profile.
  const page = await open(profile, 640, 1136);
  await forwardConsole(page);
  const url = `${origin}/play/?seed=1&screen=640x1136`;
  const requests = new Map(), finished = [];
  page.on('Network.requestWillBeSent', (p) => {
    if (!requests.has(p.requestId)) requests.set(p.requestId, { url: p.request.url, ts: p.timestamp, wall: p.wallTime });
  });
  page.on('Network.loadingFinished', (p) => finished.push({ id: p.requestId, ts: p.timestamp, bytes: p.encodedDataLength }));
  try {
    await page.send('Network.enable');
    await page.send('Network.setCacheDisabled', { cacheDisabled: true });
    await navigate(page, url);
    await waitFrames(page, 1);
    const [origin0, first] = await page.evaluate("[performance.timeOrigin, Module.kcFirstFrameMs]");
    await waitFrames(page, 120);
    const firstFull = await page.evaluate('Module.kcFirstFullFrameMs || 0');
    // Network times are a monotonic clock: to the wall through each request's start.
    const wallOf = (f) => {
      const r = requests.get(f.id);
      return r ? (r.wall + (f.ts - r.ts)) * 1000 : Infinity;
    };
    let bytes = 0, count = 0, program = 0, fullBytes = 0, fullCount = 0, pictures = 0;
    for (const f of finished) {
      const at = wallOf(f);
      const url = requests.get(f.id) ? requests.get(f.id).url : '';
      // The pictures fetched on first use come after the first frame: counted to the frame that shows them.
      if (firstFull && at <= origin0 + firstFull) {
        fullBytes += f.bytes;
        fullCount++;
        if (/\/play\/res\//.test(url)) pictures += f.bytes;
      }
      if (at > origin0 + first) continue;
      bytes += f.bytes;
      count++;
      if (/kumori\.(wasm|data|js)$/.test(url)) program += f.bytes;
    }
    console.log(`first_screen_bytes ${bytes} requests ${count} program ${program}`);
    if (firstFull) console.log(`full_screen_bytes ${fullBytes} requests ${fullCount} pictures ${pictures}`);
    console.log(`first_frame_ms ${first.toFixed(1)} full_ms ${firstFull ? firstFull.toFixed(1) : '-'}`);

    // A returning player: the play screen, then the charge screen.
    await page.send('Network.setCacheDisabled', { cacheDisabled: false });
    await storeDocuments(page, returning);
    await navigate(page, url);
    await waitFrames(page, 240);
    const measure = async (name) => {
      await page.evaluate('Module.kwFlush = true; Module.kwFrameMs.length = 0');
      await waitFrames(page, (await drawn(page)) + frames, 120);
      const ms = await page.evaluate(`Module.kwFrameMs.slice(-${frames})`);
      await page.evaluate('Module.kwFlush = false');
      console.log(`screen ${name} frame_ms ${stats(ms).replace(' ', ' median_ms ')} timing ${await page.evaluate('Module.kwTiming')}`);
    };
    await measure('play');
    await tapContent(page, 240, (await contentHeight(page)) - 60);
    await waitFrames(page, (await drawn(page)) + 300);
    await measure('charge');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(0), (e) => { console.error('measure: ' + e.message); process.exit(1); });
