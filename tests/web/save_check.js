// The record in the browser outlives a page that goes away right after the
// player's progress: reloaded at once (no hiding before it) or the browser
// killed a quarter second later (no shutdown) and opened again on the same
// profile. Each case plays
// the start and a reply on a fresh profile (the record is written when her
// answer comes), cuts the page off at once, opens it again and compares the
// player's record with the one before the cut. Run by scripts/web-check.
//   node save_check.js PLAY_URL PROFILE_DIR
'use strict';
const path = require('path');
const devtools = require('./devtools');

const [playUrl, profileRoot] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;
const check = (ok, what) => {
  console.log((ok ? 'save_check: ok ' : 'save_check: FAIL ') + what);
  if (!ok) ++failures;
};

const address = playUrl + '?driver=1&seed=1&clock=1766620800&device-id=save-check';

// A first start up to her answer to the first reply, which writes the record.
// The timed write-back (every 120 frames) may or may not come after that
// write: the check holds only when the write itself reaches IndexedDB.
const start = [
  'wait-net 10', 'wait 100', 'wait-net 10', 'wait 6000',
  ...Array(10).fill(['tap 320 1036', 'wait 1000', 'wait-net 10', 'wait 5000']).flat(),
  'wait-net 10', 'wait 1000',
  'tap 320 973', 'wait 800', 'tap 320 973', 'wait 800', 'tap 320 973', 'wait 800', 'tap 320 973', 'wait 800',
  'tap 320 560', 'wait 800', 'tap 320 560', 'wait 800', 'tap 320 560', 'wait 2000', 'wait-net 10',
];
const reply = ['tap 170 910', 'wait 400', 'tap 470 896', 'wait 4200', 'wait-net 10'];

async function drive(page, line) {
  const a = await page.evaluate(`Module.kumoriDriver(${JSON.stringify(line)})`);
  const j = a === null ? null : JSON.parse(a);
  if (j && !j.ok) throw new Error(`"${line}" failed: ${a}`);
  return j;
}

const record = async (page) => JSON.stringify((await drive(page, 'state')).playerInfoData || {});

async function opened(profile) {
  const page = await devtools.open(profile);
  await page.send('Page.navigate', { url: address });
  await page.waitForDriver();
  return page;
}

// How each case takes the page away right after the last line (gives the page
// to read the record from afterwards), and whether the record written by the
// reply must be there or may still be the one before it (never another).
const cuts = [
  ['the page reloaded at once, without being hidden', 'new', async (page) => {
    await page.evaluate('delete Module.kumoriDriver');
    await page.send('Page.reload', { ignoreCache: false });
    await page.waitForDriver();
    return page;
  }],
  ['the browser killed 250 ms after, opened again on its profile', 'new', async (page, profile) => {
    await sleep(250);
    await page.kill();
    return opened(profile);
  }],
  ['the browser killed at once, while the record may be being written', 'old or new', async (page, profile) => {
    await page.kill();
    return opened(profile);
  }],
];

async function main() {
  for (let i = 0; i < cuts.length; ++i) {
    const [what, keeps, cut] = cuts[i];
    const profile = path.join(profileRoot, 'case' + i);
    let page = await opened(profile);
    try {
      const fresh = await record(page);
      for (const line of start) await drive(page, line);
      const old = await record(page);
      for (const line of reply) await drive(page, line);
      const before = await record(page);
      check(before !== fresh && before !== old, `${what}: the reply changed the record`);
      page = await cut(page, profile);
      const after = await record(page);
      const kept = after === before || (keeps === 'old or new' && after === old);
      check(kept, `${what}: the record is kept (${keeps})` + (kept ? '' : ` (before ${before}, after ${after})`));
    } finally {
      await page.close();
    }
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('save_check: ' + e.message);
  process.exit(2);
});
