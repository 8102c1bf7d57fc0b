// The loading state lives in index.html, so it shows before any script runs. If the notes server
// takes a while, say so instead of spinning in silence.
export const loadingHintDelayMs = 6000;

export function showLoadingHint(document: Document): void {
  const hint = document.querySelector<HTMLElement>(".loading-hint");
  if (!hint) return;
  setTimeout(() => {
    hint.hidden = false;
  }, loadingHintDelayMs);
}
