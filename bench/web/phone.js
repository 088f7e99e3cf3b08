// The browser build as a phone on a mobile network meets it, in headless
// chromium: 390 x 844 CSS pixels at 3 device pixels each, touch, the network
// at 1.6 Mbit/s down, 750 kbit/s up and 150 ms latency, the CPU slowed 4
// times. Measures, from the navigation's start:
//   fresh:  a fresh profile: the launch screen painted, the program's first
//           frame, the prologue's first page drawn whole (ready to tap), and
//           the bytes and requests on the wire until then;
//   cold:   a returning player (past the prologue) with the HTTP cache
//           cleared: the play screen drawn whole;
//   warm:   the same with everything cached;
//   bare:   the same with nothing kept but the documents (no HTTP cache, no
//           service worker and its copy);
//   screen: frames a second on the play, charge and album screens (the
//           canvas drawn in software, 1170 x 2532 pixels), the share of the
//           page's thread kept busy and the share of frames that drew; the
//           play screen at rest (her bob alone moves), the album still.
// Prints "KEY VALUE..." lines; SHOTS_DIR keeps a screenshot of the launch
// screen. The conditions can be changed: PHONE_CPU, PHONE_DOWN_KBPS,
// PHONE_UP_KBPS, PHONE_LATENCY_MS.
//   node phone.js ORIGIN PROFILE_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { open, forwardConsole, navigate, sleep, storeDocuments } = require('../../tests/web/devtools');

const [origin, profile] = process.argv.slice(2);
const cpu = Number(process.env.PHONE_CPU || 4);
const net = {
  offline: false,
  latency: Number(process.env.PHONE_LATENCY_MS || 150),
  downloadThroughput: Number(process.env.PHONE_DOWN_KBPS || 1600) * 1000 / 8,
  uploadThroughput: Number(process.env.PHONE_UP_KBPS || 750) * 1000 / 8,
};
const shots = process.env.SHOTS_DIR || '';
const returning = { 'playerInfo.txt': '{"prologue":1,"tutorial":1,"login_time":99991231,"strength":100}' };

// Bytes received (as on the wire, headers included) by every request, with
// the moment of each piece, to count what came before a moment.
function recordNetwork(page) {
  const requests = new Map();
  const reset = () => requests.clear();
  page.on('Network.requestWillBeSent', (p) => {
    if (!requests.has(p.requestId)) requests.set(p.requestId, { url: p.request.url, ts: p.timestamp, wall: p.wallTime, pieces: [], done: null });
  });
  page.on('Network.dataReceived', (p) => {
    const r = requests.get(p.requestId);
    if (r) r.pieces.push([p.timestamp, p.encodedDataLength]);
  });
  page.on('Network.loadingFinished', (p) => {
    const r = requests.get(p.requestId);
    if (r) r.done = [p.timestamp, p.encodedDataLength];
  });
  // Each request's start and end, ms after `origin0` (wall ms), for PHONE_VERBOSE.
  const timeline = (origin0) => [...requests.values()].map((r) => {
    const wall = (ts) => (r.wall + (ts - r.ts)) * 1000 - origin0;
    return `${wall(r.ts).toFixed(0)}..${r.done ? wall(r.done[0]).toFixed(0) : '-'} ${r.done ? r.done[1] : ''} ${r.url.replace(origin, '').slice(0, 60)}`;
  });
  // Until the wall time `until` (ms since the epoch): bytes, requests finished and begun.
  const until = (wallMs) => {
    let bytes = 0, finished = 0, begun = 0;
    const byUrl = [];
    for (const r of requests.values()) {
      const wall = (ts) => (r.wall + (ts - r.ts)) * 1000;
      if (r.wall * 1000 > wallMs) continue;
      if (/^data:/.test(r.url)) continue;
      begun++;
      let b;
      if (r.done && wall(r.done[0]) <= wallMs) {
        b = r.done[1];
        finished++;
      } else {
        b = r.pieces.filter(([ts]) => wall(ts) <= wallMs).reduce((a, [, n]) => a + n, 0);
      }
      bytes += b;
      byUrl.push([b, r.url.replace(origin, '')]);
    }
    byUrl.sort((a, b) => b[0] - a[0]);
    return { bytes, finished, begun, byUrl };
  };
  return { reset, until, timeline };
}

// Polls the page until `expression` gives a truthy value; that value.
async function until(page, expression, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const v = await page.evaluate(expression).catch(() => null);
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + expression);
    await sleep(50);
  }
}

// ms since the navigation began when `scene` was first drawn whole.
const settled = (scene) => `(window.Module && Module.kwScenes && Module.kwScenes[${JSON.stringify(scene)}] &&
  Module.kwScenes[${JSON.stringify(scene)}].settled) || 0`;

// The launch screen's first paint: the page's own mark, else the first contentful paint.
const launchPaint = `(function() {
  if (window.kumoriLaunchPaintMs) return window.kumoriLaunchPaintMs;
  const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p ? p.startTime : 0;
})()`;

// A touch at content coordinates (through the canvas's letterbox), as a finger makes it.
async function touchContent(page, cx, cy) {
  const [x, y] = await page.evaluate(`(function() {
    const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
    const s = Math.min(c.width / 640, c.height / 1136), off = (c.width - 640 * s) / 2;
    return [r.left + (off + ${cx} * s) * r.width / c.width, r.top + ${cy} * s * r.height / c.height];
  })()`);
  await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  await sleep(60);
  await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

// Frames drawn a second, and the share of the page's thread kept busy, over `seconds`.
async function rate(page, seconds) {
  const metric = async () => {
    const m = (await page.send('Performance.getMetrics')).metrics;
    const get = (n) => (m.find((x) => x.name === n) || {}).value || 0;
    return { task: get('TaskDuration'), at: get('Timestamp') };
  };
  const counts = '[Module.kcFrames | 0, Module.kcDrawn | 0]';
  const [f0, d0] = await page.evaluate(counts), m0 = await metric(), t0 = Date.now();
  await sleep(seconds * 1000);
  const [f1, d1] = await page.evaluate(counts), m1 = await metric(), t1 = Date.now();
  return { fps: (f1 - f0) / ((t1 - t0) / 1000), busy: (m1.task - m0.task) / Math.max(1e-9, m1.at - m0.at),
    drawn: (d1 - d0) / Math.max(1, f1 - f0) };
}
const rateLine = (name, r) =>
  `screen ${name} fps ${r.fps.toFixed(1)} busy ${(r.busy * 100).toFixed(1)} drawn ${(r.drawn * 100).toFixed(0)}`;

// On the returning player's play screen, then the charge screen (its potions
// moving), then the album, the CPU slowed: frames a second, the thread's busy
// share and the share of frames that drew anything; the play screen is left
// alone (only her bob moves), the album is a still screen.
async function frameCost(page) {
  await page.send('Performance.enable', { timeDomain: 'timeTicks' });
  await page.send('Emulation.setCPUThrottlingRate', { rate: cpu });
  await sleep(3000);
  console.log(rateLine('play', await rate(page, 5)));
  const h = await page.evaluate(`(function() { const c = document.getElementById('canvas');
    return c.height / Math.min(c.width / 640, c.height / 1136); })()`);
  await touchContent(page, 240, h - 60);
  await until(page, settled('Controller.charge'), 60);
  await sleep(3000);
  console.log(rateLine('charge', await rate(page, 5)));
  await touchContent(page, 400, h - 60);
  await until(page, settled('Controller.album'), 60);
  await sleep(3000);
  console.log(rateLine('album', await rate(page, 5)));
  await page.send('Emulation.setCPUThrottlingRate', { rate: 1 });
}

async function main() {
  const page = await open(profile, 390, 844, [], 3);
  await forwardConsole(page);
  const network = recordNetwork(page);
  await page.send('Network.enable');
  await page.send('Page.enable');
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.send('Network.emulateNetworkConditions', net);
  const url = `${origin}/play/?seed=1`;
  try {
    // A fresh profile.
    await page.send('Emulation.setCPUThrottlingRate', { rate: cpu });
    network.reset();
    await navigate(page, url, 60);
    const timeOrigin = await until(page, 'performance.timeOrigin', 30);
    const launch = await until(page, launchPaint, 60);
    if (shots) fs.writeFileSync(path.join(shots, 'launch.png'), await page.screenshot());
    const prologue = await until(page, settled('Controller.screen'), 120);
    const first = await page.evaluate('(window.Module && Module.kcFirstFrameMs) || 0');
    const got = network.until(timeOrigin + prologue);
    console.log(`fresh launch_ms ${launch.toFixed(0)} first_frame_ms ${first.toFixed(0)} prologue_ms ${prologue.toFixed(0)} ` +
      `bytes ${got.bytes} requests ${got.begun} finished ${got.finished}`);
    for (const [b, u] of got.byUrl.slice(0, 12)) console.log(`fresh_bytes ${b} ${u}`);
    if (process.env.PHONE_VERBOSE) {
      for (const t of network.timeline(timeOrigin)) console.log('fresh_request ' + t);
      console.log('fresh_scenes ' + JSON.stringify(await page.evaluate('Module.kwScenes')));
    }
    if (shots) fs.writeFileSync(path.join(shots, 'prologue.png'), await page.screenshot());

    // A returning player. The documents are written with the frames
    // stopped, at full speed.
    await page.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await sleep(3000);   // what the page fetches after its first screen
    await storeDocuments(page, returning);
    const back = async (name) => {
      await page.send('Emulation.setCPUThrottlingRate', { rate: cpu });
      network.reset();
      await navigate(page, url, 60);
      const t0 = await until(page, 'performance.timeOrigin', 30);
      const play = await until(page, settled('Controller.play'), 120);
      const b = network.until(t0 + play);
      console.log(`${name} play_ms ${play.toFixed(0)} bytes ${b.bytes} requests ${b.begun}`);
      await page.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      await sleep(2000);
    };
    await page.send('Network.clearBrowserCache');
    await back('cold');
    await back('warm');
    await frameCost(page);
    await page.send('Network.clearBrowserCache');
    await page.send('Storage.clearDataForOrigin', { origin, storageTypes: 'service_workers,cache_storage' });
    await back('bare');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(0), (e) => { console.error('phone: ' + e.message); process.exit(1); });
