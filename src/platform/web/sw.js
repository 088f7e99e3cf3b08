// The offline copy of the game's page: one cache per build, holding the
// page, its scripts, the program, its data and its icons (fetched and checked
// against their digests when this worker installs: a build changed halfway
// through is refused whole, and the copy before stays), and the pictures and
// sounds under res/ as the page fetches them (their addresses carry their
// content's version, so the copy of one is the same in every build that has
// it: a new build takes those it still lists from the old cache). Once this
// build is in place the old caches go. The game's own calls and pages (POSTs,
// and everything outside this folder) pass by untouched.
'use strict';
const VERSION = '@BUILD_VERSION@';
// path under this folder -> SHA-256 of its bytes
const CORE = @CORE_FILES@;
// res/ addresses (with their ?v=) this build uses
const SERVED = @SERVED_FILES@;
const CACHE = 'kumori-' + VERSION;
const PREFIX = 'kumori-';
const scope = new URL('./', self.location).href;

const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');

async function install() {
  const cache = await caches.open(CACHE);
  try {
    for (const [path, digest] of Object.entries(CORE)) {
      const url = new URL(path, scope).href;
      const res = await fetch(new Request(url, { cache: 'no-cache' }));
      if (!res.ok) throw new Error(path + ': HTTP ' + res.status);
      const body = await res.clone().arrayBuffer();
      const got = hex(await crypto.subtle.digest('SHA-256', body));
      if (got !== digest) throw new Error(path + ' is of another build');
      await cache.put(url, res);
    }
    // Pictures and sounds the last build's copy holds and this one still uses.
    const wanted = new Set(SERVED.map((p) => new URL(p, scope).href));
    for (const name of await caches.keys()) {
      if (name === CACHE || !name.startsWith(PREFIX)) continue;
      const old = await caches.open(name);
      for (const req of await old.keys()) {
        if (!wanted.has(req.url) || (await cache.match(req.url))) continue;
        const res = await old.match(req);
        if (res) await cache.put(req.url, res);
      }
    }
  } catch (e) {
    await caches.delete(CACHE);
    throw e;
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(install().then(() => self.skipWaiting()));
});

// Every picture of the build, one after another, in the background: the
// copy then starts any screen with no network. Not waited for (a worker
// busy with it would hold up the next build's), and given up for a newer
// build; a page's next start asks again for what is left.
let filling = null;
function fill() {
  if (!filling) filling = fillNow().finally(() => { filling = null; });
  return filling;
}

async function fillNow() {
  const cache = await caches.open(CACHE);
  for (const p of SERVED) {
    if (self.registration.installing || self.registration.waiting) return;
    if (!p.startsWith('res/Images/')) continue;
    const url = new URL(p, scope).href;
    if (await cache.match(url)) continue;
    try {
      const res = await fetch(url, { priority: 'low' });
      if (res.ok && res.status === 200) await cache.put(url, res);
    } catch (e) {
      return;   // no network now: the next start goes on
    }
  }
}

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
  fill();
});

// The page asks again at each start, for a copy whose filling was cut off.
self.addEventListener('message', (event) => {
  if (event.data === 'fill') fill();
});

// The answer for bytes=A-B (or A-) of a whole cached answer.
async function ranged(res, header) {
  const m = /^bytes=(\d+)-(\d*)$/.exec(header || '');
  const body = await res.arrayBuffer();
  if (!m) return new Response(body, { status: 200, headers: res.headers });
  const first = Number(m[1]), last = m[2] ? Math.min(Number(m[2]), body.byteLength - 1) : body.byteLength - 1;
  if (first >= body.byteLength || last < first) {
    return new Response('', { status: 416, headers: { 'Content-Range': 'bytes */' + body.byteLength } });
  }
  const headers = new Headers(res.headers);
  headers.set('Content-Range', `bytes ${first}-${last}/${body.byteLength}`);
  headers.set('Content-Length', String(last - first + 1));
  return new Response(body.slice(first, last + 1), { status: 206, headers });
}

async function answer(request, event) {
  const url = new URL(request.url);
  const cache = await caches.open(CACHE);
  const rel = url.href.slice(scope.length);
  // The page, whatever its query: this build's.
  if (request.mode === 'navigate' || rel === '' || rel.startsWith('?') || rel.startsWith('index.html')) {
    const page = await cache.match(new URL('index.html', scope).href);
    if (page) return page;
    return fetch(request);
  }
  const core = url.search === '' && Object.prototype.hasOwnProperty.call(CORE, rel);
  const key = core ? url.href : request.url;
  const hit = await cache.match(key);
  const range = request.headers.get('range');
  if (hit) return range ? ranged(hit, range) : hit;
  if (!rel.startsWith('res/')) return fetch(request);
  // A picture or sound on its first use: fetched whole and kept (a stream
  // from its start gets the whole answer, which a media element takes too).
  if (range && !/^bytes=0-$/.test(range)) return fetch(request);
  const res = await fetch(request.url);
  if (res.ok && res.status === 200) event.waitUntil(cache.put(request.url, res.clone()).catch(() => {}));
  return res;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || !request.url.startsWith(scope)) return;
  event.respondWith(answer(request, event));
});
