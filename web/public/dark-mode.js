// Follows the system colour scheme, before the first paint and whenever it changes.
(function () {
  var query = window.matchMedia("(prefers-color-scheme: dark)");
  function apply() {
    document.documentElement.dataset.theme = query.matches ? "dark" : "light";
  }
  apply();
  if (query.addEventListener) query.addEventListener("change", apply);
  else if (query.addListener) query.addListener(apply);
})();
