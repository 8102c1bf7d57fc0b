import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";
import { ApiError } from "../api/client";
import type { Note } from "../api/types";
import { mergeTexts, type MergeRegion } from "../logic/merge3";
import { DraftStore } from "./drafts";
import { NoteSession, type DocHost } from "./session";

const tagOf = (text: string) => createHash("sha256").update(text, "utf8").digest("hex").slice(0, 16);

/** One note on a pretend server, with the server's save rules (If-Match, 412 with the current text). */
class FakeServer {
  text: string | null;
  saves: { text: string; tag: string }[] = [];
  failNext: ApiError | null = null;
  /** Runs while a save is on its way, before the server answers. */
  duringSave: (() => void) | null = null;

  constructor(text: string) {
    this.text = text;
  }

  note(): Note {
    return { path: "a/Note.md", title: "Note", text: this.text!, tag: tagOf(this.text!), mtime: 1, size: this.text!.length };
  }

  api = {
    save: async (_path: string, text: string, tag: string) => {
      this.saves.push({ text, tag });
      this.duringSave?.();
      this.duringSave = null;
      await Promise.resolve();
      if (this.failNext) {
        const error = this.failNext;
        this.failNext = null;
        throw error;
      }
      if (this.text === null) throw new ApiError(412, "stale", "gone", { current: null });
      if (tag !== tagOf(this.text)) {
        throw new ApiError(412, "stale", "changed", { current: { text: this.text, tag: tagOf(this.text), mtime: 2 } });
      }
      this.text = text;
      return { path: "a/Note.md", title: "Note", tag: tagOf(text), mtime: 2, size: text.length };
    },
    read: async () => {
      if (this.text === null) throw new ApiError(404, "not-found", "gone");
      return this.note();
    },
    create: async (path: string, text: string) => {
      this.text = text;
      return { ...this.note(), path };
    },
  };
}

class MemoryStorage implements Storage {
  private map = new Map<string, string>();
  full = false;
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  key(index: number) {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.full) throw new DOMException("full", "QuotaExceededError");
    this.map.set(key, value);
  }
}

/** The editor: "\n" text, writes recorded by kind. */
class FakeEditor implements DocHost {
  writes: ("silent" | "edit")[] = [];
  constructor(public doc: string) {}
  read() {
    return this.doc;
  }
  write(text: string, how: "silent" | "edit") {
    this.doc = text;
    this.writes.push(how);
  }
}

function setup(text: string) {
  const server = new FakeServer(text);
  const storage = new MemoryStorage();
  const drafts = new DraftStore(storage);
  const editor = new FakeEditor(NoteSession.initialText(server.note()));
  const conflicts: MergeRegion[][] = [];
  const session = new NoteSession(server.note(), editor, {
    folder: "/notes",
    api: server.api,
    drafts,
    merge: mergeTexts,
    changed: () => {},
    conflict: (_session, regions) => conflicts.push(regions),
    delayMs: 60_000,
    retryMs: 60_000,
  });
  const type = (doc: string) => {
    editor.doc = doc;
    session.edited();
  };
  return { server, storage, drafts, editor, session, conflicts, type };
}

test("a save sends the edit with the tag it began from and drops the draft once acknowledged", async () => {
  const { server, drafts, session, type } = setup("one\n");
  type("one\ntwo\n");
  assert.equal(drafts.get("/notes", "a/Note.md")?.text, "one\ntwo\n");
  assert.equal(drafts.get("/notes", "a/Note.md")?.baseTag, tagOf("one\n"));
  await session.save();
  assert.deepEqual(server.saves, [{ text: "one\ntwo\n", tag: tagOf("one\n") }]);
  assert.equal(session.state.kind, "saved");
  assert.equal(drafts.get("/notes", "a/Note.md"), null);
  session.close();
});

test("typing during a save is saved after it, based on the new tag, and never dropped", async () => {
  const { server, drafts, session, editor } = setup("a\n");
  editor.doc = "a\nb\n";
  server.duringSave = () => {
    editor.doc = "a\nb\nc\n";
    session.edited();
  };
  await session.save();
  assert.equal(server.text, "a\nb\nc\n");
  assert.deepEqual(server.saves.map((save) => save.tag), [tagOf("a\n"), tagOf("a\nb\n")]);
  assert.equal(session.state.kind, "saved");
  assert.equal(drafts.get("/notes", "a/Note.md"), null);
  session.close();
});

test("a failed save keeps the draft and says why; a retry saves", async () => {
  const { server, drafts, session, type } = setup("x\n");
  type("x\ny\n");
  server.failNext = new ApiError(507, "disk-full", "No space left on the disk.");
  await session.save();
  assert.deepEqual(session.state, { kind: "failed", reason: "No space left on the disk." });
  assert.equal(drafts.get("/notes", "a/Note.md")?.text, "x\ny\n");
  await session.save();
  assert.equal(server.text, "x\ny\n");
  assert.equal(session.state.kind, "saved");
  session.close();
});

test("a save refused as stale merges with the note as it is now, as one edit, and saves that", async () => {
  const { server, session, editor, type } = setup("title\n\nbody\n\nend\n");
  type("title changed here\n\nbody\n\nend\n");
  server.text = "title\n\nbody\n\nend, changed elsewhere\n";
  await session.save();
  const merged = "title changed here\n\nbody\n\nend, changed elsewhere\n";
  assert.equal(editor.doc, merged);
  assert.deepEqual(editor.writes, ["edit"]);
  assert.equal(server.text, merged);
  assert.equal(session.tag, tagOf(merged));
  assert.equal(session.state.kind, "saved");
  session.close();
});

test("conflicting edits wait for the person; their choice is saved over the newest version", async () => {
  const { server, session, editor, conflicts, drafts, type } = setup("same\nline\n");
  type("same\nmine\n");
  server.text = "same\ntheirs\n";
  await session.save();
  assert.equal(session.state.kind, "conflict");
  assert.equal(conflicts.length, 1);
  assert.equal(editor.doc, "same\nmine\n", "the editor keeps the person's text");
  assert.equal(drafts.get("/notes", "a/Note.md")?.text, "same\nmine\n");
  await session.save();
  assert.equal(server.saves.length, 1, "nothing is saved while the conflict waits");
  await session.resolve("same\nmine\ntheirs\n");
  assert.equal(server.text, "same\nmine\ntheirs\n");
  assert.equal(session.state.kind, "saved");
  session.close();
});

test("a note deleted elsewhere keeps its text and its draft, and can be created again", async () => {
  const { server, session, editor, drafts, type } = setup("keep me\n");
  type("keep me\nplease\n");
  server.text = null;
  await session.save();
  assert.equal(session.state.kind, "deleted");
  assert.equal(editor.doc, "keep me\nplease\n");
  assert.equal(drafts.get("/notes", "a/Note.md")?.text, "keep me\nplease\n");
  await session.recreate();
  assert.equal(server.text, "keep me\nplease\n");
  assert.equal(session.state.kind, "saved");
  session.close();
});

test("a change elsewhere loads silently without edits, merges with them, and ignores the page's own save", async () => {
  const { server, session, editor, type } = setup("1\n2\n3\n");
  server.text = "1\n2\n3\n4\n";
  await session.remoteChanged(tagOf(server.text));
  assert.equal(editor.doc, "1\n2\n3\n4\n");
  assert.deepEqual(editor.writes, ["silent"]);
  assert.equal(session.dirty(), false);

  type("0\n1\n2\n3\n4\n");
  await session.save();
  await session.remoteChanged(tagOf("0\n1\n2\n3\n4\n"));
  assert.deepEqual(editor.writes, ["silent"], "its own save is not loaded again");

  type("0\n1\n2\n3\n4\nmine\n");
  server.text = "zero\n1\n2\n3\n4\n";
  await session.remoteChanged(tagOf(server.text));
  assert.equal(editor.doc, "zero\n1\n2\n3\n4\nmine\n");
  assert.equal(server.text, "zero\n1\n2\n3\n4\nmine\n");
  session.close();
});

test("line breaks and a byte-order mark are kept; a note with mixed breaks is not rewritten by opening it", async () => {
  const crlf = setup("\uFEFFa\r\nb\r\n");
  assert.equal(crlf.editor.doc, "a\r\nb\r\n", "the editor gets the text without its byte-order mark");
  // The editor splits lines itself; what it holds is read back with "\n".
  crlf.editor.doc = "a\nb\n";
  assert.equal(crlf.session.dirty(), false);
  crlf.type("a\nb\nc\n");
  await crlf.session.save();
  assert.equal(crlf.server.text, "\uFEFFa\r\nb\r\nc\r\n");
  crlf.session.close();

  const mixed = setup("a\r\nb\nc\r\n");
  mixed.editor.doc = "a\nb\nc\n";
  assert.equal(mixed.session.dirty(), false);
  await mixed.session.save();
  assert.deepEqual(mixed.server.saves, []);
  mixed.session.close();
});

test("a draft comes back: as it was when the note is unchanged, merged when the note changed since", () => {
  const same = setup("base\n");
  same.session.restoreDraft({ text: "base\nmore\n", baseTag: tagOf("base\n"), base: "base\n", at: 1 });
  assert.equal(same.editor.doc, "base\nmore\n");
  assert.equal(same.session.state.kind, "pending");
  same.session.close();

  const changed = setup("top\nmiddle\nbottom changed\n");
  changed.session.restoreDraft({ text: "top edited\nmiddle\nbottom\n", baseTag: tagOf("top\nmiddle\nbottom\n"), base: "top\nmiddle\nbottom\n", at: 1 });
  assert.equal(changed.editor.doc, "top edited\nmiddle\nbottom changed\n");
  assert.equal(changed.session.tag, tagOf("top\nmiddle\nbottom changed\n"));
  changed.session.close();

  // Without its base (the storage was full), every difference is the person's to choose.
  const unknown = setup("theirs\n");
  unknown.session.restoreDraft({ text: "mine\n", baseTag: "0000000000000000", at: 1 });
  assert.equal(unknown.session.state.kind, "conflict");
  assert.equal(unknown.editor.doc, "mine\n");
  unknown.session.close();
});

test("a full storage keeps the draft without its base, then reports that nothing is kept", () => {
  const { storage, drafts } = setup("");
  const big = "x".repeat(10);
  assert.equal(drafts.put("/n", "a.md", { text: big, baseTag: "t", base: big, at: 1 }), true);
  storage.full = true;
  assert.equal(drafts.put("/n", "a.md", { text: "new", baseTag: "t", base: big, at: 2 }), false);
  assert.equal(drafts.healthy, false);
  assert.equal(drafts.get("/n", "a.md")?.text, big, "the older draft stays");
  storage.full = false;
  drafts.move("/n", "a.md", "b/a.md");
  assert.equal(drafts.get("/n", "a.md"), null);
  assert.equal(drafts.get("/n", "b/a.md")?.text, big);
  assert.deepEqual(drafts.paths("/n"), ["b/a.md"]);
  assert.deepEqual(drafts.paths("/other"), []);
});
