// The notes folder as the sidebar shows it: notes, folders and attachments by path, kept up to
// date from the event stream, and the views the sidebar asks for (a folder's notes sorted by
// name or last change, the folder tree).
import type { AttachmentEntry, NoteEntry, NoteList, ServerEvents } from "../api/types";
import { baseName, folderOf, isNotePath, titleOf } from "../logic/paths";

export type SortOrder = "name" | "changed";

export interface FolderNode {
  path: string;
  name: string;
  children: FolderNode[];
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export class NoteIndex {
  notes = new Map<string, NoteEntry>();
  attachments = new Map<string, AttachmentEntry>();
  folders = new Set<string>();
  /** Bumped on every change, so views know when to recompute. */
  version = 0;

  constructor(list?: NoteList) {
    if (list) this.reset(list);
  }

  reset(list: NoteList): void {
    this.notes = new Map(list.notes.map((note) => [note.path, note]));
    this.attachments = new Map(list.attachments.map((file) => [file.path, file]));
    this.folders = new Set(list.folders);
    for (const path of [...this.notes.keys(), ...this.attachments.keys()]) this.addParents(path);
    this.version++;
  }

  created(event: ServerEvents["created"]): void {
    if (event.kind === "folder") {
      this.folders.add(event.path);
    } else if (event.kind === "note" || isNotePath(event.path)) {
      this.notes.set(event.path, { path: event.path, title: titleOf(event.path), mtime: event.mtime ?? Date.now(), size: event.size ?? 0 });
    } else {
      this.attachments.set(event.path, { path: event.path, mtime: event.mtime ?? Date.now(), size: event.size ?? 0 });
    }
    this.addParents(event.path);
    this.version++;
  }

  changed(event: ServerEvents["changed"]): void {
    if (event.kind === "note") {
      const note = this.notes.get(event.path);
      this.notes.set(event.path, { path: event.path, title: note?.title ?? titleOf(event.path), mtime: event.mtime, size: event.size });
    } else {
      this.attachments.set(event.path, { path: event.path, mtime: event.mtime, size: event.size });
    }
    this.addParents(event.path);
    this.version++;
  }

  deleted(event: ServerEvents["deleted"]): void {
    if (event.kind === "folder") {
      const prefix = `${event.path}/`;
      this.folders.delete(event.path);
      for (const folder of [...this.folders]) if (folder.startsWith(prefix)) this.folders.delete(folder);
      for (const path of [...this.notes.keys()]) if (path.startsWith(prefix)) this.notes.delete(path);
      for (const path of [...this.attachments.keys()]) if (path.startsWith(prefix)) this.attachments.delete(path);
    } else {
      this.notes.delete(event.path);
      this.attachments.delete(event.path);
    }
    this.version++;
  }

  /** A rename moves one entry, or a folder with everything inside it. */
  renamed(event: ServerEvents["renamed"]): void {
    const move = (path: string): string => (path === event.from ? event.to : event.to + path.slice(event.from.length));
    const inside = (path: string) => path === event.from || path.startsWith(`${event.from}/`);
    if (event.kind === "folder") {
      for (const folder of [...this.folders]) {
        if (!inside(folder)) continue;
        this.folders.delete(folder);
        this.folders.add(move(folder));
      }
    }
    for (const [path, note] of [...this.notes]) {
      if (!inside(path)) continue;
      this.notes.delete(path);
      const to = move(path);
      this.notes.set(to, { ...note, path: to, title: titleOf(to) });
    }
    for (const [path, file] of [...this.attachments]) {
      if (!inside(path)) continue;
      this.attachments.delete(path);
      this.attachments.set(move(path), { ...file, path: move(path) });
    }
    this.addParents(event.to);
    this.version++;
  }

  /** The notes inside `folder` (all of them for ""), sub-folders included. */
  notesIn(folder: string, order: SortOrder): NoteEntry[] {
    const prefix = folder ? `${folder}/` : "";
    const found = [...this.notes.values()].filter((note) => note.path.startsWith(prefix));
    if (order === "changed") {
      found.sort((a, b) => b.mtime - a.mtime || collator.compare(a.path, b.path));
    } else {
      found.sort((a, b) => collator.compare(a.title, b.title) || collator.compare(a.path, b.path));
    }
    return found;
  }

  tree(): FolderNode {
    const root: FolderNode = { path: "", name: "", children: [] };
    const nodes = new Map<string, FolderNode>([["", root]]);
    const sorted = [...this.folders].sort((a, b) => collator.compare(a, b));
    for (const path of sorted) {
      const node: FolderNode = { path, name: baseName(path), children: [] };
      nodes.set(path, node);
    }
    for (const path of sorted) (nodes.get(folderOf(path)) ?? root).children.push(nodes.get(path)!);
    return root;
  }

  private addParents(path: string): void {
    for (let parent = folderOf(path); parent; parent = folderOf(parent)) this.folders.add(parent);
  }
}
