// Keeps the files of the page's release, so that after one visit the page
// starts and draws without the network. The table is not among them: the
// page fetches it past this worker and keeps the last whole one itself.
//
// Each release is a worker of its own with a cache of its own. It installs
// only when every file of its release arrives whole and equal to the digest
// the build recorded, so that a host updated file by file, or a file cut
// short on the way, leaves the release before it working. It serves only its
// own release's files (all but index.html are named by their content), each
// checked against its digest again as it is served, and takes over from the
// one before only when a page that has not been used yet asks it to
// (page.js), so that no page ever meets another release's files. Copies of
// the page in other folders of the same origin keep caches of their own.
'use strict';

// Replaced by the build: the release's name, and each of its files with its
// digest in the form Subresource Integrity uses.
const RELEASE = 'development';
const FILES = {};
// The folder this worker serves: its caches are named after it, so that a
// copy of the page in another folder of the origin keeps its own.
const SCOPE = new URL('./', self.location).pathname;
const CACHE_PREFIX = 'palettes-page-';
const CACHE = `${CACHE_PREFIX}${RELEASE} ${SCOPE}`;
// The table's name, put in by the build.
const TABLE = '@PALETTE_TABLE_NAME@';
// The headers a kept file is served with, as the server sent them.
const KEPT_HEADERS = ['Content-Type', 'Content-Security-Policy', 'X-Content-Type-Options'];

function base64(bytes) {
  let text = '';
  for (const byte of new Uint8Array(bytes)) text += String.fromCharCode(byte);
  return btoa(text);
}

async function digest(body, integrity) {
  const algorithm = { sha256: 'SHA-256', sha384: 'SHA-384', sha512: 'SHA-512' }[integrity.split('-')[0]];
  if (!algorithm) throw new Error(`an unknown digest: ${integrity}`);
  return integrity.split('-')[0] + '-' + base64(await crypto.subtle.digest(algorithm, body));
}

// The file as a response to keep, or an error. A file named by its content
// may come from the browser's cache (the page has just loaded it); a copy
// there that is not the release's is asked for again from the server.
async function fetchChecked(file, integrity) {
  const named = file !== 'index.html';
  // index.html: a host that derives its validators from the file's time and
  // size may answer "not modified" for a new release's, so the browser's copy
  // that is not this release's is replaced by a fetch past every cache.
  for (const cache of named ? ['default', 'reload'] : ['no-cache', 'reload']) {
    const response = await fetch(file, { cache, credentials: 'same-origin' });
    if (response.status !== 200) throw new Error(`${file}: status ${response.status}`);
    const body = await response.arrayBuffer();
    if (await digest(body, integrity) !== integrity) continue;
    const headers = new Headers();
    for (const name of KEPT_HEADERS) {
      const value = response.headers.get(name);
      if (value !== null) headers.set(name, value);
    }
    return new Response(body, { status: 200, headers });
  }
  throw new Error(`${file} is not the file of release ${RELEASE}`);
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    // The page registers the worker under the release it found on the
    // server; a host that changed the file since then is asked again at the
    // next visit.
    const named = new URL(self.location).searchParams.get('release');
    if (named !== null && named !== RELEASE) throw new Error(`registered as release ${named}, is ${RELEASE}`);
    const files = Object.keys(FILES);
    const responses = await Promise.all(files.map((file) => fetchChecked(file, FILES[file])));
    try {
      const cache = await caches.open(CACHE);
      await Promise.all(files.map((file, i) => cache.put(file, responses[i])));
    } catch (error) {
      await caches.delete(CACHE);
      throw error;
    }
  })());
});

self.addEventListener('message', (event) => {
  if (event.data === 'take-over') self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(CACHE_PREFIX) && name.endsWith(` ${SCOPE}`) && name !== CACHE) await caches.delete(name);
    }
  })());
});

// Which of its release's files a request asks for (the folder itself is
// index.html), or null.
function releaseFile(url) {
  if (url.origin !== self.location.origin || !url.pathname.startsWith(SCOPE)) return null;
  const file = url.pathname.slice(SCOPE.length) || 'index.html';
  return Object.prototype.hasOwnProperty.call(FILES, file) ? file : null;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  // The table always goes to the server: an answer from here would look
  // like a fresh table.
  if (url.pathname.endsWith('/' + TABLE)) return;
  const file = releaseFile(url);
  if (file === null) return;
  event.respondWith((async () => {
    // What the cache holds is served only while it is the release's file:
    // another script of the origin may have written into it.
    try {
      const kept = await (await caches.open(CACHE)).match(file);
      if (kept) {
        const body = await kept.arrayBuffer();
        if (await digest(body, FILES[file]) === FILES[file]) {
          return new Response(body, { status: kept.status, statusText: kept.statusText, headers: kept.headers });
        }
      }
    } catch (error) { /* the network's copy, then */ }
    return fetch(request);
  })());
});
