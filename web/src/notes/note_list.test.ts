import assert from "node:assert/strict";
import { test } from "node:test";
import { NoteIndex } from "./note_list";

const note = (path: string, mtime: number) => ({ path, title: path.slice(path.lastIndexOf("/") + 1, -3), mtime, size: 1 });

function index() {
  return new NoteIndex({
    notes: [note("Inbox.md", 5), note("Projects/Plan 10.md", 1), note("Projects/Plan 9.md", 3), note("Projects/Old/Plan.md", 4)],
    attachments: [{ path: "Projects/chart.png", mtime: 1, size: 1 }],
    folders: ["Projects"],
  });
}

test("a folder's notes include its sub-folders and sort by name (numbers in order) or by last change", () => {
  const notes = index();
  assert.deepEqual(notes.notesIn("Projects", "name").map((n) => n.path), ["Projects/Old/Plan.md", "Projects/Plan 9.md", "Projects/Plan 10.md"]);
  assert.deepEqual(notes.notesIn("", "changed").map((n) => n.path), ["Inbox.md", "Projects/Old/Plan.md", "Projects/Plan 9.md", "Projects/Plan 10.md"]);
  assert.deepEqual(notes.notesIn("Proj", "name"), [], "a folder is matched by whole segments");
  assert.ok(notes.folders.has("Projects/Old"), "parents missing from the list are added");
});

test("renaming a folder moves everything inside it, and nothing that only shares its name's start", () => {
  const notes = index();
  notes.created({ path: "Projects2/Other.md", kind: "note", mtime: 9, size: 1 });
  notes.renamed({ from: "Projects", to: "Archive/Projects", kind: "folder" });
  assert.deepEqual([...notes.notes.keys()].sort(), [
    "Archive/Projects/Old/Plan.md",
    "Archive/Projects/Plan 10.md",
    "Archive/Projects/Plan 9.md",
    "Inbox.md",
    "Projects2/Other.md",
  ]);
  assert.ok(notes.attachments.has("Archive/Projects/chart.png"));
  assert.deepEqual([...notes.folders].sort(), ["Archive", "Archive/Projects", "Archive/Projects/Old", "Projects2"]);
  assert.equal(notes.notes.get("Archive/Projects/Old/Plan.md")?.title, "Plan");
});

test("a renamed note takes its new title; a deleted folder takes its contents with it", () => {
  const notes = index();
  notes.renamed({ from: "Inbox.md", to: "Journal/Monday.md", kind: "note" });
  assert.equal(notes.notes.get("Journal/Monday.md")?.title, "Monday");
  assert.ok(notes.folders.has("Journal"));
  notes.deleted({ path: "Projects", kind: "folder" });
  assert.deepEqual([...notes.notes.keys()], ["Journal/Monday.md"]);
  assert.equal(notes.attachments.size, 0);
});

test("the folder tree nests folders under their parents, in name order", () => {
  const notes = index();
  notes.created({ path: "Archive", kind: "folder" });
  const tree = notes.tree();
  assert.deepEqual(tree.children.map((c) => c.path), ["Archive", "Projects"]);
  assert.deepEqual(tree.children[1]!.children.map((c) => c.name), ["Old"]);
});
