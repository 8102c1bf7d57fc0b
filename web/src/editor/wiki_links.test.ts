import assert from "node:assert/strict";
import { test } from "node:test";
import { markdownLanguage } from "@codemirror/lang-markdown";
import type { MarkdownParser } from "@lezer/markdown";
import { wikiLinks } from "./wiki_links";

const parser = (markdownLanguage.parser as MarkdownParser).configure([wikiLinks]);

/** The text of every WikiLink node. */
function wikiLinksIn(text: string): string[] {
  const found: string[] = [];
  parser.parse(text).iterate({
    enter: (node) => {
      if (node.name === "WikiLink") found.push(text.slice(node.from, node.to));
    },
  });
  return found;
}

test("wiki links and embeds are nodes of the tree; code, empty and unclosed brackets are not", () => {
  const cases: [string, string[]][] = [
    ["See [[Plan]] and [[Plan|the plan]].", ["[[Plan]]", "[[Plan|the plan]]"]],
    ["![[chart.png]] inline", ["![[chart.png]]"]],
    ["`[[not a link]]` in a code span", []],
    ["```\n[[in a fence]]\n```\n", []],
    ["[[]] and [[open\nline]]", []],
    ["[[a [[b]]", ["[[b]]"]],
    ["- item with [[Folder/Note#Heading]]", ["[[Folder/Note#Heading]]"]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(wikiLinksIn(text), expected, text);
});
