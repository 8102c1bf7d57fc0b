// Three-way merge of note texts, line by line, for a note that changed on disk while the person
// had unsaved edits. `base` is the text the edit began from, `theirs` the text on disk now, `mine`
// the text in the editor.
//
// Lines are compared by their content without the line break, so a side that only switched
// between LF and CRLF does not conflict with the other side's edits; each line keeps the break of
// the side it comes from (for unchanged lines: the side that changed the break, mine first).
// Changes on one side only are taken, identical changes on both sides are taken once, and
// changes of both sides that touch or overlap are a conflict. Nothing is dropped silently: a
// line added or edited by either side is either in the merged text or in a conflict.

import { diffIndices } from "node-diff3";

/** A run of lines that merged without question. */
export interface StableRegion {
  kind: "stable";
  text: string;
}

/** A run where both sides changed the same lines differently. Each text is whole lines. */
export interface ConflictRegion {
  kind: "conflict";
  /** The lines as the edit began (may be "" when both sides inserted at the same place). */
  base: string;
  /** The lines as in the editor ("" when the person deleted them). */
  mine: string;
  /** The lines as on disk ("" when they were deleted there). */
  theirs: string;
}

export type MergeRegion = StableRegion | ConflictRegion;

export type MergeResult =
  /** No conflict: `text` is the merged note. */
  | { clean: true; text: string }
  /** Conflicts: stable and conflicting regions in order; build the text with `resolveMerge`. */
  | { clean: false; regions: MergeRegion[] };

/** How to settle one conflict: keep mine, keep theirs, keep both (mine first), or text written by the person. */
export type MergeChoice = "mine" | "theirs" | "both" | { text: string };

export interface MergeInput {
  base: string;
  theirs: string;
  mine: string;
}

interface Line {
  /** Content without the line break; lines are compared by this. */
  content: string;
  /** "\n", "\r\n", "\r", or "" for a last line without a break. */
  eol: string;
}

/** Splits a text into lines that keep their break; "" → [], "a\n" → one line. */
function splitLines(text: string): Line[] {
  const lines: Line[] = [];
  const pattern = /\r\n|\n|\r/g;
  let start = 0;
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    lines.push({ content: text.slice(start, m.index), eol: m[0] });
    start = m.index + m[0].length;
  }
  if (start < text.length) lines.push({ content: text.slice(start), eol: "" });
  return lines;
}

/**
 * Appends whole-line blocks to a text. Only the last line of a block can lack a break; when more
 * lines follow it, it gets `eol` so that two lines never run together.
 */
class LineJoiner {
  private parts: string[] = [];
  private open = false; // the text so far ends in a line without a break

  constructor(private readonly eol: string) {}

  add(block: string): void {
    if (block === "") return;
    if (this.open) this.parts.push(this.eol);
    this.parts.push(block);
    const last = block.charCodeAt(block.length - 1);
    this.open = last !== 10 && last !== 13;
  }

  text(): string {
    return this.parts.join("");
  }
}

function joinLines(lines: readonly Line[], eol: string): string {
  let out = "";
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    out += line.content;
    out += line.eol === "" && i < lines.length - 1 ? eol : line.eol;
  }
  return out;
}

/** The line break a text uses throughout, "" when it has none, null when it mixes them. */
function breakStyle(text: string): string | null {
  let style = "";
  for (const m of text.matchAll(/\r\n|\n|\r/g)) {
    if (style === "") style = m[0];
    else if (m[0] !== style) return null;
  }
  return style;
}

/**
 * The break a side switched the whole note to (an editor that keeps LF only, a tool that writes
 * CRLF), or null: lines the other side brought are then given it, so the note does not end up
 * with mixed breaks.
 */
function convertedBreak(base: string, mine: string, theirs: string): string | null {
  const from = breakStyle(base);
  if (from === null || from === "") return null;
  for (const side of [mine, theirs]) {
    const to = breakStyle(side);
    if (to !== null && to !== "" && to !== from) return to;
  }
  return null;
}

function withBreaks(text: string, eol: string | null): string {
  return eol === null ? text : text.replace(/\r\n|\n|\r/g, eol);
}

function firstBreak(...texts: string[]): string {
  for (const text of texts) {
    const m = /\r\n|\n|\r/.exec(text);
    if (m) return m[0];
  }
  return "\n";
}

interface Hunk {
  side: "mine" | "theirs";
  baseStart: number;
  baseEnd: number;
  sideStart: number;
  sideEnd: number;
}

/** Above this estimate of work, node-diff3's LCS is not run on a range (see changedSpans). */
const LCS_BUDGET = 20_000_000;

/**
 * The changed spans of `side` against `base`, as index ranges, in order. Lines are numbers here
 * (node-diff3 keys a plain object by item, so a line such as "constructor" or "__proto__" would
 * break it). The common head and tail of a range are cut off, and the range is split at lines
 * that occur once on each side in the same order (as patience diff does), so that node-diff3's
 * LCS only sees the short stretches between them: its cost grows with the pairs of equal lines,
 * which blank lines of a long note make huge. A stretch still beyond LCS_BUDGET counts as
 * changed as a whole: a coarser conflict, never a lost line.
 */
function changedSpans(base: number[], side: number[], which: Hunk["side"]): Hunk[] {
  const hunks: Hunk[] = [];
  const span = (aLo: number, aHi: number, bLo: number, bHi: number) =>
    hunks.push({ side: which, baseStart: aLo, baseEnd: aHi, sideStart: bLo, sideEnd: bHi });
  // Ranges still to compare, the leftmost last, so that hunks come out in order.
  const pending: [number, number, number, number][] = [[0, base.length, 0, side.length]];
  while (pending.length > 0) {
    let [aLo, aHi, bLo, bHi] = pending.pop()!;
    while (aLo < aHi && bLo < bHi && base[aLo] === side[bLo]) aLo++, bLo++;
    while (aLo < aHi && bLo < bHi && base[aHi - 1] === side[bHi - 1]) aHi--, bHi--;
    if (aLo === aHi && bLo === bHi) continue;
    if (aLo === aHi || bLo === bHi) {
      span(aLo, aHi, bLo, bHi);
      continue;
    }
    const anchors = uniqueAnchors(base, aLo, aHi, side, bLo, bHi);
    if (anchors.length > 0) {
      const ranges: [number, number, number, number][] = [];
      let a = aLo;
      let b = bLo;
      for (const [ia, ib] of anchors) {
        ranges.push([a, ia, b, ib]);
        a = ia + 1;
        b = ib + 1;
      }
      ranges.push([a, aHi, b, bHi]);
      for (let r = ranges.length - 1; r >= 0; r--) pending.push(ranges[r]!);
      continue;
    }
    const baseRange = base.slice(aLo, aHi);
    const sideRange = side.slice(bLo, bHi);
    if (lcsWork(baseRange, sideRange) > LCS_BUDGET) {
      span(aLo, aHi, bLo, bHi);
      continue;
    }
    for (const d of diffIndices(baseRange, sideRange)) {
      span(aLo + d.buffer1[0], aLo + d.buffer1[0] + d.buffer1[1], bLo + d.buffer2[0], bLo + d.buffer2[0] + d.buffer2[1]);
    }
  }
  return hunks;
}

/** Pairs of equal lines times the shorter length: what node-diff3's LCS may cost at worst. */
function lcsWork(a: number[], b: number[]): number {
  const counts = new Map<number, number>();
  for (const x of b) counts.set(x, (counts.get(x) ?? 0) + 1);
  let pairs = 0;
  for (const x of a) pairs += counts.get(x) ?? 0;
  return pairs * Math.min(a.length, b.length);
}

/**
 * Lines that occur exactly once in a[aLo, aHi) and once in b[bLo, bHi), as index pairs, keeping
 * the longest run that is in the same order on both sides.
 */
function uniqueAnchors(a: number[], aLo: number, aHi: number, b: number[], bLo: number, bHi: number): [number, number][] {
  const inA = new Map<number, number>(); // line → index, or -1 when it repeats
  for (let i = aLo; i < aHi; i++) inA.set(a[i]!, inA.has(a[i]!) ? -1 : i);
  const inB = new Map<number, number>();
  for (let j = bLo; j < bHi; j++) if (inA.has(b[j]!)) inB.set(b[j]!, inB.has(b[j]!) ? -1 : j);
  const pairs: [number, number][] = [];
  for (let i = aLo; i < aHi; i++) {
    const j = inB.get(a[i]!);
    if (inA.get(a[i]!) === i && j !== undefined && j >= 0) pairs.push([i, j]);
  }
  if (pairs.length === 0) return pairs;
  // Longest increasing run of b-indexes (patience sorting).
  const tails: number[] = []; // index into pairs of the smallest tail of each length
  const previous = new Int32Array(pairs.length).fill(-1);
  for (let p = 0; p < pairs.length; p++) {
    const j = pairs[p]![1];
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tails[mid]!]![1] < j) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[p] = tails[lo - 1]!;
    tails[lo] = p;
  }
  const run: [number, number][] = [];
  for (let p = tails[tails.length - 1]!; p >= 0; p = previous[p]!) run.push(pairs[p]!);
  return run.reverse();
}

function sameKeys(a: number[], aStart: number, aEnd: number, b: number[], bStart: number, bEnd: number): boolean {
  if (aEnd - aStart !== bEnd - bStart) return false;
  for (let i = 0; i < aEnd - aStart; i++) if (a[aStart + i] !== b[bStart + i]) return false;
  return true;
}

/**
 * Merges three versions of a note. Returns the merged text when no change conflicts, else the
 * regions (stable text and conflicts) for the person to settle with `resolveMerge`.
 */
export function mergeTexts({ base, theirs, mine }: MergeInput): MergeResult {
  if (mine === theirs) return { clean: true, text: mine };
  if (mine === base) return { clean: true, text: theirs };
  if (theirs === base) return { clean: true, text: mine };

  const baseLines = splitLines(base);
  const mineLines = splitLines(mine);
  const theirLines = splitLines(theirs);
  const ids = new Map<string, number>();
  const keys = (lines: Line[]): number[] =>
    lines.map((line) => {
      let id = ids.get(line.content);
      if (id === undefined) {
        id = ids.size;
        ids.set(line.content, id);
      }
      return id;
    });
  const baseKeys = keys(baseLines);
  const mineKeys = keys(mineLines);
  const theirKeys = keys(theirLines);
  const eol = firstBreak(mine, theirs, base);

  const hunks = [
    ...changedSpans(baseKeys, mineKeys, "mine"),
    ...changedSpans(baseKeys, theirKeys, "theirs"),
  ].sort((x, y) => x.baseStart - y.baseStart);

  const regions: MergeRegion[] = [];
  let stable: Line[] = [];
  const flushStable = () => {
    if (stable.length > 0) regions.push({ kind: "stable", text: joinLines(stable, eol) });
    stable = [];
  };
  // Lines of the base that neither side touched: the content agrees, the break is merged.
  let basePos = 0;
  let mineShift = 0; // mine index = base index + mineShift outside changed spans
  let theirShift = 0;
  const keepUnchanged = (until: number) => {
    for (let i = basePos; i < until; i++) {
      const b = baseLines[i]!;
      const m = mineLines[i + mineShift]!;
      const t = theirLines[i + theirShift]!;
      stable.push({ content: b.content, eol: m.eol !== b.eol ? m.eol : t.eol });
    }
    basePos = Math.max(basePos, until);
  };

  let next = 0;
  while (next < hunks.length) {
    // A region: hunks whose base spans overlap or touch.
    const first = hunks[next]!;
    let regionStart = first.baseStart;
    let regionEnd = first.baseEnd;
    let last = next + 1;
    while (last < hunks.length && hunks[last]!.baseStart <= regionEnd) {
      regionEnd = Math.max(regionEnd, hunks[last]!.baseEnd);
      last++;
    }
    keepUnchanged(regionStart);

    // Each side's span over the region: the base span shifted by the side's edits before and in it.
    const mineStart = regionStart + mineShift;
    const theirStart = regionStart + theirShift;
    for (let i = next; i < last; i++) {
      const h = hunks[i]!;
      const delta = h.sideEnd - h.sideStart - (h.baseEnd - h.baseStart);
      if (h.side === "mine") mineShift += delta;
      else theirShift += delta;
    }
    const mineEnd = regionEnd + mineShift;
    const theirEnd = regionEnd + theirShift;
    next = last;
    basePos = regionEnd;

    const mineSame = sameKeys(mineKeys, mineStart, mineEnd, baseKeys, regionStart, regionEnd);
    const theirSame = sameKeys(theirKeys, theirStart, theirEnd, baseKeys, regionStart, regionEnd);
    const mineSpan = mineLines.slice(mineStart, mineEnd);
    const theirSpan = theirLines.slice(theirStart, theirEnd);
    if (theirSame || sameKeys(mineKeys, mineStart, mineEnd, theirKeys, theirStart, theirEnd)) {
      stable.push(...mineSpan);
    } else if (mineSame) {
      stable.push(...theirSpan);
    } else {
      flushStable();
      regions.push({
        kind: "conflict",
        base: joinLines(baseLines.slice(regionStart, regionEnd), eol),
        mine: joinLines(mineSpan, eol),
        theirs: joinLines(theirSpan, eol),
      });
    }
  }
  keepUnchanged(baseLines.length);
  flushStable();

  const converted = convertedBreak(base, mine, theirs);
  if (regions.every((r) => r.kind === "stable")) {
    const joiner = new LineJoiner(eol);
    for (const r of regions) joiner.add(r.text);
    return { clean: true, text: withBreaks(joiner.text(), converted) };
  }
  return {
    clean: false,
    regions: regions.map((r) =>
      r.kind === "stable"
        ? { kind: "stable", text: withBreaks(r.text, converted) }
        : {
            kind: "conflict",
            base: withBreaks(r.base, converted),
            mine: withBreaks(r.mine, converted),
            theirs: withBreaks(r.theirs, converted),
          },
    ),
  };
}

/** The number of conflicts among regions. */
export function conflictCount(regions: readonly MergeRegion[]): number {
  return regions.filter((r) => r.kind === "conflict").length;
}

/**
 * Builds the note from merge regions and one choice per conflict, in order. Throws when the
 * number of choices does not match the number of conflicts (a note is never built from a guess).
 */
export function resolveMerge(regions: readonly MergeRegion[], choices: readonly MergeChoice[]): string {
  const conflicts = conflictCount(regions);
  if (choices.length !== conflicts) {
    throw new RangeError(`resolveMerge: ${choices.length} choices for ${conflicts} conflicts`);
  }
  const eol = firstBreak(...regions.map((r) => (r.kind === "stable" ? r.text : r.mine + r.theirs)));
  const joiner = new LineJoiner(eol);
  let c = 0;
  for (const region of regions) {
    if (region.kind === "stable") {
      joiner.add(region.text);
      continue;
    }
    const choice = choices[c++]!;
    if (choice === "mine") joiner.add(region.mine);
    else if (choice === "theirs") joiner.add(region.theirs);
    else if (choice === "both") {
      joiner.add(region.mine);
      joiner.add(region.theirs);
    } else joiner.add(choice.text);
  }
  return joiner.text();
}
