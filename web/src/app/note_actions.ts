// Creating, renaming, moving and deleting notes and folders. A delete moves the note to the
// server's trash and offers Undo; nothing here removes text the person did not ask to lose.
import { ApiError, api, reasonOf } from "../api/client";
import type { NoteEntry } from "../api/types";
import { isCreatablePath } from "../logic/note_syntax";
import { baseName, folderOf, joinPath, titleOf } from "../logic/paths";
import { askText, confirmAction } from "../ui/dialog";
import { pick } from "../ui/picker";
import { toast } from "../ui/toast";
import type { Workspace } from "./workspace";

/** A problem with a name typed for a note or folder, or null. */
export function nameProblem(name: string): string | null {
  if (name.includes("/")) return "A name cannot contain “/”.";
  if (name.startsWith(".")) return "A name cannot start with “.” (such files are hidden).";
  if (name === "." || name === "..") return "That name is not allowed.";
  return null;
}

export class NoteActions {
  constructor(private readonly workspace: Workspace) {}

  /** Asks for a title and creates the note in the chosen folder. */
  async newNote(): Promise<void> {
    const folder = this.workspace.selectedFolder;
    const title = await askText({
      title: "New note",
      label: folder ? `Title (in ${folder})` : "Title",
      value: "",
      ok: "Create",
      check: (value) => this.checkNew(joinPath(folder, `${value}.md`), value),
    });
    if (title === null) return;
    await this.createAndOpen(joinPath(folder, `${title}.md`));
  }

  private checkNew(path: string, name: string): string | null {
    const problem = nameProblem(name);
    if (problem) return problem;
    if (!isCreatablePath(path)) return "That name is not allowed.";
    if (this.workspace.index.notes.has(path)) return "A note with that name exists already.";
    return null;
  }

  /** Creates an empty note (or opens it when it exists already) and opens it. */
  async createAndOpen(path: string): Promise<void> {
    try {
      const note = await api.create(path, "", false);
      this.workspace.noteCreated(note);
      await this.workspace.open(note.path, { focus: true });
    } catch (error) {
      if (error instanceof ApiError && error.code === "exists") {
        await this.workspace.open(path, { focus: true });
        return;
      }
      toast(`${titleOf(path)} could not be created: ${reasonOf(error)}`, { error: true });
    }
  }

  /** Creates a note that no longer exists from the edits kept for it. */
  async createFromDraft(path: string): Promise<void> {
    const { drafts, status } = this.workspace;
    const draft = drafts.get(status.folder, path);
    if (!draft) return;
    try {
      const note = await api.create(path, draft.text, true);
      drafts.remove(status.folder, path);
      this.workspace.noteCreated(note);
      await this.workspace.open(note.path, { focus: true });
    } catch (error) {
      toast(`${titleOf(path)} could not be created: ${reasonOf(error)}. The edits stay kept here.`, { error: true });
    }
  }

  async newFolder(): Promise<void> {
    const parent = this.workspace.selectedFolder;
    const name = await askText({
      title: "New folder",
      label: parent ? `Name (in ${parent})` : "Name",
      ok: "Create",
      check: (value) => nameProblem(value) ?? (this.workspace.index.folders.has(joinPath(parent, value)) ? "That folder exists already." : null),
    });
    if (name === null) return;
    try {
      const created = await api.createFolder(joinPath(parent, name));
      this.workspace.index.created({ path: created.path, kind: "folder" });
      this.workspace.sidebar.tree.select(created.path);
      this.workspace.sidebar.refresh();
    } catch (error) {
      toast(`The folder could not be created: ${reasonOf(error)}`, { error: true });
    }
  }

  async rename(path: string): Promise<void> {
    const title = titleOf(path);
    const next = await askText({
      title: "Rename note",
      label: "New title",
      value: title,
      ok: "Rename",
      check: (value) => (value === title ? null : this.checkNew(joinPath(folderOf(path), `${value}.md`), value)),
    });
    if (next === null || next === title) return;
    await this.moveTo(path, joinPath(folderOf(path), `${next}.md`));
  }

  async move(path: string): Promise<void> {
    const folders = ["", ...[...this.workspace.index.folders].sort()].filter((folder) => folder !== folderOf(path));
    const chosen = await pick({
      title: `Move “${titleOf(path)}” to…`,
      placeholder: "Folder",
      items: (query) =>
        folders
          .filter((folder) => folder.toLowerCase().includes(query.toLowerCase()))
          .slice(0, 200)
          .map((folder) => ({ id: folder, label: folder || "(top of the notes folder)" })),
    });
    if (!chosen) return;
    await this.moveTo(path, joinPath(chosen.item.id, baseName(path)));
  }

  private async moveTo(from: string, to: string): Promise<void> {
    // Save first, so the move carries the latest text.
    await this.workspace.sessionFor(from)?.save();
    try {
      const result = await api.move(from, to);
      const skipped = result.skipped.length ? ` Links in ${result.skipped.map((s) => s.path).join(", ")} were left as they were (${result.skipped[0]!.reason}).` : "";
      const rewritten = result.rewritten.length ? ` Links in ${result.rewritten.length} note${result.rewritten.length === 1 ? "" : "s"} were updated.` : "";
      toast(`Moved to ${result.to}.${rewritten}${skipped}`, { timeoutMs: skipped ? 15000 : 5000 });
    } catch (error) {
      toast(`${titleOf(from)} could not be moved: ${reasonOf(error)}`, { error: true });
    }
  }

  /** Moves a note to the trash, with Undo. */
  async remove(path: string): Promise<void> {
    const session = this.workspace.sessionFor(path);
    if (session) {
      await session.save();
      if (session.state.kind !== "saved" && session.state.kind !== "deleted") {
        const sure = await confirmAction(
          "Delete a note with unsaved edits?",
          `The latest edits to “${titleOf(path)}” are not saved yet (${session.state.kind === "failed" ? session.state.reason : "they are waiting"}). Deleting moves the note as it is on disk to the trash; the unsaved edits stay kept in this page.`,
          "Delete",
          "danger",
        );
        if (!sure) return;
      }
    }
    this.workspace.deleting.add(path);
    try {
      const { trashed } = await api.remove(path);
      this.workspace.forget(path);
      this.lastDeleted = trashed.id;
      toast(`“${titleOf(path)}” was moved to the trash.`, { action: { label: "Undo", run: () => void this.undoDelete(trashed.id) } });
    } catch (error) {
      toast(`“${titleOf(path)}” could not be deleted: ${reasonOf(error)}`, { error: true });
    } finally {
      this.workspace.deleting.delete(path);
    }
  }

  /** The trash item of the last note deleted from this page, for "Undo the last delete". */
  lastDeleted: string | null = null;

  async undoDelete(id = this.lastDeleted): Promise<void> {
    if (!id) return;
    try {
      const restored = await api.restore(id);
      if (this.lastDeleted === id) this.lastDeleted = null;
      await this.workspace.loadList();
      await this.workspace.open(restored.path, { focus: true });
    } catch (error) {
      toast(`Could not undo: ${reasonOf(error)}. The note is in the trash.`, { error: true });
    }
  }

  async renameFolder(path: string): Promise<void> {
    const name = baseName(path);
    const next = await askText({
      title: "Rename folder",
      label: "New name",
      value: name,
      ok: "Rename",
      check: (value) => nameProblem(value),
    });
    if (next === null || next === name) return;
    await this.workspace.flush();
    try {
      await api.move(path, joinPath(folderOf(path), next));
    } catch (error) {
      toast(`The folder could not be renamed: ${reasonOf(error)}`, { error: true });
    }
  }

  async removeFolder(path: string): Promise<void> {
    try {
      await api.removeFolder(path);
      toast(`The folder ${path} was removed.`);
    } catch (error) {
      if (error instanceof ApiError && error.code === "not-empty") {
        toast(`${path} still holds files: move or delete them first.`, { error: true });
      } else {
        toast(`The folder could not be removed: ${reasonOf(error)}`, { error: true });
      }
    }
  }

  /** What can be done with one note, from its context menu. */
  async noteMenu(note: NoteEntry, event: Event): Promise<void> {
    event.preventDefault();
    const chosen = await pick({
      title: note.title,
      placeholder: "Action",
      items: (query) =>
        [
          { id: "open", label: "Open" },
          { id: "rename", label: "Rename…", hint: "F2" },
          { id: "move", label: "Move to…", hint: "Alt+M" },
          { id: "delete", label: "Delete", hint: "Delete" },
        ].filter((item) => item.label.toLowerCase().includes(query.toLowerCase())),
    });
    if (!chosen) return;
    if (chosen.item.id === "open") await this.workspace.open(note.path, { focus: true });
    else if (chosen.item.id === "rename") await this.rename(note.path);
    else if (chosen.item.id === "move") await this.move(note.path);
    else await this.remove(note.path);
  }
}
