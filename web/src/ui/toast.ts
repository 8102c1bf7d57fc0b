// Short messages at the bottom of the window, some with an action (Undo); read out by screen
// readers through a live region.
import { h } from "./dom";

let region: HTMLElement | null = null;

function ensureRegion(): HTMLElement {
  if (region?.isConnected) return region;
  region = h("div", { class: "toasts", role: "status", "aria-live": "polite" });
  document.body.append(region);
  return region;
}

export function toast(message: string, options: { action?: { label: string; run: () => void }; timeoutMs?: number; error?: boolean } = {}): () => void {
  const host = ensureRegion();
  const item = h("div", { class: `toast${options.error ? " error" : ""}` }, h("span", {}, message));
  const dismiss = () => item.remove();
  if (options.action) {
    const { label, run } = options.action;
    item.append(h("button", { type: "button", class: "button plain", onclick: () => (dismiss(), run()) }, label));
  }
  item.append(h("button", { type: "button", class: "icon-button", "aria-label": "Dismiss", onclick: dismiss }, "×"));
  host.append(item);
  setTimeout(dismiss, options.timeoutMs ?? (options.action ? 10000 : 5000));
  return dismiss;
}
