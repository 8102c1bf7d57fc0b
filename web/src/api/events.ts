// The page's one event stream (/api/events). EventSource reconnects by itself after a dropped
// connection; when it gives up (the server answered with an error, e.g. too many streams or a
// restart in progress), a new one is opened after a growing pause.
import type { ServerEvents } from "./types";

export type EventName = keyof ServerEvents;
type Listener<K extends EventName> = (data: ServerEvents[K]) => void;

const names: EventName[] = ["hello", "created", "changed", "deleted", "renamed", "resync", "folder", "index"];

export class EventStream {
  private source: EventSource | null = null;
  private listeners = new Map<EventName, Set<Listener<never>>>();
  private retryMs = 1000;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private onlineListeners = new Set<(online: boolean) => void>();

  constructor(private readonly url = "/api/events") {}

  on<K extends EventName>(name: K, listener: Listener<K>): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(listener as Listener<never>);
    return () => set?.delete(listener as Listener<never>);
  }

  /** Told true when the stream is open and false when it is lost. */
  onConnection(listener: (online: boolean) => void): () => void {
    this.onlineListeners.add(listener);
    return () => this.onlineListeners.delete(listener);
  }

  open(): void {
    if (this.source) return;
    const source = new EventSource(this.url);
    this.source = source;
    source.onopen = () => {
      this.retryMs = 1000;
      for (const listener of this.onlineListeners) listener(true);
    };
    source.onerror = () => {
      for (const listener of this.onlineListeners) listener(false);
      if (source.readyState === EventSource.CLOSED) {
        this.source = null;
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          this.open();
        }, this.retryMs);
        this.retryMs = Math.min(this.retryMs * 2, 30000);
      }
    };
    for (const name of names) {
      source.addEventListener(name, (event) => this.dispatch(name, (event as MessageEvent).data));
    }
  }

  close(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.source?.close();
    this.source = null;
  }

  private dispatch(name: EventName, raw: unknown): void {
    let data: unknown;
    try {
      data = JSON.parse(String(raw));
    } catch {
      return;
    }
    for (const listener of this.listeners.get(name) ?? []) {
      try {
        (listener as (data: unknown) => void)(data);
      } catch (error) {
        console.error(`korvi: the ${name} event handler failed`, error);
      }
    }
  }
}
