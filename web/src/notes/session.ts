// One note being edited: its version tag, the text that version holds, and the saving of the
// editor's text. Every edit is kept as a draft until the server acknowledges it; a save refused
// because the note changed elsewhere is merged three ways (base, the note now, the editor) and
// saved again; a note deleted elsewhere keeps its text and waits for the person.
import { ApiError, reasonOf } from "../api/client";
import type { CurrentNote, Note, Saved } from "../api/types";
import type { Draft, DraftStore } from "./drafts";
import type { MergeRegion, MergeResult } from "../logic/merge3";
import { detectFormat, editorText, normalized, noteText, type TextFormat } from "./text_format";

/** Where the text lives: the editor while the note is shown, a kept editor state otherwise. */
export interface DocHost {
  /** The text with "\n" line breaks and no byte-order mark. */
  read(): string;
  /** Replaces the text: "silent" is not undoable (a load), "edit" is one undoable change. */
  write(text: string, how: "silent" | "edit"): void;
}

export type SaveState =
  | { kind: "saved" }
  | { kind: "pending" }
  | { kind: "saving" }
  | { kind: "failed"; reason: string }
  | { kind: "conflict" }
  | { kind: "deleted" };

export interface SessionDeps {
  folder: string;
  api: {
    save(path: string, text: string, tag: string, keepalive?: boolean): Promise<Saved>;
    read(path: string): Promise<Note>;
    create(path: string, text: string, unique?: boolean): Promise<Note>;
  };
  drafts: DraftStore;
  merge: (input: { base: string; mine: string; theirs: string }) => MergeResult;
  /** The save state or the text changed. */
  changed(session: NoteSession): void;
  /** Both sides changed the same lines: the person chooses, then calls `resolve`. */
  conflict(session: NoteSession, regions: MergeRegion[]): void;
  /** Autosave delay after the last edit. */
  delayMs?: number;
  /** Pause before trying a failed save again. */
  retryMs?: number;
}

export class NoteSession {
  path: string;
  title: string;
  /** The version the editor's text is based on, and that version's text as the server has it. */
  tag: string;
  private baseText = "";
  /** The base as the editor would hold it, worked out once per base rather than per keystroke. */
  private baseInEditor = "";
  format: TextFormat;
  state: SaveState = { kind: "saved" };
  host: DocHost;

  private running: Promise<void> | null = null;
  private saveAgain = false;
  private checkAgain = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private conflictTheirs: CurrentNote | null = null;
  private closed = false;

  constructor(
    note: Note,
    host: DocHost,
    private readonly deps: SessionDeps,
  ) {
    this.path = note.path;
    this.title = note.title;
    this.tag = note.tag;
    this.base = note.text;
    this.format = detectFormat(note.text);
    this.host = host;
  }

  get base(): string {
    return this.baseText;
  }

  set base(text: string) {
    this.baseText = text;
    this.baseInEditor = normalized(text);
  }

  /** The text the editor starts with for this note. */
  static initialText(note: Note): string {
    return editorText(note.text, detectFormat(note.text));
  }

  /** The editor's text as the note's bytes. */
  text(): string {
    return noteText(this.host.read().split("\n"), this.format);
  }

  /** Edits not yet on the server. Line breaks the editor cannot show do not count. */
  dirty(): boolean {
    return this.host.read() !== this.baseInEditor;
  }

  /** Called after every edit: keeps the draft and plans a save. */
  edited(): void {
    if (this.closed) return;
    this.keepDraftSoon();
    if (this.state.kind === "conflict" || this.state.kind === "deleted") return;
    if (this.state.kind !== "saving") this.setState(this.dirty() ? { kind: "pending" } : { kind: "saved" });
    this.schedule(this.deps.delayMs ?? 1000);
  }

  /**
   * A long note is written to the page's storage at most every half second while typing (a
   * write costs time in proportion to its length); a short one after every edit.
   */
  private keepDraftSoon(): void {
    if (this.host.read().length < 100_000) {
      this.keepDraft();
      return;
    }
    this.draftTimer ??= setTimeout(() => {
      this.draftTimer = null;
      if (!this.closed) this.keepDraft();
    }, 500);
  }

  keepDraft(): void {
    if (this.draftTimer) clearTimeout(this.draftTimer);
    this.draftTimer = null;
    if (!this.dirty()) {
      this.deps.drafts.remove(this.deps.folder, this.path);
      return;
    }
    this.deps.drafts.put(this.deps.folder, this.path, {
      text: this.text(),
      baseTag: this.tag,
      base: this.base,
      at: Date.now(),
    });
  }

  /** Saves now, unless a conflict or a deletion waits for the person. */
  save(keepalive = false): Promise<void> {
    this.cancelTimer();
    if (this.running) {
      this.saveAgain = true;
      return this.running;
    }
    if (this.state.kind === "conflict" || this.state.kind === "deleted") return Promise.resolve();
    if (!this.dirty()) {
      this.deps.drafts.remove(this.deps.folder, this.path);
      this.setState({ kind: "saved" });
      return Promise.resolve();
    }
    this.running = this.run(() => this.saveOnce(keepalive));
    return this.running;
  }

  /** The server says the note changed (`tag` from the event, or unknown after a resync). */
  remoteChanged(tag?: string): Promise<void> {
    if (tag !== undefined && (tag === this.tag || tag === this.conflictTheirs?.tag)) return Promise.resolve();
    if (this.running) {
      this.checkAgain = true;
      return this.running;
    }
    this.running = this.run(() => this.reload());
    return this.running;
  }

  /** The note was deleted elsewhere: its text stays in the editor, and the person decides. */
  remoteDeleted(): void {
    this.cancelTimer();
    this.keepDraftIfAny();
    this.setState({ kind: "deleted" });
  }

  /** The note was renamed or moved; the draft follows it. */
  renamed(to: string, title: string): void {
    this.deps.drafts.move(this.deps.folder, this.path, to);
    this.path = to;
    this.title = title;
    this.deps.changed(this);
  }

  /** Creates the note again from the editor's text after it was deleted elsewhere. */
  async recreate(): Promise<void> {
    const text = this.text();
    const note = await this.deps.api.create(this.path, text, false);
    this.tag = note.tag;
    this.base = note.text;
    this.setState({ kind: "saved" });
    if (this.dirty()) this.edited();
    else this.deps.drafts.remove(this.deps.folder, this.path);
  }

  /** The person settled a conflict: `text` (with "\n" breaks) replaces the editor's text. */
  resolve(text: string): Promise<void> {
    const theirs = this.conflictTheirs;
    if (this.state.kind !== "conflict" || !theirs) return Promise.resolve();
    this.conflictTheirs = null;
    this.adopt(theirs);
    this.host.write(text, "edit");
    this.setState({ kind: "pending" });
    return this.save();
  }

  /**
   * Puts back edits kept from an earlier visit. When the note changed since the draft began, the
   * draft is merged like any edit that meets a newer version (a conflict waits for the person);
   * a draft whose base text was not kept merges from nothing, so every difference is shown.
   */
  restoreDraft(draft: Draft): void {
    if (draft.baseTag !== this.tag) {
      const current: CurrentNote = { text: this.base, tag: this.tag, mtime: 0 };
      this.tag = draft.baseTag;
      this.base = draft.base ?? "";
      this.host.write(normalized(draft.text), "edit");
      this.mergeWith(current);
    } else {
      this.host.write(normalized(draft.text), "edit");
    }
    this.edited();
  }

  /** Stops timers; the session is no longer used (its edits are saved or kept as a draft). */
  close(): void {
    this.closed = true;
    this.cancelTimer();
    if (this.draftTimer) clearTimeout(this.draftTimer);
    this.draftTimer = null;
  }

  private async run(step: () => Promise<void>): Promise<void> {
    try {
      await step();
    } finally {
      this.running = null;
    }
    if (this.closed) return;
    if (this.checkAgain) {
      this.checkAgain = false;
      await this.remoteChanged();
    }
    if (this.saveAgain || (this.state.kind === "pending" && this.dirty())) {
      this.saveAgain = false;
      await this.save();
    }
  }

  private async saveOnce(keepalive: boolean): Promise<void> {
    const text = this.text();
    this.setState({ kind: "saving" });
    try {
      const saved = await this.deps.api.save(this.path, text, this.tag, keepalive);
      this.tag = saved.tag;
      this.base = text;
      if (this.dirty()) {
        this.keepDraft();
        this.setState({ kind: "pending" });
      } else {
        this.deps.drafts.remove(this.deps.folder, this.path);
        this.setState({ kind: "saved" });
      }
    } catch (error) {
      if (error instanceof ApiError && error.code === "stale") {
        const current = error.body.current as CurrentNote | null | undefined;
        if (current) this.mergeWith(current);
        else this.remoteDeleted();
        return;
      }
      this.setState({ kind: "failed", reason: reasonOf(error) });
      // The server unreachable or failing: try again by itself. A refusal (too large, not
      // writable, ...) waits for the person's Retry.
      const status = error instanceof ApiError ? error.status : 0;
      if (status === 0 || status >= 500) this.schedule(this.deps.retryMs ?? 5000);
    }
  }

  private async reload(): Promise<void> {
    let note: Note;
    try {
      note = await this.deps.api.read(this.path);
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) this.remoteDeleted();
      return;
    }
    if (note.tag === this.tag) return;
    if (this.state.kind === "deleted") this.setState(this.dirty() ? { kind: "pending" } : { kind: "saved" });
    if (this.dirty()) {
      this.mergeWith(note);
    } else {
      this.adopt(note);
      this.host.write(editorText(note.text, this.format), "silent");
      this.deps.changed(this);
    }
  }

  /** Merges the editor's text with `theirs` (the note as it is now) over the common base. */
  private mergeWith(theirs: CurrentNote): void {
    // While the person settles a conflict, a newer version replaces the one shown: the pieces are
    // worked out again from the same base, so the change they did not see is never saved over.
    const outcome = this.deps.merge({ base: this.baseInEditor, mine: this.host.read(), theirs: normalized(theirs.text) });
    if (outcome.clean) {
      this.adopt(theirs);
      if (outcome.text !== this.host.read()) this.host.write(outcome.text, "edit");
      this.keepDraft();
      this.setState(this.dirty() ? { kind: "pending" } : { kind: "saved" });
      this.saveAgain = this.dirty();
    } else {
      this.conflictTheirs = theirs;
      this.keepDraft();
      this.setState({ kind: "conflict" });
      this.deps.conflict(this, outcome.regions);
    }
  }

  private adopt(current: CurrentNote): void {
    this.tag = current.tag;
    this.base = current.text;
    this.format = detectFormat(current.text);
  }

  private keepDraftIfAny(): void {
    if (this.dirty()) this.keepDraft();
  }

  private schedule(ms: number): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, ms);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private setState(state: SaveState): void {
    const same = state.kind === this.state.kind && (state.kind !== "failed" || (this.state.kind === "failed" && state.reason === this.state.reason));
    this.state = state;
    if (!same) this.deps.changed(this);
  }
}
