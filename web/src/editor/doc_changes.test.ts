import assert from "node:assert/strict";
import { test } from "node:test";
import { applyChanges, lineChanges } from "./doc_changes";

test("line changes turn the old text into the new one", () => {
  const cases: [string, string, string][] = [
    ["edit in the middle", "a\nb\nc", "a\nB\nc"],
    ["insert lines", "a\nc", "a\nb1\nb2\nc"],
    ["insert at the start", "b\nc", "a\nb\nc"],
    ["append at the end", "a\nb", "a\nb\nc"],
    ["append after a final newline", "a\n", "a\nb\n"],
    ["remove the last line", "a\nb\nc", "a\nb"],
    ["remove the first line", "a\nb", "b"],
    ["remove everything", "a\nb", ""],
    ["fill an empty text", "", "a\nb"],
    ["several hunks", "1\n2\n3\n4\n5\n6", "1\nX\n3\n4\nY\nZ\n6"],
    ["repeated lines", "x\nx\nx", "x\ny\nx\nx\nx"],
    ["final newline dropped", "a\nb\n", "a\nb"],
  ];
  for (const [name, before, after] of cases) {
    assert.equal(applyChanges(before, lineChanges(before, after)), after, name);
  }
});

test("unchanged lines are not touched, so a cursor on them stays", () => {
  const before = "keep 1\nold\nkeep 2\nkeep 3";
  const changes = lineChanges(before, "keep 1\nnew\nkeep 2\nkeep 3");
  assert.equal(changes.length, 1);
  assert.deepEqual(changes[0], { from: 7, to: 11, insert: "new\n" });
  assert.deepEqual(lineChanges(before, before), []);
});
