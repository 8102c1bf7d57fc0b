// The embedded page is shown while the notes server starts; the window then moves to the served
// application. If that takes a while, say so instead of spinning in silence.
const hint = document.querySelector(".loading-hint");

if (hint) {
  setTimeout(() => {
    hint.hidden = false;
  }, 8000);
}
