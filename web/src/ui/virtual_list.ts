// A listbox that renders only the rows in view (plus a margin), so ten thousand notes scroll as
// smoothly as ten. Rows have one fixed height. Keyboard: arrows, Home/End, PageUp/PageDown move
// the active row; Enter and click choose it; the list keeps focus (aria-activedescendant).
import { h, uid } from "./dom";

export interface VirtualListOptions<T> {
  label: string;
  rowHeight: number;
  key(item: T): string;
  render(item: T, row: HTMLElement): void;
  choose(item: T, how: "keyboard" | "pointer"): void;
  keydown?(item: T | undefined, event: KeyboardEvent): boolean;
  contextmenu?(item: T, event: MouseEvent): void;
}

const overscan = 8;

export class VirtualList<T> {
  readonly element: HTMLElement;
  private readonly spacer: HTMLElement;
  private readonly id = uid("vlist");
  private items: T[] = [];
  private activeIndex = -1;
  private selectedKey: string | null = null;
  private frame = 0;
  private rows = new Map<string, HTMLElement>();
  private rendered = new WeakMap<HTMLElement, T>();

  constructor(private readonly options: VirtualListOptions<T>) {
    this.spacer = h("div", { class: "vlist-spacer" });
    this.element = h(
      "div",
      { class: "vlist", role: "listbox", tabindex: "0", "aria-label": options.label },
      this.spacer,
    );
    this.element.addEventListener("scroll", () => this.schedule());
    this.element.addEventListener("keydown", (event) => this.onKey(event));
    this.element.addEventListener("focus", () => {
      if (this.activeIndex < 0 && this.items.length) this.setActive(this.indexOfKey(this.selectedKey) ?? 0);
      this.render();
    });
    new ResizeObserver(() => this.schedule()).observe(this.element);
    this.spacer.addEventListener("mousedown", (event) => {
      const hit = this.rowOf(event);
      if (hit && event.button === 0) this.activeIndex = hit.index;
    });
    this.spacer.addEventListener("click", (event) => {
      const hit = this.rowOf(event);
      if (!hit) return;
      this.activeIndex = hit.index;
      this.render();
      options.choose(hit.item, "pointer");
    });
    this.spacer.addEventListener("contextmenu", (event) => {
      const hit = this.rowOf(event);
      if (!hit || !options.contextmenu) return;
      this.activeIndex = hit.index;
      this.render();
      options.contextmenu(hit.item, event);
    });
  }

  setItems(items: T[]): void {
    const activeKey = this.activeIndex >= 0 && this.items[this.activeIndex] ? this.options.key(this.items[this.activeIndex]!) : null;
    this.items = items;
    this.activeIndex = activeKey ? (this.indexOfKey(activeKey) ?? Math.min(this.activeIndex, items.length - 1)) : -1;
    this.spacer.style.height = `${items.length * this.options.rowHeight}px`;
    this.element.setAttribute("aria-rowcount", String(items.length));
    this.render();
  }

  /** Draws every row again (something a row shows changed outside the items). */
  redraw(): void {
    this.rendered = new WeakMap();
    this.render();
  }

  /** Marks the open item (aria-selected) and brings it into view. */
  select(key: string | null, reveal = true): void {
    this.selectedKey = key;
    const index = this.indexOfKey(key);
    if (index !== undefined) {
      this.activeIndex = index;
      if (reveal) this.reveal(index);
    }
    this.render();
  }

  focus(): void {
    this.element.focus();
  }

  get active(): T | undefined {
    return this.items[this.activeIndex];
  }

  private indexOfKey(key: string | null): number | undefined {
    if (key === null) return undefined;
    const index = this.items.findIndex((item) => this.options.key(item) === key);
    return index >= 0 ? index : undefined;
  }

  private setActive(index: number): void {
    if (!this.items.length) return;
    this.activeIndex = Math.max(0, Math.min(index, this.items.length - 1));
    this.reveal(this.activeIndex);
    this.render();
  }

  private reveal(index: number): void {
    const { rowHeight } = this.options;
    const top = index * rowHeight;
    if (top < this.element.scrollTop) this.element.scrollTop = top;
    else if (top + rowHeight > this.element.scrollTop + this.element.clientHeight) {
      this.element.scrollTop = top + rowHeight - this.element.clientHeight;
    }
  }

  private schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  private render(): void {
    const { rowHeight } = this.options;
    const height = this.element.clientHeight || 600;
    const first = Math.max(0, Math.floor(this.element.scrollTop / rowHeight) - overscan);
    const last = Math.min(this.items.length, Math.ceil((this.element.scrollTop + height) / rowHeight) + overscan);
    // Rows are kept by key and updated in place: a row replaced between a press and its release
    // would lose the click.
    const rows = new Map<string, HTMLElement>();
    const ordered: HTMLElement[] = [];
    for (let index = first; index < last; index++) {
      const item = this.items[index]!;
      const key = this.options.key(item);
      let row = this.rows.get(key);
      if (!row || this.rendered.get(row) !== item) {
        row = row ?? h("div", { role: "option" });
        row.replaceChildren();
        this.options.render(item, row);
        this.rendered.set(row, item);
      }
      row.id = `${this.id}-${index}`;
      row.dataset.index = String(index);
      row.className = `vlist-row${index === this.activeIndex ? " active" : ""}`;
      row.setAttribute("aria-selected", key === this.selectedKey ? "true" : "false");
      row.setAttribute("aria-posinset", String(index + 1));
      row.setAttribute("aria-setsize", String(this.items.length));
      row.style.transform = `translateY(${index * rowHeight}px)`;
      row.style.height = `${rowHeight}px`;
      rows.set(key, row);
      ordered.push(row);
    }
    const same = ordered.length === this.spacer.children.length && ordered.every((row, i) => this.spacer.children[i] === row);
    if (!same) this.spacer.replaceChildren(...ordered);
    this.rows = rows;
    if (this.activeIndex >= 0 && this.activeIndex >= first && this.activeIndex < last) {
      this.element.setAttribute("aria-activedescendant", `${this.id}-${this.activeIndex}`);
    } else {
      this.element.removeAttribute("aria-activedescendant");
    }
  }

  /** The item of the row an event happened in. */
  private rowOf(event: Event): { index: number; item: T } | null {
    const row = (event.target as Element).closest<HTMLElement>(".vlist-row");
    const index = Number(row?.dataset.index);
    const item = this.items[index];
    return row && item !== undefined ? { index, item } : null;
  }

  private onKey(event: KeyboardEvent): void {
    if (this.options.keydown?.(this.active, event)) {
      event.preventDefault();
      return;
    }
    const page = Math.max(1, Math.floor(this.element.clientHeight / this.options.rowHeight) - 1);
    const moves: Record<string, number> = {
      ArrowDown: this.activeIndex + 1,
      ArrowUp: this.activeIndex - 1,
      PageDown: this.activeIndex + page,
      PageUp: this.activeIndex - page,
      Home: 0,
      End: this.items.length - 1,
    };
    if (event.key in moves && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      this.setActive(moves[event.key]!);
    } else if (event.key === "Enter" && this.active !== undefined) {
      event.preventDefault();
      this.options.choose(this.active, "keyboard");
    }
  }
}
