import { test } from "node:test";
import assert from "node:assert/strict";
import { mergeTexts, resolveMerge, type MergeRegion } from "../src/logic/merge3";

const clean: { name: string; base: string; mine: string; theirs: string; expect: string }[] = [
  {
    name: "edits on different lines are both taken",
    base: "a\nb\nc\nd\ne\n",
    mine: "a\nB\nc\nd\ne\n",
    theirs: "a\nb\nc\nd\nE\n",
    expect: "a\nB\nc\nd\nE\n",
  },
  {
    name: "the same change on both sides is taken once",
    base: "a\nb\nc\n",
    mine: "a\nX\nc\nmine\n",
    theirs: "a\nX\nc\n",
    expect: "a\nX\nc\nmine\n",
  },
  {
    name: "a deletion on disk and an insertion in the editor elsewhere",
    base: "one\ntwo\nthree\nfour\nfive\n",
    mine: "one\ntwo\nthree\nfour\nfive\nsix\n",
    theirs: "two\nthree\nfour\nfive\n",
    expect: "two\nthree\nfour\nfive\nsix\n",
  },
  {
    name: "CRLF texts stay CRLF",
    base: "a\r\nb\r\nc\r\nd\r\n",
    mine: "A\r\nb\r\nc\r\nd\r\n",
    theirs: "a\r\nb\r\nc\r\nD\r\n",
    expect: "A\r\nb\r\nc\r\nD\r\n",
  },
  {
    name: "an editor that keeps LF only: the lines from disk take LF too",
    base: "a\r\nb\r\nc\r\nd\r\n",
    mine: "A\nb\nc\nd\n",
    theirs: "a\r\nb\r\nc\r\nD\r\n",
    expect: "A\nb\nc\nD\n",
  },
  {
    name: "a line appended after a last line without a break does not run into it",
    base: "a\nb\nc",
    mine: "a\nb\nc\nd",
    theirs: "A\nb\nc",
    expect: "A\nb\nc\nd",
  },
  {
    name: "the final break dropped on disk while the editor appended a line",
    base: "a\nb\nc\nd\n",
    mine: "a\nb\nc\nd\ne\n",
    theirs: "a\nb\nc\nd",
    expect: "a\nb\nc\nd\ne\n",
  },
  {
    name: "an empty base that only one side filled",
    base: "",
    mine: "",
    theirs: "new note\n",
    expect: "new note\n",
  },
  {
    name: "a side emptied the note and the other left it alone",
    base: "a\nb\n",
    mine: "",
    theirs: "a\nb\n",
    expect: "",
  },
  {
    name: "lines named like object properties",
    base: "constructor\n__proto__\ntoString\nhasOwnProperty\n",
    mine: "constructor\n__proto__\ntoString!\nhasOwnProperty\n",
    theirs: "constructor?\n__proto__\ntoString\nhasOwnProperty\nvalueOf\n",
    expect: "constructor?\n__proto__\ntoString!\nhasOwnProperty\nvalueOf\n",
  },
];

test("merges without conflict", async (t) => {
  for (const c of clean) {
    await t.test(c.name, () => {
      assert.deepEqual(mergeTexts(c), { clean: true, text: c.expect });
    });
  }
});

const conflicts: { name: string; base: string; mine: string; theirs: string; regions: MergeRegion[] }[] = [
  {
    name: "both changed the same line",
    base: "title\nplan\nend\n",
    mine: "title\nmy plan\nend\n",
    theirs: "title\ntheir plan\nend\n",
    regions: [
      { kind: "stable", text: "title\n" },
      { kind: "conflict", base: "plan\n", mine: "my plan\n", theirs: "their plan\n" },
      { kind: "stable", text: "end\n" },
    ],
  },
  {
    name: "deleted in the editor, edited on disk",
    base: "a\nb\nc\n",
    mine: "a\nc\n",
    theirs: "a\nB\nc\n",
    regions: [
      { kind: "stable", text: "a\n" },
      { kind: "conflict", base: "b\n", mine: "", theirs: "B\n" },
      { kind: "stable", text: "c\n" },
    ],
  },
  {
    name: "edited in the editor, deleted on disk",
    base: "a\nb\nc\n",
    mine: "a\nB\nc\n",
    theirs: "a\nc\n",
    regions: [
      { kind: "stable", text: "a\n" },
      { kind: "conflict", base: "b\n", mine: "B\n", theirs: "" },
      { kind: "stable", text: "c\n" },
    ],
  },
  {
    name: "both wrote into an empty note",
    base: "",
    mine: "mine\n",
    theirs: "theirs\n",
    regions: [{ kind: "conflict", base: "", mine: "mine\n", theirs: "theirs\n" }],
  },
  {
    name: "changes on touching lines conflict as one hunk",
    base: "a\nb\nc\nd\n",
    mine: "a\nB\nc\nd\n",
    theirs: "a\nb\nC\nd\n",
    regions: [
      { kind: "stable", text: "a\n" },
      { kind: "conflict", base: "b\nc\n", mine: "B\nc\n", theirs: "b\nC\n" },
      { kind: "stable", text: "d\n" },
    ],
  },
];

test("conflicting changes come back as regions", async (t) => {
  for (const c of conflicts) {
    await t.test(c.name, () => {
      assert.deepEqual(mergeTexts(c), { clean: false, regions: c.regions });
    });
  }
});

test("resolving builds the note from the choices", () => {
  // Two conflicts; the second one is at the end, where mine and theirs lack a final break.
  const result = mergeTexts({
    base: "head\nx\nmiddle\ny",
    mine: "head\nx1\nmiddle\ny1",
    theirs: "head\nx2\nmiddle\ny2",
  });
  assert.equal(result.clean, false);
  if (result.clean) return;
  const regions = result.regions;
  assert.equal(resolveMerge(regions, ["mine", "theirs"]), "head\nx1\nmiddle\ny2");
  assert.equal(resolveMerge(regions, ["theirs", "both"]), "head\nx2\nmiddle\ny1\ny2");
  assert.equal(resolveMerge(regions, ["both", { text: "typed" }]), "head\nx1\nx2\nmiddle\ntyped");
  assert.equal(resolveMerge(regions, [{ text: "" }, "mine"]), "head\nmiddle\ny1");
  assert.throws(() => resolveMerge(regions, ["mine"]), RangeError);
  assert.throws(() => resolveMerge(regions, ["mine", "mine", "mine"]), RangeError);
});

test("a hand-written choice without a final break is kept apart from the next line", () => {
  const result = mergeTexts({ base: "a\nb\n", mine: "A\nb\n", theirs: "Z\nb\n" });
  assert.equal(result.clean, false);
  if (result.clean) return;
  assert.equal(resolveMerge(result.regions, [{ text: "typed" }]), "typed\nb\n");
});

// Random edits over a small set of lines (so that lines repeat and edits collide).
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function edit(lines: string[], next: () => number, tag: string): string[] {
  const out = [...lines];
  const edits = 1 + Math.floor(next() * 4);
  for (let e = 0; e < edits; e++) {
    const at = Math.floor(next() * (out.length + 1));
    const kind = next();
    if (kind < 0.33 && out.length > 0) out.splice(Math.min(at, out.length - 1), 1);
    else if (kind < 0.66 && out.length > 0) out[Math.min(at, out.length - 1)] = `${tag}${Math.floor(next() * 1000)}`;
    else out.splice(at, 0, `${tag}${Math.floor(next() * 1000)}`);
  }
  return out;
}

const text = (lines: string[], finalBreak: boolean) => lines.join("\n") + (finalBreak && lines.length ? "\n" : "");

test("random edits: no line is lost and the sides are treated alike", () => {
  const next = random(20261213);
  for (let round = 0; round < 500; round++) {
    const baseLines = Array.from({ length: Math.floor(next() * 12) }, () => "abcde"[Math.floor(next() * 5)]!);
    const base = text(baseLines, next() < 0.8);
    const mine = text(edit(baseLines, next, "m"), next() < 0.8);
    const theirs = text(edit(baseLines, next, "t"), next() < 0.8);
    const result = mergeTexts({ base, mine, theirs });
    const swapped = mergeTexts({ base, mine: theirs, theirs: mine });
    const where = JSON.stringify({ base, mine, theirs });

    // Every line one side wrote (one the base lacks) is in the merged text or in a conflict.
    const kept = result.clean
      ? result.text
      : result.regions.map((r) => (r.kind === "stable" ? r.text : `${r.mine}\n${r.theirs}`)).join("\n");
    const keptLines = new Set(kept.split("\n"));
    for (const line of [...mine.split("\n"), ...theirs.split("\n")]) {
      if (line !== "" && !baseLines.includes(line)) assert.ok(keptLines.has(line), `${line} lost in ${where}`);
    }
    // No line runs into the next: the merge has exactly the lines it says it has.
    if (result.clean) {
      for (const line of result.text.split("\n")) assert.match(line, /^(?:[a-e]|[mt]\d+|)$/, where);
    }

    // Swapping mine and theirs swaps the conflict sides and changes nothing else.
    assert.equal(swapped.clean, result.clean, where);
    if (result.clean && swapped.clean) {
      // Only the final break may differ: each side's own last line decides it.
      assert.equal(swapped.text.replace(/\n$/, ""), result.text.replace(/\n$/, ""), where);
    } else if (!result.clean && !swapped.clean) {
      assert.deepEqual(
        swapped.regions,
        result.regions.map((r) => (r.kind === "conflict" ? { ...r, mine: r.theirs, theirs: r.mine } : r)),
        where,
      );
    }
  }
});

test("a long note with many repeated lines merges line-exactly", () => {
  // Blank lines and list markers repeat thousands of times; the edits are far apart.
  const paragraphs = Array.from({ length: 3000 }, (_, i) => `para ${i}\n\n- [ ] \n\n---\n`);
  const base = paragraphs.join("");
  const mine = paragraphs.map((p, i) => (i === 10 ? p.replace("para 10", "para ten") : p)).join("") + "added\n";
  const theirs = paragraphs.filter((_, i) => i !== 2900).join("");
  const expect = paragraphs
    .filter((_, i) => i !== 2900)
    .map((p) => p.replace("para 10\n", "para ten\n"))
    .join("") + "added\n";
  assert.deepEqual(mergeTexts({ base, mine, theirs }), { clean: true, text: expect });
});

test("a stretch too costly for the line diff still merges line-exactly", () => {
  // Two distinct lines, thousands of times each: no line is unique, and the diff of the middle
  // is given up as one changed stretch. An edit far from it on the other side is still clean.
  const base = "- [ ] x\n\n".repeat(3000);
  const theirs = base
    .split("\n")
    .map((line, i) => (i % 20 === 0 && i < 5000 ? "- [x] x" : line))
    .join("\n");
  const mine = base + "new\n";
  assert.deepEqual(mergeTexts({ base, mine, theirs }), { clean: true, text: theirs + "new\n" });
});
