import { test } from "node:test";
import assert from "node:assert/strict";
import {
  baseName,
  compareCodePoints,
  decodePath,
  encodePath,
  fileUrl,
  folderOf,
  isNotePath,
  joinPath,
  markdownLinkTarget,
  normalizePath,
  relativePath,
  resolveRelative,
  titleOf,
  utf8Length,
} from "../src/logic/paths";

test("pieces of a path", () => {
  const cases: [string, string, string, string, boolean][] = [
    // path, folder, base name, title, is a note
    ["Projects/Plan.md", "Projects", "Plan.md", "Plan", true],
    ["Plan.md", "", "Plan.md", "Plan", true],
    ["a/b/Notes.MD", "a/b", "Notes.MD", "Notes", true],
    ["a/chart.png", "a", "chart.png", "chart.png", false],
    ["a/.md", "a", ".md", ".md", false],
    ["v1.2/Release v1.2.md", "v1.2", "Release v1.2.md", "Release v1.2", true],
  ];
  for (const [path, folder, base, title, note] of cases) {
    assert.deepEqual([folderOf(path), baseName(path), titleOf(path), isNotePath(path)], [folder, base, title, note], path);
  }
  assert.equal(joinPath("", "a", "", "b.md"), "a/b.md");
});

test("normalizing and resolving relative paths", () => {
  const cases: [string, string, string | null][] = [
    ["a/b", "../c.md", "a/c.md"],
    ["a/b", "./c/./d.md", "a/b/c/d.md"],
    ["", "../c.md", null],
    ["a", "../../c.md", null],
    ["a", "b//c.md", "a/b/c.md"],
    ["a", "..", ""],
  ];
  for (const [folder, target, expect] of cases) assert.equal(resolveRelative(folder, target), expect, `${folder} + ${target}`);
  assert.equal(normalizePath("x/../../y"), null);
});

test("relative paths between notes lead back to the target", () => {
  const cases: [string, string, string][] = [
    ["a/b/x.md", "a/c/y.md", "../c/y.md"],
    ["x.md", "a/y.md", "a/y.md"],
    ["a/x.md", "y.md", "../y.md"],
    ["a/x.md", "a/y.md", "y.md"],
    ["a/b/x.md", "a/b/c/y.png", "c/y.png"],
    ["ab/x.md", "a/y.md", "../a/y.md"],
    ["a/x.md", "a", "../a"],
  ];
  for (const [from, to, rel] of cases) {
    assert.equal(relativePath(from, to), rel, `${from} → ${to}`);
    assert.equal(resolveRelative(folderOf(from), rel), to, `${from} → ${to} round trip`);
  }
  assert.equal(markdownLinkTarget("Journal/Monday.md", "Projects/My plan #2.md"), "../Projects/My%20plan%20%232.md");
});

test("URL routes encode each segment", () => {
  const cases: [string, string][] = [
    ["Projects/My plan.md", "Projects/My%20plan.md"],
    ["a/50%?#.md", "a/50%25%3F%23.md"],
    ["Café/日本.md", "Caf%C3%A9/%E6%97%A5%E6%9C%AC.md"],
  ];
  for (const [path, encoded] of cases) {
    assert.equal(encodePath(path), encoded);
    assert.equal(decodePath(encoded), path);
  }
  assert.equal(fileUrl("a/x y.png"), "/files/a/x%20y.png");
  assert.equal(decodePath("a%2Fb.md"), null, "an encoded '/' is not a segment");
  assert.equal(decodePath("bad%E0.md"), null, "a malformed escape");
});

test("lengths and order follow the UTF-8 bytes", () => {
  const words = ["a", "é", "日本", "😀", "\uFFFD", "\uE000", "z", "", "ab", "a😀", "a\uFFFF"];
  for (const w of words) assert.equal(utf8Length(w), Buffer.byteLength(w), w);
  assert.equal(utf8Length("\uD800x"), 4, "a lone surrogate counts as U+FFFD");
  const byBytes = [...words].sort((x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y)));
  assert.deepEqual([...words].sort(compareCodePoints), byBytes);
});
