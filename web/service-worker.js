// Keeps the page's own files, so that after one visit the page starts and
// draws without the network. The table is not among them: the page fetches
// it past this worker and keeps the last whole one itself.
'use strict';

// Replaced by the build with a digest of the files, so that a new build
// installs a new worker with a cache of its own.
const BUILD = 'development';
const CACHE = 'palettes-page-' + BUILD;
// Replaced by the build with the icons the manifest lists.
const ICONS = [];
const FILES = [
  './',
  'index.html',
  'page.css',
  'page.js',
  'palettes.js',
  'palettes.wasm',
  'manifest.webmanifest',
  ...ICONS,
];
const TABLE = 'EYE_SENSITIVITY_XYZ.TXT';

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('palettes-page-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  // The table always goes to the server: an answer from here would look
  // like a fresh table.
  if (url.pathname.endsWith('/' + TABLE)) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const kept = await cache.match(request, { ignoreSearch: true });
    return kept || fetch(request);
  })());
});
