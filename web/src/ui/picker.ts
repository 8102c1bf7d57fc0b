// A searchable list in a dialog (quick switcher, command palette, folder choice): type to filter,
// arrows to move, Enter to choose. The list is a listbox driven by aria-activedescendant, so focus
// stays in the text field.
import { openDialog } from "./dialog";
import { h, uid } from "./dom";

export interface PickerItem {
  id: string;
  label: string;
  /** Indexes of `label` to mark as matched. */
  marks?: number[];
  detail?: string;
  hint?: string;
}

export function pick<T extends PickerItem>(options: {
  title: string;
  placeholder: string;
  items: (query: string) => T[] | Promise<T[]>;
  empty?: string;
  className?: string;
}): Promise<{ item: T; query: string } | null> {
  return new Promise((resolve) => {
    let chosen: { item: T; query: string } | null = null;
    let items: T[] = [];
    let active = 0;
    let generation = 0;
    const listId = uid("picker-list");
    const input = h("input", {
      type: "text",
      class: "picker-input",
      placeholder: options.placeholder,
      role: "combobox",
      "aria-expanded": "true",
      "aria-controls": listId,
      "aria-autocomplete": "list",
      "aria-label": options.placeholder,
      autocomplete: "off",
      spellcheck: false,
    });
    const list = h("ul", { id: listId, class: "picker-list", role: "listbox", "aria-label": options.title });
    const status = h("p", { class: "picker-empty", role: "status" });

    const render = () => {
      list.replaceChildren();
      items.forEach((item, index) => {
        const label = h("span", { class: "picker-label" });
        const marks = new Set(item.marks ?? []);
        let run = "";
        let marked = false;
        const flush = () => {
          if (run) label.append(marked ? h("mark", {}, run) : run);
          run = "";
        };
        Array.from(item.label).forEach((char, i) => {
          const isMarked = marks.has(i);
          if (isMarked !== marked) flush();
          marked = isMarked;
          run += char;
        });
        flush();
        list.append(
          h("li", {
            id: `${listId}-${index}`,
            role: "option",
            class: "picker-item",
            "aria-selected": index === active ? "true" : "false",
            onmousedown: (event: Event) => event.preventDefault(),
            onclick: () => choose(index),
          },
          label,
          item.detail ? h("span", { class: "picker-detail" }, item.detail) : null,
          item.hint ? h("kbd", { class: "picker-hint" }, item.hint) : null),
        );
      });
      status.textContent = items.length ? "" : (options.empty ?? "Nothing matches.");
      if (items.length) {
        input.setAttribute("aria-activedescendant", `${listId}-${active}`);
        list.children[active]?.scrollIntoView({ block: "nearest" });
      } else {
        input.removeAttribute("aria-activedescendant");
      }
    };
    const refresh = async () => {
      const mine = ++generation;
      const found = await options.items(input.value);
      if (mine !== generation) return;
      items = found;
      active = 0;
      render();
    };
    const choose = (index: number) => {
      const item = items[index];
      if (!item) return;
      chosen = { item, query: input.value };
      handle.close();
    };
    input.addEventListener("input", () => void refresh());
    input.addEventListener("keydown", (event) => {
      const move = (to: number) => {
        if (!items.length) return;
        active = (to + items.length) % items.length;
        render();
        event.preventDefault();
      };
      if (event.key === "ArrowDown") move(active + 1);
      else if (event.key === "ArrowUp") move(active - 1);
      else if (event.key === "PageDown") move(Math.min(active + 8, items.length - 1));
      else if (event.key === "PageUp") move(Math.max(active - 8, 0));
      else if (event.key === "Enter") {
        event.preventDefault();
        choose(active);
      }
    });
    const handle = openDialog({ title: options.title, body: [input, list, status], className: `picker ${options.className ?? ""}` });
    void refresh();
    input.focus();
    void handle.closed.then(() => resolve(chosen));
  });
}
