import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { LinkResolver, linkAt, parseNote, tagAt } from "../src/logic/note_syntax";

interface ParseCase {
  name: string;
  text: string;
  links: { kind: string; target: string; fragment: string; label: string; embed: boolean; line: number; source: string }[];
  tags: string[];
}
interface ResolveCase {
  name: string;
  notes: string[];
  from: string;
  kind: "wiki" | "markdown";
  target: string;
  expect: string | null;
}
interface CaseFile {
  parse: ParseCase[];
  resolve: ResolveCase[];
}

function loadCases(file: string): CaseFile {
  return JSON.parse(readFileSync(resolve("../tests/cases", file), "utf8")) as CaseFile;
}

function checkParse(c: ParseCase): void {
  const parsed = parseNote(c.text);
  const links = parsed.links.map(({ kind, target, fragment, label, embed, line, source }) => ({
    kind, target, fragment, label, embed, line, source,
  }));
  assert.deepEqual(links, c.links, c.name);
  assert.deepEqual(parsed.tags, c.tags, c.name);
  for (const link of parsed.links) assert.equal(c.text.slice(link.from, link.to), link.source, c.name);
}

function checkResolve(c: ResolveCase): void {
  const resolver = new LinkResolver(c.notes);
  assert.equal(resolver.resolve({ kind: c.kind, target: c.target }, c.from), c.expect, c.name);
}

for (const file of ["note_syntax.json"]) {
  const cases = loadCases(file);
  test(`${file}: parse`, async (t) => {
    for (const c of cases.parse) await t.test(c.name, () => checkParse(c));
  });
  test(`${file}: resolve`, async (t) => {
    for (const c of cases.resolve) await t.test(c.name, () => checkResolve(c));
  });
}
