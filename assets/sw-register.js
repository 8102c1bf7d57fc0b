// The service worker belongs to the served application; the embedded copy never registers one.
if ("serviceWorker" in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register("/sw.js").catch(function () {});
}
