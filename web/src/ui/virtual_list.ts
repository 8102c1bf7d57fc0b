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
  }

  setItems(items: T[]): void {
    const activeKey = this.activeIndex >= 0 && this.items[this.activeIndex] ? this.options.key(this.items[this.activeIndex]!) : null;
    this.items = items;
    this.activeIndex = activeKey ? (this.indexOfKey(activeKey) ?? Math.min(this.activeIndex, items.length - 1)) : -1;
    this.spacer.style.height = `${items.length * this.options.rowHeight}px`;
    this.element.setAttribute("aria-rowcount", String(items.length));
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
    const rows: HTMLElement[] = [];
    for (let index = first; index < last; index++) {
      const item = this.items[index]!;
      const key = this.options.key(item);
      const row = h("div", {
        id: `${this.id}-${index}`,
        role: "option",
        class: `vlist-row${index === this.activeIndex ? " active" : ""}`,
        "aria-selected": key === this.selectedKey ? "true" : "false",
        "aria-posinset": String(index + 1),
        "aria-setsize": String(this.items.length),
        style: `transform: translateY(${index * rowHeight}px); height: ${rowHeight}px`,
      });
      row.addEventListener("mousedown", (event) => {
        if (event.button === 0) this.activeIndex = index;
      });
      row.addEventListener("click", () => {
        this.activeIndex = index;
        this.options.choose(item, "pointer");
      });
      if (this.options.contextmenu) {
        row.addEventListener("contextmenu", (event) => {
          this.activeIndex = index;
          this.render();
          this.options.contextmenu?.(item, event);
        });
      }
      this.options.render(item, row);
      rows.push(row);
    }
    this.spacer.replaceChildren(...rows);
    if (this.activeIndex >= 0 && this.activeIndex >= first && this.activeIndex < last) {
      this.element.setAttribute("aria-activedescendant", `${this.id}-${this.activeIndex}`);
    } else {
      this.element.removeAttribute("aria-activedescendant");
    }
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
