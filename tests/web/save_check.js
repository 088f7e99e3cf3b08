// The record in the browser outlives a page that goes away right after the
// player's progress: reloaded at once (no hiding before it), reloaded while
// its write still waits behind another tab's transaction, or the browser
// killed a quarter second later (no shutdown) and opened again on the same
// profile. Each case plays the start and a reply on a fresh profile (the
// record is written when her answer comes), cuts the page off at once, opens
// it again, compares the player's record with the one before the cut, and
// then waits for IndexedDB to hold the record the page shows. Run by
// scripts/web-scenario.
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

// Until no document waits in localStorage for IndexedDB (10 s at most): what
// IndexedDB then holds in the documents' file (as text and as its bytes,
// null for none), what waits.
const settled = (page, file) => page.evaluate(`new Promise(function(resolve) {
  const until = Date.now() + 10000;
  const look = function() {
    const waiting = Object.keys(localStorage).filter(function(k) { return k.indexOf('kumori-documents:') === 0; });
    if (waiting.length && Date.now() < until) return setTimeout(look, 50);
    const open = indexedDB.open('/documents');
    open.onsuccess = function() {
      const get = open.result.transaction(['FILE_DATA']).objectStore('FILE_DATA').get('/documents/${file}');
      get.onsuccess = function() {
        open.result.close();
        const c = get.result ? get.result.contents : null;
        resolve({held: c && new TextDecoder().decode(c), bytes: c && Array.from(c).join(','), waiting: waiting});
      };
    };
  };
  look();
})`);

async function opened(profile) {
  const page = await devtools.open(profile);
  await page.send('Page.navigate', { url: address });
  await page.waitForDriver();
  return page;
}

// Another tab of the page's browser, on its origin but outside the game's
// page, holds the store of the documents in a transaction of its own until
// release() (the game's writes wait behind it, as behind a slow disk).
async function holdStore(page) {
  const tab = await page.openTab();
  await tab.send('Page.navigate', { url: new URL('/', address).href });
  for (let i = 0; !(await tab.evaluate("location.protocol === 'http:' && document.readyState === 'complete'")); ++i) {
    if (i > 200) throw new Error('the second tab did not open');
    await sleep(25);
  }
  const held = await tab.evaluate(`new Promise(function(resolve) {
    const open = indexedDB.open('/documents');
    open.onerror = function() { resolve(false); };
    open.onsuccess = function() {
      const tx = open.result.transaction(['FILE_DATA'], 'readwrite');
      const store = tx.objectStore('FILE_DATA');
      window.kcReleased = new Promise(function(done) { tx.oncomplete = tx.onabort = done; });
      // A request always in flight keeps the transaction (and the store) taken.
      const spin = function() {
        if (window.kcRelease) return;
        store.count().onsuccess = spin;
        resolve(true);
      };
      spin();
    };
  })`);
  if (held !== true) throw new Error('the second tab could not take the store');
  return () => tab.evaluate('window.kcRelease = true; window.kcReleased.then(function() { return true; })');
}

// Reloads the page and waits for the new document (not yet for its game).
async function reloaded(page) {
  await page.evaluate('delete Module.kumoriDriver; window.kcLeaving = true');
  await page.send('Page.reload', { ignoreCache: false });
  for (let i = 0; await page.evaluate('window.kcLeaving === true').catch(() => true); ++i) {
    if (i > 1000) throw new Error('the page was not reloaded');
    await sleep(10);
  }
}

// How each case takes the page away right after the last line (gives the page
// to read the record from afterwards), and whether the record written by the
// reply must be there or may still be the one before it (never another); a
// case with a fourth member runs it before the reply, and its result goes to
// the cut.
const cuts = [
  ['the page reloaded at once, without being hidden', 'new', async (page) => {
    await reloaded(page);
    await page.waitForDriver();
    return page;
  }],
  ['the page reloaded while the write waits for IndexedDB', 'new', async (page, profile, release) => {
    await reloaded(page);
    await release();
    await page.waitForDriver();
    return page;
  }, holdStore],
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

// Every byte value, then a long run (more than one piece of its copy).
const written = JSON.stringify([...Array(256).keys(), ...Array(70000).fill(7)]);

// A document written while another tab holds the store, the page hidden and
// shown again (so that the document waits in localStorage too), then removed
// or not before the page is reloaded: the next load has it only if it stayed.
const documents = [
  ['a document whose write waited when the page was hidden and reloaded', false],
  ['a document removed after its write waited when the page was hidden, then reloaded', true],
];

const showPage = (page, shown) => page.evaluate(`(() => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => '${shown ? 'visible' : 'hidden'}' });
  document.dispatchEvent(new Event('visibilitychange'));
})()`);

async function documentCase(what, removed, profile) {
  const page = await opened(profile);
  try {
    const release = await holdStore(page);
    await page.evaluate(`FS.writeFile('/documents/note.bin', Uint8Array.from(${written}))`);
    await showPage(page, false);
    await showPage(page, true);
    if (removed) await page.evaluate(`FS.unlink('/documents/note.bin')`);
    await reloaded(page);
    await release();
    await page.waitForDriver();
    const want = removed ? null : written;
    const got = await page.evaluate(`FS.analyzePath('/documents/note.bin').exists ?
      '[' + Array.from(FS.readFile('/documents/note.bin')).join(',') + ']' : null`);
    check(got === want, `${what}: ${removed ? 'the next load does not bring it back' : 'the next load has it'}` +
      (got === want ? '' : ` (it has ${got === null ? 'none' : got.slice(0, 60) + '...'})`));
    const now = await settled(page, 'note.bin');
    const stays = (now.bytes === null ? null : '[' + now.bytes + ']') === want && now.waiting.length === 0;
    check(stays, `${what}: IndexedDB then holds the same, nothing waits` +
      (stays ? '' : ` (holds ${now.bytes && now.bytes.slice(0, 60)}, waiting ${JSON.stringify(now.waiting)})`));
  } finally {
    await page.close();
  }
}

// A kept entry the page cannot read (another build's, cut short) is dropped:
// the game starts on what IndexedDB holds.
async function brokenEntry(profile) {
  const page = await opened(profile);
  try {
    await page.evaluate(`localStorage.setItem('kumori-documents:/documents/note.bin', '12 no file')`);
    await reloaded(page);
    await page.waitForDriver();
    const left = await page.evaluate(`[FS.analyzePath('/documents/note.bin').exists,
      localStorage.getItem('kumori-documents:/documents/note.bin')]`);
    check(left[0] === false && left[1] === null, 'a kept entry that is not a file: dropped, the game starts' +
      (left[0] === false && left[1] === null ? '' : ` (${JSON.stringify(left)})`));
  } finally {
    await page.close();
  }
}

async function main() {
  await brokenEntry(path.join(profileRoot, 'broken'));
  for (let i = 0; i < documents.length; ++i) await documentCase(...documents[i], path.join(profileRoot, 'document' + i));
  for (let i = 0; i < cuts.length; ++i) {
    const [what, keeps, cut, beforeReply] = cuts[i];
    const profile = path.join(profileRoot, 'case' + i);
    let page = await opened(profile);
    try {
      const fresh = await record(page);
      for (const line of start) await drive(page, line);
      const old = await record(page);
      const held = beforeReply ? await beforeReply(page) : null;
      for (const line of reply) await drive(page, line);
      const before = await record(page);
      check(before !== fresh && before !== old, `${what}: the reply changed the record`);
      page = await cut(page, profile, held);
      const after = await record(page);
      const kept = after === before || (keeps === 'old or new' && after === old);
      check(kept, `${what}: the record is kept (${keeps})` + (kept ? '' : ` (before ${before}, after ${after})`));
      const now = await settled(page, 'playerInfo.txt');
      now.held = now.held && JSON.stringify(JSON.parse(now.held));
      const stays = now.held === after && now.waiting.length === 0;
      check(stays, `${what}: IndexedDB then holds that record, nothing waits` +
        (stays ? '' : ` (holds ${now.held}, waiting ${JSON.stringify(now.waiting)})`));
    } finally {
      await page.close();
    }
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.error('save_check: ' + e.message);
  process.exit(2);
});
