import { test } from "node:test";
import assert from "node:assert/strict";
import { FuzzyIndex, fuzzyMatch } from "../src/logic/fuzzy";

/** The matched characters, read back through the positions. */
function picked(text: string, positions: number[]): string {
  return positions.map((p) => text[p]).join("");
}

test("fuzzyMatch: letters in order, any case, accents folded", async (t) => {
  const cases: { query: string; text: string; picked: string | null }[] = [
    { query: "plan", text: "Project Plan", picked: "Plan" },
    { query: "PRPL", text: "project plan", picked: "prpl" },
    { query: "cafe", text: "Café notes", picked: "Café" },
    { query: "naïve", text: "Naive Bayes", picked: "Naive" },
    { query: "pr pl", text: "Project Plan", picked: "PrPl" },
    { query: "lp", text: "Plan", picked: null },
    { query: "plans", text: "Plan", picked: null },
    { query: "x", text: "", picked: null },
  ];
  for (const c of cases) {
    await t.test(`${c.query} in ${c.text}`, () => {
      const m = fuzzyMatch(c.query, c.text);
      if (c.picked === null) return assert.equal(m, null);
      assert.ok(m);
      assert.equal(picked(c.text, m.positions), c.picked);
    });
  }
});

test("fuzzyMatch takes the best placement, not the first one", () => {
  // Greedy matching would take "a" and "b" at 0 and 3; the word-start run "ab" scores higher.
  assert.deepEqual(fuzzyMatch("ab", "a_xb_ab")?.positions, [5, 6]);
  assert.deepEqual(fuzzyMatch("ln", "lxxxn ln")?.positions, [6, 7]);
});

test("positions are UTF-16 offsets past characters outside the BMP", () => {
  const text = "😀 Plan";
  const m = fuzzyMatch("plan", text);
  assert.deepEqual(m?.positions, [3, 4, 5, 6]);
  // Matching a long text first must not leave stale state for the next one.
  fuzzyMatch("abc", "a".repeat(300) + "b".repeat(300) + "c");
  assert.deepEqual(fuzzyMatch("ab", "xaxb")?.positions, [1, 3]);
});

interface Note {
  title: string;
  path: string;
}
const note = (path: string): Note => ({ path, title: path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/, "") });

test("ranking of notes", async (t) => {
  const cases: { name: string; query: string; paths: string[]; first: string }[] = [
    { name: "a word start beats the middle of a word", query: "pl", paths: ["Explain.md", "Misc/Plan.md"], first: "Misc/Plan.md" },
    { name: "consecutive letters beat scattered ones", query: "plan", paths: ["Pale lantern.md", "Plan.md"], first: "Plan.md" },
    { name: "an early match beats a late one", query: "note", paths: ["A long list of notes.md", "Notebook.md"], first: "Notebook.md" },
    { name: "camel-case humps are word starts", query: "gs", paths: ["Gasstation.md", "getStarted.md"], first: "getStarted.md" },
    { name: "a title match beats a match across the path", query: "proj", paths: ["Projects/Launch.md", "Ideas/Project ideas.md"], first: "Ideas/Project ideas.md" },
    { name: "the shorter of two equal matches", query: "plan", paths: ["Plan 2024.md", "Plan.md"], first: "Plan.md" },
    { name: "a query with '/' matches paths", query: "pro/la", paths: ["Launch pro.md", "Projects/Launch.md"], first: "Projects/Launch.md" },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const index = new FuzzyIndex(c.paths.map(note), (n) => n);
      const results = index.search(c.query);
      assert.equal(results[0]?.item.path, c.first, JSON.stringify(results.map((r) => [r.item.path, r.score])));
    });
  }
});

test("search results: field, positions, order and limit", () => {
  const notes = ["Projects/Launch.md", "Ideas/Project ideas.md", "Journal/2024-01-01.md", "Plan.md"].map(note);
  const index = new FuzzyIndex(notes, (n) => n);

  const byPath = index.search("pro/lau");
  assert.equal(byPath.length, 1);
  assert.equal(byPath[0]!.field, "path");
  assert.equal(picked(byPath[0]!.item.path, byPath[0]!.positions), "Pro/Lau");

  const byTitle = index.search("proj");
  assert.equal(byTitle[0]!.field, "title");
  assert.equal(picked(byTitle[0]!.item.title, byTitle[0]!.positions), "Proj");

  const all = index.search("a");
  assert.deepEqual(
    all.map((r) => r.score),
    [...all.map((r) => r.score)].sort((x, y) => y - x),
  );
  assert.equal(index.search("a", 2).length, 2);
  assert.deepEqual(index.search("a", 2), all.slice(0, 2));
  assert.deepEqual(
    index.search("  ").map((r) => r.item.path),
    notes.map((n) => n.path),
  );
  assert.deepEqual(index.search("zzz"), []);
});

test("commands have titles only", () => {
  const commands = [{ title: "Toggle preview" }, { title: "New note" }, { title: "Open folder…" }];
  const index = new FuzzyIndex(commands, (c) => c);
  assert.equal(index.search("nn")[0]?.item.title, "New note");
  assert.equal(index.search("tp")[0]?.item.title, "Toggle preview");
});
