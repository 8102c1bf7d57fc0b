// The notes application once the folder is usable: the list, the open note and its editor, the
// event stream, and every action the person can take.
import { EditorState, Transaction, type TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ApiError, api, reasonOf } from "../api/client";
import { EventStream } from "../api/events";
import type { IndexProgress, Note, NoteEntry, Status } from "../api/types";
import { openNewWindow } from "../desktop/bridge";
import { lineChanges } from "../editor/doc_changes";
import type { EditorLink } from "../editor/link_at";
import { editable, editorExtensions, loadedText } from "../editor/setup";
import { mergeTexts, type MergeRegion } from "../logic/merge3";
import { LinkResolver, newNotePath, parseNote, type LinkRef } from "../logic/note_syntax";
import { fileUrl, titleOf, utf8Length } from "../logic/paths";
import { DraftStore } from "../notes/drafts";
import { NoteIndex, type SortOrder } from "../notes/note_list";
import { NoteSession, type DocHost } from "../notes/session";
import { banner } from "../ui/banner";
import { chooseConflicts } from "../ui/conflict_dialog";
import type { DialogHandle } from "../ui/dialog";
import { h } from "../ui/dom";
import { showHistory } from "../ui/history_dialog";
import { SaveStatus } from "../ui/save_status";
import { SearchView } from "../ui/search_view";
import { SidePanel } from "../ui/side_panel";
import { Sidebar } from "../ui/sidebar";
import { toast } from "../ui/toast";
import { showTrash } from "../ui/trash_dialog";
import { attachFiles } from "./attachments";
import { Commands } from "./commands";
import { buildLayout, type Layout } from "./layout";
import { NoteActions } from "./note_actions";
import { registerCommands } from "./register_commands";
import { showUnusable } from "./unusable";

/** Notes whose editor state is kept after they are closed (their undo history survives). */
const keptSessions = 30;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export class Workspace {
  readonly layout: Layout;
  readonly index = new NoteIndex();
  readonly commands = new Commands();
  readonly drafts = new DraftStore(storage());
  readonly events = new EventStream();
  readonly sidebar: Sidebar;
  readonly search: SearchView;
  readonly panel: SidePanel;
  readonly actions: NoteActions;
  readonly view: EditorView;
  status: Status;

  /** Notes with an editor state, most recently used last. */
  private sessions = new Map<string, NoteSession>();
  private states = new Map<NoteSession, EditorState>();
  private scrollTops = new WeakMap<NoteSession, number>();
  private conflicts = new Map<NoteSession, MergeRegion[]>();
  private conflictDialog: DialogHandle | null = null;
  current: NoteSession | null = null;
  private opening = 0;
  private saveStatus: SaveStatus;
  private previewOn = false;
  private panelOn = true;
  private connectedOnce = false;
  private panelTimer: ReturnType<typeof setTimeout> | null = null;
  private restoredBanner: HTMLElement | null = null;
  /** Notes this page is deleting: their deletion is expected, not news from elsewhere. */
  readonly deleting = new Set<string>();

  constructor(
    private readonly host: HTMLElement,
    status: Status,
    private readonly reload: () => void,
    readonly switchFolder: () => void,
  ) {
    this.status = status;
    this.layout = buildLayout();
    const prefs = storage();
    const order = (prefs?.getItem("korvi:sort") as SortOrder | null) ?? "name";
    this.panelOn = prefs?.getItem("korvi:panel") !== "off";
    this.actions = new NoteActions(this);
    this.sidebar = new Sidebar(this.index, {
      open: (path) => void this.open(path, { focus: true }),
      newNote: () => void this.actions.newNote(),
      newFolder: () => void this.actions.newFolder(),
      noteKey: (note, event) => this.noteKey(note, event),
      folderKey: (path, event) => this.folderKey(path, event),
      noteMenu: (note, event) => this.actions.noteMenu(note, event),
      folderChosen: () => {},
      sortChanged: (sort) => prefs?.setItem("korvi:sort", sort),
      unsaved: (path) => {
        const session = this.sessions.get(path);
        return !!session && session.state.kind !== "saved";
      },
    }, order);
    this.search = new SearchView(
      (path) => void this.open(path, { focus: false }),
      () => this.showBrowse(),
    );
    this.search.element.hidden = true;
    this.sidebar.element.append(this.search.element);
    this.layout.sidebar.append(this.sidebar.element);
    this.panel = new SidePanel({
      open: (path) => void this.open(path, { focus: true }),
      openLink: (target) => void this.followLink({ kind: "wiki", target }),
      searchTag: (tag) => this.showSearch(tag),
    });
    this.layout.panel.append(this.panel.element);
    this.layout.panel.hidden = !this.panelOn;
    this.saveStatus = new SaveStatus(() => void this.current?.save());
    this.layout.noteTools.append(this.saveStatus.element);

    this.view = new EditorView({
      parent: this.layout.editorHost,
      state: EditorState.create({ doc: "", extensions: this.extensions() }),
    });
    registerCommands(this);
  }

  private extensionsCache: ReturnType<typeof editorExtensions> | null = null;
  private extensions() {
    this.extensionsCache ??= editorExtensions({
      edited: () => {
        this.current?.edited();
        this.schedulePanel();
      },
      follow: (link) => void this.follow(link),
      titles: () => this.titles(),
      files: (files, pos) => attachFiles(this, files, pos),
    });
    return this.extensionsCache;
  }

  private titleCache: { version: number; titles: { title: string; path: string }[] } | null = null;
  /** Every note's title and path, for `[[` completion; worked out again only when the list changed. */
  private titles(): { title: string; path: string }[] {
    if (this.titleCache?.version !== this.index.version) {
      const titles = [...this.index.notes.values()].map((note) => ({ title: note.title, path: note.path }));
      this.titleCache = { version: this.index.version, titles };
    }
    return this.titleCache.titles;
  }

  async start(): Promise<void> {
    this.host.replaceChildren(this.layout.root);
    this.layout.folderName.textContent = this.status.name;
    this.layout.folderName.title = this.status.folder;
    document.title = `${this.status.name} · Korvi`;
    this.sidebar.setRootLabel(this.status.name || "All notes");
    this.showIndex(this.status.index);
    this.buildHeaderTools();
    this.wireEvents();
    this.wirePage();
    if (!(await this.loadList())) return;
    this.showNote();
    const last = storage()?.getItem(this.lastKey());
    const unsaved = this.drafts.paths(this.status.folder).filter((path) => this.index.notes.has(path));
    const first = unsaved[0] ?? (last && this.index.notes.has(last) ? last : null);
    if (first) await this.open(first, { focus: true });
    else this.sidebar.list.focus();
    if (unsaved.length > 1) {
      toast(`${unsaved.length} notes have edits that were not saved: ${unsaved.join(", ")}. Open each to keep them.`, { timeoutMs: 20000 });
    }
    // Edits kept for notes that are gone (deleted or moved while the page was away).
    for (const path of this.drafts.paths(this.status.folder)) {
      if (this.index.notes.has(path)) continue;
      toast(`Edits to “${titleOf(path)}” were not saved, and the note no longer exists.`, {
        timeoutMs: 30000,
        action: { label: "Create it with them", run: () => void this.actions.createFromDraft(path) },
      });
    }
  }

  private lastKey(): string {
    return `korvi:last:${this.status.folder}`;
  }

  // ----- The list ---------------------------------------------------------------------------------

  /** Reads the list again; false when the folder turned out unusable (the page says so). */
  async loadList(): Promise<boolean> {
    try {
      this.index.reset(await api.list());
    } catch (error) {
      if (error instanceof ApiError && error.folderUnusable) {
        this.shutdown();
        showUnusable(this.host, {
          title: "Your notes folder cannot be used",
          folder: this.status.folder,
          message: error.message,
          chooseFolder: () => this.switchFolder(),
          retry: () => location.reload(),
        });
        return false;
      }
      toast(`The list of notes could not be read: ${reasonOf(error)}`, { error: true });
    }
    this.sidebar.refresh();
    this.sidebar.list.select(this.current?.path ?? null, false);
    this.showWelcome();
    return true;
  }

  private refreshList(): void {
    this.sidebar.refresh();
    this.sidebar.list.select(this.current?.path ?? null, false);
    this.showWelcome();
  }

  /** A new or empty folder: a few words on what to do. */
  private showWelcome(): void {
    const empty = this.index.notes.size === 0;
    const { welcome } = this.layout;
    welcome.hidden = !(empty && !this.current);
    if (welcome.hidden) return;
    welcome.replaceChildren(
      h("h2", {}, "Welcome to Korvi"),
      h("p", {}, `${this.status.folder} has no notes yet. Each note is a Markdown file in this folder, so other programs, sync and git can use them too.`),
      h(
        "ul",
        {},
        h("li", {}, "Create your first note with ", h("kbd", {}, "Ctrl+N"), " or the button below."),
        h("li", {}, "Link notes by typing ", h("code", {}, "[["), " and a title; tag them with ", h("code", {}, "#tag"), "."),
        h("li", {}, "Find any note with ", h("kbd", {}, "Ctrl+P"), ", every command with ", h("kbd", {}, "Ctrl+Shift+P"), "."),
        h("li", {}, "Keep your notes elsewhere? Choose another folder with ", h("kbd", {}, "Ctrl+O"), "."),
      ),
      h("div", { class: "welcome-actions" },
        h("button", { type: "button", class: "button primary", onclick: () => void this.actions.newNote() }, "Create a note"),
        h("button", { type: "button", class: "button plain", onclick: () => this.switchFolder() }, "Choose another folder…")),
    );
  }

  private noteKey(note: NoteEntry, event: KeyboardEvent): boolean {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) void this.actions.noteMenu(note, event);
    else if (event.key === "F2") void this.actions.rename(note.path);
    else if (event.key === "Delete") void this.actions.remove(note.path);
    else if (event.key === "m" && event.altKey) void this.actions.move(note.path);
    else return false;
    return true;
  }

  private folderKey(path: string, event: KeyboardEvent): boolean {
    if (!path) return false;
    if (event.key === "F2") void this.actions.renameFolder(path);
    else if (event.key === "Delete") void this.actions.removeFolder(path);
    else return false;
    return true;
  }

  showSearch(tag = ""): void {
    this.sidebar.browse.hidden = true;
    this.search.element.hidden = false;
    this.search.focus();
    if (tag) this.search.setTag(tag);
  }

  showBrowse(): void {
    this.search.element.hidden = true;
    this.sidebar.browse.hidden = false;
    this.sidebar.list.focus();
  }

  private showIndex(index: IndexProgress): void {
    const building = index.state === "building";
    this.layout.indexing.textContent = building ? `Indexing… ${index.done}/${index.total}` : "";
    this.search.showProgress(index);
  }

  // ----- Opening notes ----------------------------------------------------------------------------

  /** Opens a note in the editor, loading it when it has no editor state yet. */
  async open(path: string, options: { focus?: boolean } = {}): Promise<boolean> {
    const ticket = ++this.opening;
    if (this.current?.path === path) {
      if (options.focus) this.focusEditor();
      return true;
    }
    let session = this.sessions.get(path);
    let note: Note | null = null;
    if (!session) {
      try {
        note = await api.read(path);
      } catch (error) {
        if (ticket !== this.opening) return false;
        toast(this.readProblem(path, error), { error: true });
        if (error instanceof ApiError && error.status === 404) void this.loadList();
        return false;
      }
      if (ticket !== this.opening) return false;
      session = this.sessions.get(path);
    }
    this.park();
    if (!session && note) session = this.createSession(note);
    if (!session) return false;
    // Most recently used last.
    this.sessions.delete(session.path);
    this.sessions.set(session.path, session);
    this.current = session;
    const state = this.states.get(session)!;
    this.states.delete(session);
    this.view.setState(state);
    // The state keeps the selection and the history; the scroll position is kept here.
    const top = this.scrollTops.get(session);
    if (top !== undefined) requestAnimationFrame(() => (this.view.scrollDOM.scrollTop = top));
    storage()?.setItem(this.lastKey(), session.path);
    this.showNote();
    if (note) this.offerDraft(session, note);
    const regions = this.conflicts.get(session);
    if (regions) this.showConflict(session, regions);
    this.evict();
    if (options.focus) this.focusEditor();
    return true;
  }

  private readProblem(path: string, error: unknown): string {
    if (error instanceof ApiError) {
      if (error.code === "not-text") return `${titleOf(path)} cannot be opened here: it is not UTF-8 text, and Korvi never rewrites bytes it cannot show.`;
      if (error.code === "too-large") return `${titleOf(path)} is too large to open (over 8 MB).`;
      if (error.status === 404) return `${titleOf(path)} no longer exists.`;
    }
    return `${titleOf(path)} could not be opened: ${reasonOf(error)}`;
  }

  private createSession(note: Note): NoteSession {
    const state = EditorState.create({ doc: NoteSession.initialText(note), extensions: this.extensions() });
    const session: NoteSession = new NoteSession(note, this.docHost(() => session), {
      folder: this.status.folder,
      api,
      drafts: this.drafts,
      merge: mergeTexts,
      changed: (changed) => this.sessionChanged(changed),
      conflict: (changed, regions) => {
        this.conflicts.set(changed, regions);
        if (changed === this.current) this.showConflict(changed, regions);
        else toast(`“${changed.title}” changed elsewhere too: open it to choose what to keep.`, { action: { label: "Open", run: () => void this.open(changed.path, { focus: true }) } });
      },
    });
    this.states.set(session, state);
    this.sessions.set(note.path, session);
    return session;
  }

  /** The text of a session: the view while it is open, its kept state otherwise. */
  private docHost(session: () => NoteSession): DocHost {
    const stateOf = () => (session() === this.current ? this.view.state : this.states.get(session())!);
    return {
      read: () => stateOf().doc.toString(),
      write: (text, how) => {
        const state = stateOf();
        const changes = lineChanges(state.doc.toString(), text);
        if (!changes.length) return;
        const spec = {
          changes,
          annotations:
            how === "silent"
              ? [loadedText.of(true), Transaction.addToHistory.of(false)]
              : [Transaction.userEvent.of("input.merge")],
        };
        if (session() === this.current) this.view.dispatch(spec);
        else this.states.set(session(), state.update(spec).state);
      },
    };
  }

  /** Applies a change to a session's text, whether it is open in the view or kept aside. */
  update(session: NoteSession, spec: (state: EditorState) => TransactionSpec | null): void {
    const open = session === this.current;
    const state = open ? this.view.state : this.states.get(session);
    if (!state) return;
    const change = spec(state);
    if (!change) return;
    if (open) this.view.dispatch(change);
    else {
      this.states.set(session, state.update(change).state);
      session.edited();
    }
  }

  /** Puts the open note away: its editor state is kept, its edits are saved. */
  private park(): void {
    const session = this.current;
    if (!session) return;
    this.states.set(session, this.view.state);
    this.scrollTops.set(session, this.view.scrollDOM.scrollTop);
    this.current = null;
    if (session.dirty()) void session.save();
  }

  /** Forgets the editor states of long-unused notes that have nothing left to save. */
  private evict(): void {
    for (const [path, session] of this.sessions) {
      if (this.sessions.size <= keptSessions) break;
      if (session === this.current || session.state.kind !== "saved" || session.dirty()) continue;
      session.close();
      this.sessions.delete(path);
      this.states.delete(session);
      this.conflicts.delete(session);
    }
  }

  /** Unsaved edits of an earlier visit (a crash, a reload) come back when the note opens. */
  private offerDraft(session: NoteSession, note: Note): void {
    const draft = this.drafts.get(this.status.folder, note.path);
    if (!draft) return;
    if (draft.text === note.text) {
      this.drafts.remove(this.status.folder, note.path);
      return;
    }
    const before = session.host.read();
    session.restoreDraft(draft);
    this.restoredBanner?.remove();
    this.restoredBanner = banner(
      `Edits to this note from ${new Date(draft.at).toLocaleString()} that were not saved have been put back.`,
      [
        { label: "Keep them", primary: true, run: () => this.clearRestoredBanner() },
        {
          label: "Discard them",
          run: () => {
            this.clearRestoredBanner();
            if (session.state.kind === "conflict") {
              this.conflictDialog?.close();
              void session.resolve(before);
              return;
            }
            session.host.write(before, "edit");
            session.edited();
          },
        },
      ],
      "info",
    );
    this.layout.banners.append(this.restoredBanner);
  }

  private clearRestoredBanner(): void {
    this.restoredBanner?.remove();
    this.restoredBanner = null;
  }

  private showConflict(session: NoteSession, regions: MergeRegion[]): void {
    this.conflictDialog?.close();
    const dialog = chooseConflicts(session.title, regions, (text) => {
      this.conflicts.delete(session);
      void session.resolve(text);
    });
    this.conflictDialog = dialog;
    void dialog.closed.then(() => {
      if (this.conflictDialog !== dialog) return;
      this.conflictDialog = null;
      this.showNote();
    });
    if (session === this.current) this.showNote();
  }

  private sessionChanged(session: NoteSession): void {
    this.sidebar.list.redraw();
    if (session !== this.current) {
      this.sidebar.list.select(this.current?.path ?? null, false);
      this.updateStatus();
      return;
    }
    if (session.state.kind !== "conflict") {
      this.conflicts.delete(session);
      this.conflictDialog?.close();
    }
    this.showState();
    // A change that arrived from elsewhere while the preview shows.
    if (this.previewOn && !this.layout.previewHost.hidden) void this.renderPreview();
  }

  /** The note area: title, path, editor or preview, then its state. */
  showNote(): void {
    const session = this.current;
    const { noteTitle, notePath, editorHost, noteHead } = this.layout;
    noteHead.hidden = !session;
    editorHost.hidden = !session || this.previewOn;
    this.layout.previewHost.hidden = !session || !this.previewOn;
    if (!session) {
      this.clearRestoredBanner();
      this.panel.clear();
      this.showState();
      return;
    }
    noteTitle.textContent = session.title;
    notePath.textContent = session.path;
    document.title = `${session.title} · ${this.status.name} · Korvi`;
    this.showState();
    this.schedulePanel(0);
    if (this.previewOn) void this.renderPreview();
  }

  /** What changes with the open note's save state: banners, read-only while choosing, status. */
  private showState(): void {
    const session = this.current;
    const { banners } = this.layout;
    for (const child of [...banners.children]) if (child !== this.restoredBanner) child.remove();
    const readOnly = !session || (session.state.kind === "conflict" && this.conflictDialog !== null);
    if (this.view.state.readOnly !== readOnly) {
      // Never from inside an editor update (this runs after every edit).
      queueMicrotask(() => {
        if (this.view.state.readOnly !== readOnly) this.view.dispatch({ effects: editable.reconfigure(EditorState.readOnly.of(readOnly)) });
      });
    }
    if (session?.state.kind === "deleted") {
      banners.append(
        banner(`“${session.title}” was deleted elsewhere. Its text is still here.`, [
          { label: "Create it again", primary: true, run: () => void this.recreate(session) },
          { label: "Close", run: () => this.closeDeleted(session) },
        ]),
      );
    } else if (session?.state.kind === "conflict" && !this.conflictDialog) {
      banners.append(
        banner(`“${session.title}” changed elsewhere too. Nothing is saved until you choose what to keep.`, [
          { label: "Choose what to keep", primary: true, run: () => this.showConflict(session, this.conflicts.get(session) ?? []) },
        ]),
      );
    }
    this.sidebar.list.select(session?.path ?? null, false);
    this.updateStatus();
    this.showWelcome();
  }

  private updateStatus(): void {
    const others = [...this.sessions.values()].filter((s) => s !== this.current && s.state.kind !== "saved").length;
    this.saveStatus.show(this.current?.state ?? null, others, this.drafts.healthy);
  }

  private async recreate(session: NoteSession): Promise<void> {
    try {
      await session.recreate();
      toast(`“${session.title}” was created again.`);
    } catch (error) {
      toast(`“${session.title}” could not be created: ${reasonOf(error)}`, { error: true });
    }
  }

  /** This page deleted the note: forget its editor state (its text is in the trash). */
  forget(path: string): void {
    const session = this.sessions.get(path);
    if (session) this.closeDeleted(session);
  }

  /** Closes a note deleted elsewhere; its text stays in the page's storage when it had edits. */
  private closeDeleted(session: NoteSession): void {
    session.keepDraft();
    session.close();
    this.sessions.delete(session.path);
    this.states.delete(session);
    if (this.current === session) {
      this.current = null;
      this.view.setState(EditorState.create({ doc: "", extensions: this.extensions() }));
      this.showNote();
    }
  }

  focusEditor(): void {
    if (this.previewOn) this.layout.previewHost.focus();
    else this.view.focus();
  }

  private schedulePanel(delay = 800): void {
    if (!this.panelOn) return;
    if (this.panelTimer) clearTimeout(this.panelTimer);
    this.panelTimer = setTimeout(() => {
      const session = this.current;
      if (!session) return;
      void this.panel.show(session.path, parseNote(this.view.state.doc.toString()).tags);
    }, delay);
  }

  togglePanel(): void {
    this.panelOn = !this.panelOn;
    this.layout.panel.hidden = !this.panelOn;
    storage()?.setItem("korvi:panel", this.panelOn ? "on" : "off");
    if (this.panelOn) this.schedulePanel(0);
  }

  // ----- Preview ------------------------------------------------------------------------------------

  togglePreview(): void {
    if (!this.current) return;
    this.previewOn = !this.previewOn;
    this.showNote();
    this.focusEditor();
  }

  private async renderPreview(): Promise<void> {
    const session = this.current;
    if (!session) return;
    const { previewHost } = this.layout;
    previewHost.setAttribute("aria-busy", "true");
    try {
      const { showPreview } = await import("./preview_view");
      if (session !== this.current || !this.previewOn) return;
      showPreview(previewHost, this.view.state.doc.toString(), session.path, {
        paths: () => [...this.index.notes.keys(), ...this.index.attachments.keys()],
        open: (path) => void this.open(path, { focus: true }),
        create: (path, target) => void (path ? this.actions.createAndOpen(path) : this.followLink({ kind: "wiki", target })),
      });
    } catch (error) {
      previewHost.replaceChildren(h("p", { class: "muted" }, `The preview could not be shown: ${reasonOf(error)}`));
    } finally {
      previewHost.removeAttribute("aria-busy");
    }
  }

  // ----- Links ------------------------------------------------------------------------------------

  private async follow(link: EditorLink): Promise<void> {
    if (link.kind === "url") {
      openExternal(link.url);
      return;
    }
    await this.followLink(link);
  }

  private resolverCache: { version: number; resolver: LinkResolver } | null = null;
  /** Resolves links against the folder's files, with the same rules as the server. */
  private resolver(): LinkResolver {
    if (this.resolverCache?.version !== this.index.version) {
      const resolver = new LinkResolver([...this.index.notes.keys(), ...this.index.attachments.keys()]);
      this.resolverCache = { version: this.index.version, resolver };
    }
    return this.resolverCache.resolver;
  }

  /** Opens what a link of the open note leads to; a note that does not exist yet is created. */
  async followLink(link: LinkRef): Promise<void> {
    const from = this.current?.path ?? "";
    const path = this.resolver().resolve(link, from);
    if (path !== null) {
      if (this.index.notes.has(path)) await this.open(path, { focus: true });
      else window.open(fileUrl(path), "_blank");
      return;
    }
    const create = newNotePath(link, from);
    if (create) await this.actions.createAndOpen(create);
    else toast(`“${link.target}” does not lead to a note of this folder.`, { error: true });
  }

  // ----- History ----------------------------------------------------------------------------------

  showHistory(): void {
    const session = this.current;
    if (!session) return;
    showHistory(session.path, session.title, async (_text, id) => {
      await session.save();
      if (session.state.kind !== "saved") throw new Error("the note has edits that are not saved yet");
      const saved = await api.restoreSnapshot(session.path, id, session.tag);
      // The restored text arrives as a change of the note; take it as one undoable edit.
      const note = await api.read(session.path);
      if (note.tag === saved.tag) {
        session.host.write(NoteSession.initialText(note), "edit");
        session.tag = note.tag;
        session.base = note.text;
        session.edited();
      } else {
        await session.remoteChanged(note.tag);
      }
      toast(`“${session.title}” was restored to an earlier version.`);
    });
  }

  showTrash(): void {
    showTrash((path) => void this.open(path, { focus: true }));
  }

  async openNewWindow(): Promise<void> {
    try {
      if (!(await openNewWindow())) window.open(location.href, "_blank");
    } catch (error) {
      toast(`No new window: ${reasonOf(error)}`, { error: true });
    }
  }

  // ----- Events -----------------------------------------------------------------------------------

  private wireEvents(): void {
    const { events } = this;
    events.on("hello", (hello) => {
      if (hello.folder !== this.status.folder || hello.state !== "ready") {
        this.reload();
        return;
      }
      this.showIndex(hello.index);
      // Events may have been missed while the stream was down.
      if (this.connectedOnce) void this.resync();
      this.connectedOnce = true;
    });
    events.on("created", (event) => {
      this.index.created(event);
      this.refreshList();
    });
    events.on("changed", (event) => {
      this.index.changed(event);
      this.refreshList();
      if (event.kind === "note") void this.sessions.get(event.path)?.remoteChanged(event.tag);
    });
    events.on("deleted", (event) => {
      this.index.deleted(event);
      this.refreshList();
      const inside = (path: string) => path === event.path || path.startsWith(`${event.path}/`);
      for (const session of [...this.sessions.values()]) {
        if (!inside(session.path) || this.deleting.has(session.path)) continue;
        if (session === this.current || session.dirty()) session.remoteDeleted();
        else {
          session.close();
          this.sessions.delete(session.path);
          this.states.delete(session);
        }
      }
    });
    events.on("renamed", (event) => {
      this.index.renamed(event);
      const inside = (path: string) => path === event.from || path.startsWith(`${event.from}/`);
      for (const session of [...this.sessions.values()]) {
        if (!inside(session.path)) continue;
        const to = session.path === event.from ? event.to : event.to + session.path.slice(event.from.length);
        this.sessions.delete(session.path);
        session.renamed(to, titleOf(to));
        this.sessions.set(to, session);
        if (session === this.current) storage()?.setItem(this.lastKey(), to);
        // A rename may come with rewritten links inside the moved note.
        if (event.kind === "note" && event.tag) void session.remoteChanged(event.tag);
      }
      this.refreshList();
      this.showNote();
    });
    events.on("resync", () => void this.resync());
    events.on("folder", () => this.reload());
    events.on("index", (index) => this.showIndex(index));
    events.open();
  }

  private async resync(): Promise<void> {
    if (!(await this.loadList())) return;
    for (const session of [...this.sessions.values()]) {
      if (this.index.notes.has(session.path)) void session.remoteChanged();
      else if (session === this.current || session.dirty()) session.remoteDeleted();
    }
  }

  /** Saves what can be saved, e.g. before the folder is switched. */
  async flush(): Promise<void> {
    await Promise.all([...this.sessions.values()].map((session) => session.save().catch(() => {})));
  }

  /** Stops every save: the page is about to start afresh (another folder). Drafts stay kept. */
  shutdown(): void {
    this.events.close();
    for (const session of this.sessions.values()) {
      if (session.dirty()) session.keepDraft();
      session.close();
    }
  }

  private wirePage(): void {
    // When the page is hidden or goes away: keep every edit in the page's storage at once and
    // send the saves so that they complete even as the page unloads.
    const leave = () => {
      for (const session of this.sessions.values()) {
        if (!session.dirty()) continue;
        session.keepDraft();
        // A keepalive request may carry at most 64 KiB; larger notes rely on the draft.
        void session.save(utf8Length(JSON.stringify({ text: session.text() })) < 65_000).catch(() => {});
      }
    };
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") leave();
    });
    window.addEventListener("pagehide", leave);
    window.addEventListener("keydown", (event) => {
      // Keys the editor or a dialog took are theirs.
      if (event.defaultPrevented || document.querySelector("dialog[open]")) return;
      this.commands.handle(event);
    });
  }

  private buildHeaderTools(): void {
    const tool = (label: string, title: string, run: () => void) =>
      h("button", { type: "button", class: "button plain small", title, "aria-label": title, onclick: run }, label);
    this.layout.headerTools.append(
      tool("Search", "Search all notes (Ctrl+Shift+F)", () => this.showSearch()),
      tool("Go to", "Go to a note (Ctrl+P)", () => this.commands.run("switcher")),
      tool("Preview", "Preview on or off (Ctrl+E)", () => this.togglePreview()),
      tool("Links", "Links and tags panel (Ctrl+Shift+L)", () => this.togglePanel()),
      tool("⋯", "All commands (Ctrl+Shift+P)", () => this.commands.run("palette")),
    );
  }

  /** After a note is created by this page: show it in the list at once. */
  noteCreated(note: Note): void {
    this.index.created({ path: note.path, kind: "note", tag: note.tag, mtime: note.mtime, size: note.size });
    this.refreshList();
  }

  get sortOrder(): SortOrder {
    return this.sidebar.sortOrder;
  }

  setSort(order: SortOrder): void {
    this.sidebar.setOrder(order);
    storage()?.setItem("korvi:sort", order);
  }

  get selectedFolder(): string {
    return this.sidebar.folder;
  }

  sessionFor(path: string): NoteSession | undefined {
    return this.sessions.get(path);
  }
}

/** Addresses outside the notes open in the desktop's browser; the window never leaves its server. */
export function openExternal(url: string): void {
  window.open(url, "_blank");
}
