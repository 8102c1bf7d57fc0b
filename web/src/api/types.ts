// The shapes korvi-server answers with (server/API.md).

export type FolderState = "ready" | "folder-missing" | "not-a-folder" | "folder-unreadable";

export interface IndexProgress {
  state: "building" | "ready";
  done: number;
  total: number;
}

export interface Status {
  folder: string;
  name: string;
  state: FolderState;
  message?: string;
  index: IndexProgress;
  watch: "inotify" | "polling";
  version: string;
  limits: { note: number; attachment: number; body: number };
}

export interface NoteEntry {
  path: string;
  title: string;
  mtime: number;
  size: number;
}

export interface AttachmentEntry {
  path: string;
  mtime: number;
  size: number;
}

export interface NoteList {
  notes: NoteEntry[];
  attachments: AttachmentEntry[];
  folders: string[];
}

export interface Note extends NoteEntry {
  text: string;
  tag: string;
}

export interface Saved extends NoteEntry {
  tag: string;
}

/** What a 412 carries: the note as it is now, or null when it no longer exists. */
export interface CurrentNote {
  text: string;
  tag: string;
  mtime: number;
}

export interface MoveResult {
  from: string;
  to: string;
  kind: "note" | "attachment" | "folder";
  moved: { from: string; to: string; tag?: string }[];
  rewritten: { path: string; tag: string; links: number }[];
  skipped: { path: string; reason: string }[];
}

export interface TrashItem {
  id: string;
  path: string;
  kind: "note" | "attachment";
  deletedAt: number;
  size: number;
  text?: string;
}

export interface SnapshotEntry {
  id: string;
  at: number;
  size: number;
  tag: string;
}

export interface Snapshot {
  id: string;
  at: number;
  tag: string;
  text: string;
}

export interface Links {
  outgoing: { target: string; path: string; label?: string; line: number; embed: boolean }[];
  unresolved: { target: string; line: number }[];
  backlinks: { path: string; title: string; line: number; context: string }[];
}

export interface Resolved {
  path: string | null;
  create?: string;
}

export interface TagCount {
  tag: string;
  count: number;
}

export interface SearchHit {
  path: string;
  title: string;
  score: number;
  snippet: [string, boolean][];
}

export interface SearchAnswer {
  indexing: boolean;
  total: number;
  results: SearchHit[];
}

export interface Browse {
  path: string;
  parent: string | null;
  home: string;
  folders: { name: string; path: string }[];
  recent: string[];
}

export interface Chosen {
  chosen: boolean;
  folder?: string;
  state?: FolderState;
}

export interface Attachment {
  path: string;
  link: string;
  size: number;
}

export type ReportStatus = { status: "sent" } | { status: "queued"; reason: string };

/** Events of /api/events, by name. */
export interface ServerEvents {
  hello: { folder: string; state: FolderState; index: IndexProgress; watch: string };
  created: { path: string; kind: "note" | "attachment" | "folder"; tag?: string; mtime?: number; size?: number };
  changed: { path: string; kind: "note" | "attachment"; tag?: string; mtime: number; size: number };
  deleted: { path: string; kind: "note" | "attachment" | "folder" };
  renamed: { from: string; to: string; kind: "note" | "attachment" | "folder"; tag?: string };
  resync: { reason: string };
  folder: { folder: string; state: FolderState };
  index: IndexProgress;
}
