// The application's commands: what the palette lists and the keyboard runs.
import { inKorviWindow } from "../desktop/bridge";
import { FuzzyIndex } from "../logic/fuzzy";
import { folderOf } from "../logic/paths";
import { pick, type PickerItem } from "../ui/picker";
import { reportProblem } from "../ui/report_dialog";
import { shortcutLabel, type Command } from "./commands";
import type { Workspace } from "./workspace";

export function registerCommands(workspace: Workspace): void {
  const open = () => workspace.current !== null;
  const commands: Command[] = [
    { id: "switcher", label: "Go to note…", keys: "Mod-p", run: () => quickSwitcher(workspace) },
    { id: "search", label: "Search all notes", keys: "Mod-Shift-f", run: () => workspace.showSearch() },
    { id: "palette", label: "Show all commands", keys: "Mod-Shift-p", run: () => palette(workspace) },
    { id: "new-note", label: "New note…", keys: "Mod-n", run: () => workspace.actions.newNote() },
    { id: "new-folder", label: "New folder…", keys: "Mod-Alt-n", run: () => workspace.actions.newFolder() },
    { id: "save", label: "Save now", keys: "Mod-s", when: open, run: () => workspace.current?.save() },
    { id: "find", label: "Find and replace in this note", keys: "Mod-f", when: open, run: () => findInNote(workspace) },
    { id: "preview", label: "Preview on or off", keys: "Mod-e", when: open, run: () => workspace.togglePreview() },
    { id: "panel", label: "Links and tags panel on or off", keys: "Mod-Shift-l", run: () => workspace.togglePanel() },
    { id: "rename", label: "Rename this note…", keys: "F2", when: open, run: () => workspace.actions.rename(workspace.current!.path) },
    { id: "move", label: "Move this note…", keys: "Alt-m", when: open, run: () => workspace.actions.move(workspace.current!.path) },
    { id: "delete", label: "Delete this note", keys: "Mod-Shift-Delete", when: open, run: () => workspace.actions.remove(workspace.current!.path) },
    { id: "history", label: "History of this note…", keys: "Mod-Shift-h", when: open, run: () => workspace.showHistory() },
    { id: "undo-delete", label: "Undo the last delete", when: () => workspace.actions.lastDeleted !== null, run: () => workspace.actions.undoDelete() },
    { id: "trash", label: "Trash…", run: () => workspace.showTrash() },
    { id: "rename-folder", label: "Rename the chosen folder…", when: () => workspace.selectedFolder !== "", run: () => workspace.actions.renameFolder(workspace.selectedFolder) },
    { id: "remove-folder", label: "Remove the chosen folder (when empty)", when: () => workspace.selectedFolder !== "", run: () => workspace.actions.removeFolder(workspace.selectedFolder) },
    { id: "sort-name", label: "Sort notes by name", when: () => workspace.sortOrder !== "name", run: () => workspace.setSort("name") },
    { id: "sort-changed", label: "Sort notes by last change", when: () => workspace.sortOrder !== "changed", run: () => workspace.setSort("changed") },
    { id: "focus-list", label: "Go to the list of notes", keys: "Mod-Shift-e", run: () => workspace.showBrowse() },
    { id: "focus-folders", label: "Go to the folders", keys: "Mod-Shift-d", run: () => {
      workspace.showBrowse();
      workspace.sidebar.tree.focus();
    } },
    { id: "focus-editor", label: "Go to the note", keys: "Mod-Shift-j", when: open, run: () => workspace.focusEditor() },
    // In a Korvi window the menu's Ctrl+O sends the same request (korvi:switch-folder).
    { id: "switch-folder", label: "Switch folder…", ...(inKorviWindow() ? {} : { keys: "Mod-o" }), run: () => workspace.switchFolder() },
    { id: "new-window", label: "Open in new window", run: () => workspace.openNewWindow() },
    { id: "report", label: "Report a problem…", run: () => reportProblem() },
  ];
  workspace.commands.add(...commands);
}

function findInNote(workspace: Workspace): void {
  if (!workspace.current) return;
  void import("@codemirror/search").then(({ openSearchPanel }) => {
    workspace.focusEditor();
    openSearchPanel(workspace.view);
  });
}

interface NoteItem extends PickerItem {
  create?: boolean;
}

/** Ctrl+P: fuzzy over every title (and path); Enter opens, or creates a note of that name. */
async function quickSwitcher(workspace: Workspace): Promise<void> {
  const notes = [...workspace.index.notes.values()].sort((a, b) => b.mtime - a.mtime);
  const index = new FuzzyIndex(notes, (note) => ({ title: note.title, path: note.path }));
  const chosen = await pick<NoteItem>({
    title: "Go to note",
    placeholder: "Type a title",
    empty: "No note matches.",
    className: "switcher",
    items: (query) => {
      const found: NoteItem[] = index.search(query, 50).map((ranked) => ({
        id: ranked.item.path,
        label: ranked.field === "title" ? ranked.item.title : ranked.item.path,
        marks: ranked.positions,
        detail: ranked.field === "title" ? folderOf(ranked.item.path) : "",
      }));
      const name = query.trim();
      if (name && !name.includes("/") && !notes.some((note) => note.title.toLowerCase() === name.toLowerCase())) {
        found.push({ id: name, label: `Create “${name}”`, create: true, hint: "Enter" });
      }
      return found;
    },
  });
  if (!chosen) return;
  if (chosen.item.create) {
    const folder = workspace.selectedFolder;
    await workspace.actions.createAndOpen(folder ? `${folder}/${chosen.item.id}.md` : `${chosen.item.id}.md`);
  } else {
    await workspace.open(chosen.item.id, { focus: true });
  }
}

/** Ctrl+Shift+P: every command with its shortcut. */
async function palette(workspace: Workspace): Promise<void> {
  const commands = workspace.commands.all();
  const index = new FuzzyIndex(commands, (command) => ({ title: command.label }));
  const chosen = await pick({
    title: "Commands",
    placeholder: "Type a command",
    className: "palette",
    items: (query) =>
      index.search(query, 100).map((ranked) => ({
        id: ranked.item.id,
        label: ranked.item.label,
        marks: ranked.positions,
        ...(ranked.item.keys ? { hint: shortcutLabel(ranked.item.keys) } : {}),
      })),
  });
  if (chosen) workspace.commands.run(chosen.item.id);
}
