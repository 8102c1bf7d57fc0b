// The folder tree: a tree widget with one focusable item at a time (roving tabindex). Arrows move,
// Right opens, Left closes or goes to the parent, Enter shows the folder's notes.
import type { FolderNode } from "../notes/note_list";
import { h } from "./dom";

export interface FolderTreeOptions {
  select(path: string): void;
  keydown?(path: string, event: KeyboardEvent): boolean;
}

export class FolderTree {
  readonly element: HTMLElement;
  private expanded = new Set<string>([""]);
  private selected = "";
  private focusPath = "";
  private root: FolderNode = { path: "", name: "", children: [] };
  private rootLabel = "All notes";

  constructor(private readonly options: FolderTreeOptions) {
    this.element = h("ul", { class: "tree", role: "tree", "aria-label": "Folders" });
    this.element.addEventListener("keydown", (event) => this.onKey(event));
  }

  setTree(root: FolderNode, rootLabel: string): void {
    this.root = root;
    this.rootLabel = rootLabel;
    if (!this.exists(this.selected)) this.selected = "";
    if (!this.exists(this.focusPath)) this.focusPath = this.selected;
    this.render();
  }

  get selectedPath(): string {
    return this.selected;
  }

  select(path: string): void {
    this.selected = path;
    this.focusPath = path;
    for (let at = path; at; at = at.includes("/") ? at.slice(0, at.lastIndexOf("/")) : "") this.expanded.add(at);
    this.render();
  }

  focus(): void {
    this.element.querySelector<HTMLElement>('[tabindex="0"]')?.focus();
  }

  private exists(path: string): boolean {
    return path === "" || this.visible().some((node) => node.path === path) || this.find(this.root, path) !== null;
  }

  private find(node: FolderNode, path: string): FolderNode | null {
    if (node.path === path) return node;
    for (const child of node.children) {
      if (path === child.path || path.startsWith(`${child.path}/`)) return this.find(child, path);
    }
    return null;
  }

  /** The nodes shown, in order, with their depth. */
  private visible(): (FolderNode & { depth: number })[] {
    const out: (FolderNode & { depth: number })[] = [];
    const walk = (node: FolderNode, depth: number) => {
      out.push({ ...node, depth });
      if (this.expanded.has(node.path)) for (const child of node.children) walk(child, depth + 1);
    };
    walk(this.root, 1);
    return out;
  }

  private render(): void {
    const focused = this.element.contains(document.activeElement);
    const rows = this.visible().map((node) => {
      const open = this.expanded.has(node.path);
      const item = h(
        "li",
        {
          role: "treeitem",
          class: `tree-item${node.path === this.selected ? " selected" : ""}`,
          "aria-level": String(node.depth),
          "aria-selected": node.path === this.selected ? "true" : "false",
          "aria-expanded": node.children.length ? String(open) : undefined,
          tabindex: node.path === this.focusPath ? "0" : "-1",
          dataset: { path: node.path },
          style: `padding-left: ${(node.depth - 1) * 0.9 + 0.5}rem`,
          onclick: () => {
            this.focusPath = node.path;
            this.choose(node.path);
          },
        },
        h(
          "span",
          {
            class: `tree-toggle${node.children.length ? "" : " leaf"}`,
            "aria-hidden": "true",
            onclick: (event: Event) => {
              event.stopPropagation();
              this.toggle(node.path);
            },
          },
          node.children.length ? (open ? "▾" : "▸") : "",
        ),
        h("span", { class: "tree-label" }, node.path === "" ? this.rootLabel : node.name),
      );
      return item;
    });
    this.element.replaceChildren(...rows);
    if (focused) this.focus();
  }

  private toggle(path: string): void {
    if (this.expanded.has(path)) this.expanded.delete(path);
    else this.expanded.add(path);
    this.render();
  }

  private choose(path: string): void {
    this.selected = path;
    this.render();
    this.options.select(path);
  }

  private onKey(event: KeyboardEvent): void {
    const nodes = this.visible();
    const index = nodes.findIndex((node) => node.path === this.focusPath);
    const node = nodes[index];
    if (!node) return;
    if (this.options.keydown?.(node.path, event)) {
      event.preventDefault();
      return;
    }
    const moveTo = (path: string | undefined) => {
      if (path === undefined) return;
      this.focusPath = path;
      this.render();
      this.focus();
    };
    switch (event.key) {
      case "ArrowDown":
        moveTo(nodes[index + 1]?.path);
        break;
      case "ArrowUp":
        moveTo(nodes[index - 1]?.path);
        break;
      case "Home":
        moveTo(nodes[0]?.path);
        break;
      case "End":
        moveTo(nodes[nodes.length - 1]?.path);
        break;
      case "ArrowRight":
        if (node.children.length && !this.expanded.has(node.path)) this.toggle(node.path);
        else moveTo(node.children[0]?.path);
        break;
      case "ArrowLeft":
        if (node.children.length && this.expanded.has(node.path) && node.path !== "") this.toggle(node.path);
        else if (node.path !== "") moveTo(node.path.includes("/") ? node.path.slice(0, node.path.lastIndexOf("/")) : "");
        break;
      case "Enter":
      case " ":
        this.choose(node.path);
        break;
      default:
        return;
    }
    event.preventDefault();
  }
}
