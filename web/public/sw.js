// A pass-through service worker: it takes over at once and caches nothing, so every request goes
// to the network and an updated server is seen on the next load.
self.addEventListener("install", function () {
  self.skipWaiting();
});

self.addEventListener("activate", function (event) {
  event.waitUntil(self.clients.claim());
});
