'use strict';
// The phone view's offline shell: its own files, answered from the cache at
// once and renewed from the server behind. Appointments are never kept here
// (the page keeps its last list itself); /m/api/ always goes to the network.
const CACHE = 'kelvra-m-1';
const SHELL = ['/m/', '/m/app.js', '/m/app.css', '/m/manifest.webmanifest', '/m/icon-192.png', '/m/icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key !== CACHE).map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  const path = url.pathname === '/m/index.html' ? '/m/' : url.pathname;
  if (!SHELL.includes(path)) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    const kept = await cache.match(path);
    const fresh = fetch(path, { cache: 'no-cache' }).then((answer) => {
      if (answer.ok) cache.put(path, answer.clone());
      return answer;
    });
    if (kept) {
      event.waitUntil(fresh.catch(() => undefined));
      return kept;
    }
    return fresh;
  }));
});
