// Benchmarks of the front end's pure logic, each beside a baseline measured in the same run.
// Run from web/:
//   npx esbuild test/bench/logic.bench.ts --bundle --platform=node --format=esm \
//     --packages=external --outfile=.test-out/bench/logic.mjs && node .test-out/bench/logic.mjs
// Prints one line per measurement: the median of several runs in milliseconds.

import MarkdownIt from "markdown-it";
import { diff3Merge } from "node-diff3";
import { FuzzyIndex } from "../../src/logic/fuzzy";
import { mergeTexts } from "../../src/logic/merge3";
import { LinkResolver, linkAt, parseNote, type LinkRef } from "../../src/logic/note_syntax";
import { renderPreview } from "../../src/logic/preview";

function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}
const next = random(7);
const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)]!;

const words = "plan launch idea meeting notes review budget draft team road map week goal task list data report".split(" ");
const sentence = () =>
  Array.from({ length: 6 + Math.floor(next() * 10) }, () => {
    const r = next();
    if (r < 0.04) return `[[${pick(words)} ${pick(words)}]]`;
    if (r < 0.06) return `[${pick(words)}](../${pick(words)}%20${pick(words)}.md)`;
    if (r < 0.08) return `#${pick(words)}/${pick(words)}`;
    if (r < 0.09) return "`code [[not]]`";
    if (r < 0.1) return "https://example.org/" + pick(words);
    return pick(words);
  }).join(" ") + ".";

/** A note of about `size` characters: headings, paragraphs, lists, quotes and code. */
function makeNote(size: number): string {
  const parts: string[] = ["---\ntags: [bench, notes]\n---\n"];
  let length = 0;
  while (length < size) {
    const r = next();
    let block: string;
    if (r < 0.1) block = `## ${sentence()}`;
    else if (r < 0.4) block = Array.from({ length: 4 }, () => `- ${sentence()}`).join("\n");
    else if (r < 0.45) block = "```js\nconst x = '[[no]] #no';\n```";
    else if (r < 0.5) block = `> ${sentence()}`;
    else block = [sentence(), sentence(), sentence()].join("\n");
    parts.push(block);
    length += block.length + 2;
  }
  return parts.join("\n\n");
}

function median(run: () => unknown, times: number): number {
  const samples: number[] = [];
  run(); // warm up
  for (let i = 0; i < times; i++) {
    const start = performance.now();
    run();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

function report(name: string, ms: number, baselineName: string, baselineMs: number): void {
  console.log(
    `${name.padEnd(48)} ${ms.toFixed(2).padStart(9)} ms   baseline ${baselineName}: ${baselineMs.toFixed(2)} ms` +
      `  (x${(ms / baselineMs).toFixed(1)})`,
  );
}

// --- Links and tags --------------------------------------------------------------------------
const note = makeNote(1 << 20);
const regexScan = () => {
  let n = 0;
  for (const line of note.split("\n")) if (/\[\[|\]\(|#\w/.test(line)) n++;
  return n;
};
const parsed = parseNote(note);
console.log(`1 MB note: ${note.length} chars, ${parsed.links.length} links, ${parsed.tagSpans.length} tags`);
report("parseNote, 1 MB note", median(() => parseNote(note), 15), "split lines + regex test", median(regexScan, 15));
report("linkAt near the end of a 1 MB note", median(() => linkAt(note, note.length - 10), 15), "split lines + regex test", median(regexScan, 15));

const hostile: [string, string][] = [
  ["1 MB of '['", "[".repeat(1 << 20)],
  ["1 MB of '[[' with no ']]'", "[[a ".repeat(1 << 18)],
  ["1 MB of backtick runs of growing length", Array.from({ length: 1400 }, (_, i) => "`".repeat(i % 700 + 1) + "x").join("")],
  ["1 MB one-line paragraph of links", "[[a]] [b](c.md) #t ".repeat(1 << 16)],
  ["1 MB of '#'", "#".repeat(1 << 20)],
];
for (const [name, text] of hostile) {
  const baseline = () => text.split("\n").length + text.indexOf("\u0000");
  report(`parseNote, ${name}`, median(() => parseNote(text), 5), "split + indexOf", median(baseline, 5));
}

const files = Array.from({ length: 10000 }, (_, i) => `${pick(words)}/${pick(words)} ${i}/${pick(words)} ${pick(words)} ${i}.md`);
files.push(...words.map((w) => `${w}/${w} ${w}.md`));
const resolver = new LinkResolver(files);
const targets = parsed.links.slice(0, 2000);
report(
  `resolve ${targets.length} links over ${files.length} files`,
  median(() => targets.map((l) => resolver.resolve(l, "plan/notes.md")), 9),
  "Set lookups",
  median(() => {
    const set = new Set(files);
    return targets.map((l) => set.has(l.target));
  }, 9),
);

// --- Fuzzy matching ------------------------------------------------------------------------------
const notes = Array.from({ length: 10000 }, (_, i) => {
  const title = `${pick(words)} ${pick(words)} ${i % 97 === 0 ? "Meeting Time" : pick(words)} ${i}`;
  const path = `${pick(words)}/${pick(words)}/${title}.md`;
  return { title, path };
});
const lowered = notes.map((n) => n.path.toLowerCase());
let index = new FuzzyIndex(notes, (n) => n);
report(
  "FuzzyIndex build, 10,000 notes",
  median(() => (index = new FuzzyIndex(notes, (n) => n)), 9),
  "lowercase 10,000 paths",
  median(() => notes.map((n) => n.path.toLowerCase()), 9),
);
for (const query of ["m", "mt", "plan", "pl/rev", "meetingtime", "zzzz"]) {
  const count = index.search(query, 10000).length;
  report(
    `search "${query}" in 10,000 notes (${count} match)`,
    median(() => index.search(query, 50), 21),
    "substring filter",
    median(() => lowered.filter((p) => p.includes(query)), 21),
  );
}

// --- Merge ----------------------------------------------------------------------------------------
// node-diff3's own merge is the baseline where it can run: on the 1 MB note its LCS meets the
// thousands of blank lines and does not finish in minutes, so there the baseline is the least
// any line merge does (splitting the three texts into lines and numbering them).
const edited = (lines: string[], every: number, tag: string) =>
  lines.map((line, i) => (i % every === 0 ? `${line} ${tag}` : line));
const floor = (texts: string[]) => {
  const ids = new Map<string, number>();
  return texts.map((text) => text.split("\n").map((line) => ids.get(line) ?? (ids.set(line, ids.size), ids.size - 1)));
};
for (const [label, text] of [["20 kB", makeNote(20000)], ["1 MB", note]] as const) {
  const baseLines = text.split("\n");
  const mineLines = edited(baseLines, 97, "mine");
  const theirLines = edited(baseLines, 101, "theirs");
  const [b, m, t] = [baseLines, mineLines, theirLines].map((l) => l.join("\n")) as [string, string, string];
  const once = mergeTexts({ base: b, mine: m, theirs: t });
  const name = `mergeTexts, ${label}, edits every ~100 lines (${once.clean ? "clean" : "conflicts"})`;
  if (label === "20 kB") {
    report(name, median(() => mergeTexts({ base: b, mine: m, theirs: t }), 9), "node-diff3 diff3Merge", median(() => diff3Merge(mineLines, baseLines, theirLines), 9));
  } else {
    report(name, median(() => mergeTexts({ base: b, mine: m, theirs: t }), 7), "split and number lines", median(() => floor([b, m, t]), 7));
    const typing = m + "\nnew line typed";
    report(
      "mergeTexts, 1 MB, typed at the end, one line on disk",
      median(() => mergeTexts({ base: b, mine: typing, theirs: "first " + b }), 7),
      "split and number lines",
      median(() => floor([b, typing, "first " + b]), 7),
    );
  }
}
const blanks = Array.from({ length: 20000 }, (_, i) => (i % 2 ? "" : `- item ${i % 50}`));
const shuffled = [...blanks].reverse();
report(
  "mergeTexts, 20,000 lines all repeating, reversed on disk",
  median(() => mergeTexts({ base: blanks.join("\n"), mine: blanks.join("\n") + "\nx", theirs: shuffled.join("\n") }), 3),
  "split and number lines",
  median(() => floor([blanks.join("\n"), shuffled.join("\n")]), 3),
);

// --- Preview --------------------------------------------------------------------------------------
const plain = new MarkdownIt("default", { html: true, linkify: true });
const small = makeNote(20000);
const previewContext = { notePath: "plan/notes.md", resolve: (l: LinkRef, f: string) => resolver.resolve(l, f) };
for (const [label, text, times] of [["1 MB", note, 5], ["20 kB", small, 41]] as const) {
  // Both warmed up in turn first, so that neither is measured while the other's code is cold.
  median(() => plain.render(text), 3);
  median(() => renderPreview(text, previewContext), 3);
  report(
    `renderPreview, ${label} note`,
    median(() => renderPreview(text, previewContext), times),
    "markdown-it render",
    median(() => plain.render(text), times),
  );
}
