// The sidebar: tools (new note, new folder, order), the folder tree and the notes of the chosen
// folder in a virtualized list.
import type { NoteEntry } from "../api/types";
import type { NoteIndex, SortOrder } from "../notes/note_list";
import { folderOf } from "../logic/paths";
import { formatTime, h } from "./dom";
import { FolderTree } from "./folder_tree";
import { VirtualList } from "./virtual_list";

export interface SidebarActions {
  open(path: string, how: "keyboard" | "pointer"): void;
  newNote(): void;
  newFolder(): void;
  noteKey(note: NoteEntry, event: KeyboardEvent): boolean;
  folderKey(path: string, event: KeyboardEvent): boolean;
  noteMenu(note: NoteEntry, event: Event): void;
  folderChosen(path: string): void;
  sortChanged(order: SortOrder): void;
  unsaved(path: string): boolean;
}

export class Sidebar {
  readonly element: HTMLElement;
  readonly tree: FolderTree;
  readonly list: VirtualList<NoteEntry>;
  readonly browse: HTMLElement;
  private readonly heading: HTMLElement;
  private readonly sort: HTMLSelectElement;
  private order: SortOrder;
  private folderLabel = "All notes";

  constructor(
    private readonly index: NoteIndex,
    private readonly actions: SidebarActions,
    order: SortOrder,
  ) {
    this.order = order;
    this.tree = new FolderTree({
      select: (path) => {
        actions.folderChosen(path);
        this.refresh();
      },
      keydown: (path, event) => actions.folderKey(path, event),
    });
    this.list = new VirtualList<NoteEntry>({
      label: "Notes",
      rowHeight: 52,
      key: (note) => note.path,
      render: (note, row) => {
        const folder = folderOf(note.path);
        row.append(
          h("span", { class: "note-row-title" }, note.title, actions.unsaved(note.path) ? h("span", { class: "unsaved-dot", title: "Not saved yet" }, " •") : null),
          h("span", { class: "note-row-meta" }, [folder, formatTime(note.mtime)].filter(Boolean).join(" · ")),
        );
        row.title = note.path;
      },
      choose: (note, how) => actions.open(note.path, how),
      keydown: (note, event) => (note ? actions.noteKey(note, event) : false),
      contextmenu: (note, event) => actions.noteMenu(note, event),
    });
    this.sort = h(
      "select",
      {
        class: "sort",
        "aria-label": "Order of the notes",
        onchange: () => {
          this.order = this.sort.value as SortOrder;
          actions.sortChanged(this.order);
          this.refresh();
        },
      },
      h("option", { value: "name" }, "By name"),
      h("option", { value: "changed" }, "By last change"),
    );
    this.sort.value = order;
    this.heading = h("h2", { class: "list-heading", id: "notes-heading" });
    this.list.element.setAttribute("aria-labelledby", "notes-heading");
    const tools = h(
      "div",
      { class: "sidebar-tools" },
      h("button", { type: "button", class: "button plain small", onclick: () => actions.newNote(), title: "New note (Ctrl+N)" }, "+ Note"),
      h("button", { type: "button", class: "button plain small", onclick: () => actions.newFolder(), title: "New folder" }, "+ Folder"),
      this.sort,
    );
    this.browse = h("div", { class: "browse" }, tools, h("div", { class: "tree-box" }, this.tree.element), this.heading, this.list.element);
    this.element = h("div", { class: "sidebar-inner" }, this.browse);
  }

  /** Recomputes the tree and the list from the index. */
  refresh(): void {
    this.tree.setTree(this.index.tree(), this.folderLabel);
    const folder = this.tree.selectedPath;
    const notes = this.index.notesIn(folder, this.order);
    this.heading.textContent = `${folder ? folder.slice(folder.lastIndexOf("/") + 1) : "All notes"} · ${notes.length} note${notes.length === 1 ? "" : "s"}`;
    this.list.setItems(notes);
  }

  setRootLabel(label: string): void {
    this.folderLabel = label;
  }

  get folder(): string {
    return this.tree.selectedPath;
  }

  setOrder(order: SortOrder): void {
    this.order = order;
    this.sort.value = order;
    this.refresh();
  }

  get sortOrder(): SortOrder {
    return this.order;
  }
}
