// Unsaved edits kept in the page's own storage until the server acknowledges the save, so a
// crash of the web process, a reload or a server restart loses nothing. One entry per notes
// folder and note path, holding the edited text and the version it was based on.
export interface Draft {
  /** The editor's text, as it would be saved. */
  text: string;
  /** The tag of the version the edit began from. */
  baseTag: string;
  /** That version's text, for a three-way merge when the note changed meanwhile. */
  base?: string;
  /** When it was written, in milliseconds since the epoch. */
  at: number;
}

const prefix = "korvi:draft:";

export class DraftStore {
  /** False after the storage refused a write (full or unavailable): edits are then not kept here. */
  healthy = true;

  constructor(private readonly storage: Storage | null) {}

  private key(folder: string, path: string): string {
    return `${prefix}${JSON.stringify([folder, path])}`;
  }

  get(folder: string, path: string): Draft | null {
    const raw = this.safe(() => this.storage?.getItem(this.key(folder, path)) ?? null, null);
    if (!raw) return null;
    try {
      const draft = JSON.parse(raw) as Partial<Draft>;
      if (typeof draft.text !== "string" || typeof draft.baseTag !== "string") return null;
      return {
        text: draft.text,
        baseTag: draft.baseTag,
        at: typeof draft.at === "number" ? draft.at : 0,
        ...(typeof draft.base === "string" ? { base: draft.base } : {}),
      };
    } catch {
      return null;
    }
  }

  /** Keeps the draft; without its base when both do not fit. Returns whether it was kept. */
  put(folder: string, path: string, draft: Draft): boolean {
    const key = this.key(folder, path);
    const attempts = draft.base === undefined ? [draft] : [draft, { ...draft, base: undefined }];
    for (const attempt of attempts) {
      const ok = this.safe(() => {
        this.storage?.setItem(key, JSON.stringify(attempt));
        return this.storage !== null;
      }, false);
      if (ok) {
        this.healthy = true;
        return true;
      }
    }
    this.healthy = false;
    return false;
  }

  remove(folder: string, path: string): void {
    this.safe(() => this.storage?.removeItem(this.key(folder, path)), undefined);
  }

  /** Follows a note that was renamed or moved. */
  move(folder: string, from: string, to: string): void {
    const draft = this.get(folder, from);
    if (!draft) return;
    if (this.put(folder, to, draft)) this.remove(folder, from);
  }

  /** The paths in `folder` that have drafts. */
  paths(folder: string): string[] {
    const found: string[] = [];
    const count = this.safe(() => this.storage?.length ?? 0, 0);
    for (let i = 0; i < count; i++) {
      const key = this.safe(() => this.storage?.key(i) ?? null, null);
      if (!key?.startsWith(prefix)) continue;
      try {
        const [keyFolder, path] = JSON.parse(key.slice(prefix.length)) as [string, string];
        if (keyFolder === folder && typeof path === "string") found.push(path);
      } catch {
        // Not one of ours.
      }
    }
    return found;
  }

  private safe<T>(action: () => T, fallback: T): T {
    try {
      return action();
    } catch {
      return fallback;
    }
  }
}
