import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { LinkResolver, linkAt, parseNote, tagAt, tagWithParents, type LinkRef } from "../src/logic/note_syntax";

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

// Every shared case file of links and tags (the server's parser reads the same ones).
const caseFiles = readdirSync("../tests/cases").filter((name) => /^note_syntax.*\.json$/.test(name));
test("the shared case files are there", () => assert.ok(caseFiles.includes("note_syntax.json"), caseFiles.join(", ")));
for (const file of caseFiles) {
  const cases = loadCases(file);
  test(`${file}: parse`, async (t) => {
    for (const c of cases.parse) await t.test(c.name, () => checkParse(c));
  });
  test(`${file}: resolve`, async (t) => {
    for (const c of cases.resolve) await t.test(c.name, () => checkResolve(c));
  });
}

test("linkAt finds the link under the cursor", async (t) => {
  const text = [
    "See [[Plan#Risks|the plan]] and [doc](../Other%20note.md).", // line 1
    "Web: https://example.org/a_(b) and <mailto:a@b.c>, [[#Local]].", // line 2
    "`[[Code]]` plain",
  ].join("\n");
  const at = (needle: string, shift = 0) => text.indexOf(needle) + shift;
  const cases: { name: string; offset: number; expect: Record<string, unknown> | null }[] = [
    { name: "inside a wiki link", offset: at("the plan"), expect: { kind: "wiki", target: "Plan", fragment: "Risks", label: "the plan" } },
    { name: "on its first bracket", offset: at("[[Plan"), expect: { kind: "wiki", target: "Plan" } },
    { name: "just after it", offset: at("[[Plan") + "[[Plan#Risks|the plan]]".length, expect: { kind: "wiki", target: "Plan" } },
    { name: "inside a markdown link's target", offset: at("Other%20"), expect: { kind: "markdown", target: "../Other note.md", label: "doc" } },
    { name: "a bare web address keeps balanced parentheses", offset: at("example"), expect: { kind: "url", url: "https://example.org/a_(b)" } },
    { name: "an autolink", offset: at("mailto", 2), expect: { kind: "url", url: "mailto:a@b.c" } },
    { name: "a heading of this note", offset: at("#Local"), expect: { kind: "wiki", target: "", fragment: "Local" } },
    { name: "plain text", offset: at("See"), expect: null },
    { name: "inside code", offset: at("Code"), expect: null },
    { name: "past the end", offset: text.length + 5, expect: null },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const link = linkAt(text, c.offset);
      if (c.expect === null) return assert.equal(link, null);
      assert.ok(link, "a link");
      assert.deepEqual(Object.fromEntries(Object.keys(c.expect).map((k) => [k, (link as unknown as Record<string, unknown>)[k]])), c.expect);
      assert.equal(text.slice(link.from, link.to), link.source);
    });
  }
});

test("linkAt and tagAt give offsets in the whole note, past front matter and code", () => {
  const text = "---\r\ntags: [x]\r\n---\r\n```\r\n[[No]]\r\n```\r\n\r\nA [[Yes]] and #tag/sub.\r\n";
  const link = linkAt(text, text.indexOf("Yes"));
  assert.equal(link?.kind === "wiki" && link.target, "Yes");
  assert.equal(link?.line, 8);
  assert.equal(linkAt(text, text.indexOf("No")), null);
  const tag = tagAt(text, text.indexOf("sub"));
  assert.deepEqual(tag && { tag: tag.tag, source: text.slice(tag.from, tag.to), line: tag.line }, {
    tag: "tag/sub",
    source: "#tag/sub",
    line: 8,
  });
  assert.equal(tagAt(text, text.indexOf("and")), null);
});

test("the path a new note for an unresolved link takes", async (t) => {
  const cases: { name: string; link: LinkRef; from: string; expect: string | null }[] = [
    { name: "a bare name goes beside the linking note", link: { kind: "wiki", target: "Someday" }, from: "Projects/Plan.md", expect: "Projects/Someday.md" },
    { name: "from the top folder", link: { kind: "wiki", target: "Someday" }, from: "Plan.md", expect: "Someday.md" },
    { name: "a name with folders starts at the top", link: { kind: "wiki", target: "Ideas/Someday" }, from: "Projects/Plan.md", expect: "Ideas/Someday.md" },
    { name: ".md written out is not doubled", link: { kind: "wiki", target: "Someday.MD" }, from: "a/Plan.md", expect: "a/Someday.MD" },
    { name: "a markdown link is relative", link: { kind: "markdown", target: "../Ideas/New.md" }, from: "a/b/Plan.md", expect: "a/Ideas/New.md" },
    { name: "a markdown link to something else than a note", link: { kind: "markdown", target: "chart.png" }, from: "Plan.md", expect: null },
    { name: "a markdown link out of the folder", link: { kind: "markdown", target: "../x.md" }, from: "Plan.md", expect: null },
    { name: "an embed never makes a note", link: { kind: "wiki", target: "pic.png", embed: true }, from: "Plan.md", expect: null },
    { name: "a hidden name", link: { kind: "wiki", target: ".secret" }, from: "Plan.md", expect: null },
    { name: "a wiki path from the linking note's folder", link: { kind: "wiki", target: "../x" }, from: "a/b/Plan.md", expect: "a/x.md" },
    { name: "a wiki path climbing out", link: { kind: "wiki", target: "../x" }, from: "Plan.md", expect: null },
    { name: "a markdown link from the top", link: { kind: "markdown", target: "/Ideas/New.md" }, from: "a/Plan.md", expect: "Ideas/New.md" },
    { name: "a segment over 255 bytes", link: { kind: "wiki", target: "é".repeat(130) }, from: "Plan.md", expect: null },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(LinkResolver.newNotePath(c.link, c.from), c.expect));
  }
});

test("tags count for their parents", () => {
  assert.deepEqual(tagWithParents("a/b/c"), ["a", "a/b", "a/b/c"]);
  assert.deepEqual(tagWithParents("solo"), ["solo"]);
});
