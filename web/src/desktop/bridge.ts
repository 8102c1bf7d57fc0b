// The desktop program's page bridge. In a Korvi window the shell defines `window.isBridge` and
// `window.__BRIDGE_INTERNALS__.invoke` before this page's scripts run; in an ordinary browser
// neither exists and these helpers do nothing.
interface BridgeInternals {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    isBridge?: boolean;
    __BRIDGE_INTERNALS__?: BridgeInternals;
  }
}

export function inKorviWindow(): boolean {
  return window.isBridge === true && typeof window.__BRIDGE_INTERNALS__?.invoke === "function";
}

export function invoke(command: "get_server_port" | "open_new_window" | "start_drag"): Promise<unknown> {
  const bridge = window.__BRIDGE_INTERNALS__;
  if (!inKorviWindow() || !bridge) return Promise.reject(new Error("not in a Korvi window"));
  return bridge.invoke(command, {});
}

/** Begins moving the window with the pointer (a press on empty header space). */
export function startDrag(): void {
  if (inKorviWindow()) invoke("start_drag").catch(() => {});
}

/** A new Korvi window with a server of its own; false in a browser, where there is no such thing. */
export async function openNewWindow(): Promise<boolean> {
  if (!inKorviWindow()) return false;
  await invoke("open_new_window");
  return true;
}

/**
 * The service worker is for the page in an ordinary browser only: in a Korvi window it would cost
 * a web process of its own.
 */
export function registerServiceWorker(): void {
  if (window.isBridge) return;
  if (!("serviceWorker" in navigator) || !/^https?:$/.test(location.protocol)) return;
  navigator.serviceWorker.register("/sw.js").catch(() => {});
}
