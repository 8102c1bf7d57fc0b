// Links and tags of a note, read the way the server reads them, and where a link leads.
//
// Links: wiki links `[[Note]]`, `[[Note|label]]`, `[[folder/Note#Heading]]`, embeds `![[x.png]]`,
// and Markdown links and images with relative targets `[label](../Other%20note.md)`,
// `[label](<Other note.md>)`, `![](chart.png)`. Tags: `#tag`, `#nested/tag`, and the front
// matter's `tags:`. Nothing in code spans, fenced code or the front matter's other keys counts.
//
// Offsets are JavaScript string offsets (UTF-16 units); lines are 1-based.

import {
  compareCodePoints,
  folderOf,
  isNotePath,
  joinPath,
  normalizePath,
  resolveRelative,
  utf8Length,
} from "./paths";

export type LinkKind = "wiki" | "markdown";

/** A link to a note or a file of the notes folder. */
export interface NoteLink {
  kind: LinkKind;
  /** The target as written, percent-escapes decoded, without the fragment. */
  target: string;
  /** What follows '#' (a heading), without it; "" when none. */
  fragment: string;
  /** `[[Note|label]]`'s label, a Markdown link's text (or an image's alt text); "" when none. */
  label: string;
  /** `![[…]]` or `![…](…)`. */
  embed: boolean;
  /** 1-based line of the link's first character. */
  line: number;
  /** The link exactly as in the note. */
  source: string;
  /** Offsets of the source in the note: text.slice(from, to) === source. */
  from: number;
  to: number;
}

/** A link that leaves the notes folder: `https://…`, `mailto:…`, a bare web address, `[x](/abs)`. */
export interface UrlLink {
  kind: "url";
  url: string;
  label: string;
  embed: boolean;
  line: number;
  source: string;
  from: number;
  to: number;
}

/** A `#tag` in the body, for highlighting and following. */
export interface TagSpan {
  /** Lowercased, without '#'. */
  tag: string;
  line: number;
  from: number;
  to: number;
}

export interface ParsedNote {
  /** Links to notes and files, in order; links to a heading of the same note (`[[#H]]`, `[x](#h)`) are left out. */
  links: NoteLink[];
  /** Lowercased tags without '#', each once, in order of first appearance (front matter first). */
  tags: string[];
  /** Every body tag occurrence (not the front matter's). */
  tagSpans: TagSpan[];
}

// ---------------------------------------------------------------------------------------------
// Blocks: runs of lines where inline syntax is read; code, front matter and blank lines split them.

interface Block {
  from: number;
  to: number; // end offset, before the line break of the last line
}

interface Segmented {
  blocks: Block[];
  frontMatterTags: string[];
}

const FENCE_OPEN = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:(?:[-+*]|\d{1,9}[.)])[ \t]+)?[ \t]*(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^[ \t]*(?:>[ \t]?)*[ \t]*(`{3,}|~{3,})[ \t]*$/;
const FRONT_MATTER_OPEN = /^\uFEFF?---[ \t]*$/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)[ \t]*$/;

/** The start offsets of each line (a line ends before "\n"; a trailing "\r" belongs to the break). */
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

const isSpace = (c: number) => c === 32 || c === 9;
const isDigitCode = (c: number) => c >= 48 && c <= 57;

/**
 * Where a fence could begin on a line: the offset of the first '`' or '~' after the blanks, quote
 * marks and one list marker that may stand before it; -1 when the line cannot open a fence.
 * Plain lines are rejected here without building a string.
 */
function fenceCandidate(text: string, from: number, to: number): number {
  let i = from;
  while (i < to && (isSpace(text.charCodeAt(i)) || text.charCodeAt(i) === 62 /* > */)) i++;
  let c = text.charCodeAt(i);
  if (c === 45 || c === 43 || c === 42 /* - + * */ || isDigitCode(c)) {
    if (isDigitCode(c)) {
      while (i < to && isDigitCode(text.charCodeAt(i))) i++;
      c = text.charCodeAt(i);
      if (c !== 46 && c !== 41 /* . ) */) return -1;
    }
    i++;
    if (!isSpace(text.charCodeAt(i))) return -1;
    while (i < to && isSpace(text.charCodeAt(i))) i++;
    c = text.charCodeAt(i);
  }
  return c === 96 || c === 126 ? i : -1;
}

/** Whether a line starts a block of its own: a heading, list item, quote or table row. */
function startsBlock(text: string, from: number, to: number): boolean {
  let i = from;
  while (i < to && isSpace(text.charCodeAt(i))) i++;
  const c = text.charCodeAt(i);
  if (c === 62 || c === 124 /* > | */) return true;
  if (c === 35 /* # */) return isHeading(text, i, to);
  if (c === 45 || c === 43 || c === 42) return i + 1 >= to || isSpace(text.charCodeAt(i + 1));
  if (!isDigitCode(c)) return false;
  while (i < to && isDigitCode(text.charCodeAt(i))) i++;
  const d = text.charCodeAt(i);
  return (d === 46 || d === 41) && (i + 1 >= to || isSpace(text.charCodeAt(i + 1)));
}

/** Whether `#`s at `i` open a heading: one to six of them, then a blank or the line's end. */
function isHeading(text: string, i: number, to: number): boolean {
  let j = i;
  while (j < to && text.charCodeAt(j) === 35) j++;
  return j - i <= 6 && (j === to || isSpace(text.charCodeAt(j)));
}

function segment(text: string, starts: number[]): Segmented {
  const blocks: Block[] = [];
  const lineCount = starts.length;
  const lineEnd = (n: number): number => {
    let to = n + 1 < lineCount ? starts[n + 1]! - 1 : text.length;
    if (to > starts[n]! && text.charCodeAt(to - 1) === 13) to--;
    return to;
  };

  let n = 0;
  let frontMatterTags: string[] = [];
  if (lineCount > 1 && FRONT_MATTER_OPEN.test(text.slice(0, lineEnd(0)))) {
    for (let k = 1; k < lineCount; k++) {
      if (FRONT_MATTER_CLOSE.test(text.slice(starts[k]!, lineEnd(k)))) {
        const lines: string[] = [];
        for (let j = 1; j < k; j++) lines.push(text.slice(starts[j]!, lineEnd(j)));
        frontMatterTags = readFrontMatterTags(lines);
        n = k + 1;
        break;
      }
    }
  }

  let open: Block | null = null;
  let fenceChar = 0;
  let fenceLength = 0;
  for (; n < lineCount; n++) {
    const from = starts[n]!;
    const to = lineEnd(n);
    const fenceAt = fenceCandidate(text, from, to);
    if (fenceLength > 0) {
      if (fenceAt >= 0 && text.charCodeAt(fenceAt) === fenceChar) {
        const m = FENCE_CLOSE.exec(text.slice(from, to));
        if (m && m[1]!.length >= fenceLength) fenceLength = 0;
      }
      continue;
    }
    if (fenceAt >= 0) {
      const m = FENCE_OPEN.exec(text.slice(from, to));
      // A backtick fence's info string may not hold a backtick (then it is inline code).
      if (m && !(m[1]![0] === "`" && m[2]!.includes("`"))) {
        if (open) blocks.push(open);
        open = null;
        fenceChar = m[1]!.charCodeAt(0);
        fenceLength = m[1]!.length;
        continue;
      }
    }
    let first = from;
    while (first < to && (isSpace(text.charCodeAt(first)) || text.charCodeAt(first) === 62)) first++;
    if (first === to) {
      // A blank line (or an empty quote line) ends the block.
      if (open) blocks.push(open);
      open = null;
      continue;
    }
    if (open === null || startsBlock(text, from, to)) {
      if (open) blocks.push(open);
      open = { from, to };
    } else {
      open.to = to;
    }
    let h = from;
    while (h < to && h - from < 3 && text.charCodeAt(h) === 32) h++;
    if (text.charCodeAt(h) === 35 && isHeading(text, h, to)) {
      blocks.push(open);
      open = null;
    }
  }
  if (open) blocks.push(open);
  return { blocks, frontMatterTags };
}

// ---------------------------------------------------------------------------------------------
// Tags

const TAG_BODY = /[\p{L}\p{N}\p{M}_\-/]+/uy;
const TAG_VALID = /^[\p{L}\p{N}\p{M}_-]+(?:\/[\p{L}\p{N}\p{M}_-]+)*$/u;
const ALL_DIGITS = /^[0-9]+$/;

/** A tag's normal form (lowercased, no '#', no trailing '/'), or null when it is not a tag. */
export function normalizeTag(raw: string): string | null {
  let tag = raw.startsWith("#") ? raw.slice(1) : raw;
  while (tag.endsWith("/")) tag = tag.slice(0, -1);
  if (!TAG_VALID.test(tag) || ALL_DIGITS.test(tag)) return null;
  return tag.toLowerCase();
}

/** The tag and each of its parents: "a/b/c" → ["a", "a/b", "a/b/c"] (`#a/b` also counts for `a`). */
export function tagWithParents(tag: string): string[] {
  const parts = tag.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) return v.slice(1, -1).trim();
  return v;
}

function readFrontMatterTags(lines: string[]): string[] {
  const tags: string[] = [];
  const add = (raw: string) => {
    const tag = normalizeTag(unquote(raw));
    if (tag !== null) tags.push(tag);
  };
  for (let i = 0; i < lines.length; i++) {
    const m = /^tags[ \t]*:[ \t]*(.*)$/.exec(lines[i]!);
    if (!m) continue;
    let value = m[1]!.trim();
    if (value !== "") {
      if (value.startsWith("[") && value.endsWith("]")) value = value.slice(1, -1);
      for (const item of value.split(",")) add(item);
      continue;
    }
    for (i++; i < lines.length; i++) {
      const item = /^[ \t]*-[ \t]+(.*)$/.exec(lines[i]!);
      if (item) add(item[1]!);
      else if (lines[i]!.trim() !== "") {
        i--;
        break;
      }
    }
  }
  return tags;
}

// ---------------------------------------------------------------------------------------------
// Inline syntax of one block

const ESCAPABLE = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;
const BARE_URL = /(?:https?:\/\/|www\.)[^\s<>]*[^\s<>.,;:!?'")\]}*_~]/iy;
const AUTOLINK = /<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>]*)>/y;

/** Decodes %XX escapes that form valid UTF-8; leaves any other '%' as written. */
export function decodePercent(text: string): string {
  if (!text.includes("%")) return text;
  return text.replace(/(?:%[0-9a-fA-F]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

function unescapeMarkdown(text: string): string {
  if (!text.includes("\\")) return text;
  return text.replace(/\\(.)/g, (all, c: string) => (ESCAPABLE.includes(c) ? c : all));
}

type AnyLink = NoteLink | UrlLink;

// Marks over the note's characters: 0 text, 1 code, 2 escaped (literal), 3 inside a link.
const TEXT = 0;
const CODE = 1;
const LITERAL = 2;
const LINKED = 3;

const BACKSLASH = 92;
const BACKTICK = 96;
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;
const HASH = 35;
const LESS = 60;
const COLON = 58;
const LOWER_W = 119;
const UPPER_W = 87;

/** Whether a tag's '#' may follow this character: a blank, a line break or an opening mark. */
function opensTag(c: number): boolean {
  switch (c) {
    case 32: case 9: case 10: case 13: // blanks and breaks
    case 40: case 91: case 123: // ( [ {
    case 44: case 59: // , ;
    case 42: case 126: // * ~
    case 34: case 39: // " '
      return true;
    default:
      return false;
  }
}

function isWordChar(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || (c > 127 && /[\p{L}\p{N}]/u.test(String.fromCharCode(c)));
}

/**
 * Reads the inline syntax of blocks of one note. One pass over a block collects the offsets of
 * the few characters that can start syntax; every later step walks those offsets only, and marks
 * (one byte per character of the note) record what is code, escaped or already a link.
 */
class InlineScanner {
  private readonly marks: Uint8Array;
  /** Offsets of every character that can start syntax, ascending (all of the note, or of one block). */
  private readonly all: Int32Array;
  private allCount = 0;
  /** The current block's entries: all[lo .. hi). */
  private lo = 0;
  private hi = 0;
  /** Links and tags found so far, in the order the steps found them (see sortedLinks). */
  readonly links: AnyLink[] = [];
  readonly tags: TagSpan[] = [];
  // Work lists reused from block to block.
  private readonly runs: number[] = [];
  private readonly stack: number[] = [];
  private readonly pairs: number[] = [];
  private readonly labels: number[] = [];

  /** Prepares to read the whole note, or only the block `only`. */
  constructor(
    private readonly text: string,
    private readonly starts: number[],
    only?: Block,
  ) {
    this.marks = new Uint8Array(text.length);
    // A regular expression finds these characters far faster than a loop over every character.
    const from = only ? only.from : 0;
    const span = only ? text.slice(only.from, only.to) : text;
    const found = /[\\`\[\]#<]|:\/\/|www\./gi;
    let all = new Int32Array(64);
    let count = 0;
    for (let m = found.exec(span); m !== null; m = found.exec(span)) {
      if (count === all.length) {
        const grown = new Int32Array(count * 2);
        grown.set(all);
        all = grown;
      }
      all[count++] = from + m.index;
    }
    this.all = all;
    this.allCount = count;
  }

  /** Reads one block; blocks must come in the order of the note. */
  scan(block: Block): void {
    const { all, allCount } = this;
    let lo = this.hi;
    while (lo < allCount && all[lo]! < block.from) lo++;
    let hi = lo;
    while (hi < allCount && all[hi]! < block.to) hi++;
    this.lo = lo;
    this.hi = hi;
    if (hi > lo) {
      this.codeAndEscapes(block);
      this.wikiLinks(block);
      this.markdownLinks(block);
      this.urls(block);
      this.tagsIn(block);
    }
  }

  /** The links found, in the order of their place in the note. */
  sortedLinks(): AnyLink[] {
    return this.links.sort((a, b) => a.from - b.from);
  }

  private lineOf(offset: number): number {
    const { starts } = this;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid]! <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  }

  /** Code spans (a run of n backticks up to the next run of exactly n) and backslash escapes. */
  private codeAndEscapes({ to }: Block): void {
    const { text, marks, all: specials, runs, hi } = this;
    runs.length = 0; // start, length pairs
    for (let k = this.lo; k < hi; k++) {
      const i = specials[k]!;
      const c = text.charCodeAt(i);
      if (c === BACKSLASH) {
        if (marks[i] === TEXT && i + 1 < to && ESCAPABLE.includes(text[i + 1]!)) {
          marks[i] = LITERAL;
          marks[i + 1] = LITERAL;
        }
      } else if (c === BACKTICK && marks[i] === TEXT) {
        let j = i;
        while (j < to && text.charCodeAt(j) === BACKTICK) j++;
        runs.push(i, j - i);
        while (k + 1 < hi && specials[k + 1]! < j) k++;
      }
    }
    if (runs.length < 4) return;
    // Each opener closes at the next run of the same length; runs inside a span are skipped.
    const byLength = new Map<number, number[]>();
    for (let r = 0; r < runs.length; r += 2) {
      const list = byLength.get(runs[r + 1]!);
      if (list) list.push(r);
      else byLength.set(runs[r + 1]!, [r]);
    }
    const cursor = new Map<number, number>();
    for (let r = 0; r < runs.length; ) {
      const start = runs[r]!;
      const length = runs[r + 1]!;
      const list = byLength.get(length)!;
      let k = cursor.get(length) ?? 0;
      while (k < list.length && list[k]! <= r) k++;
      cursor.set(length, k);
      if (k >= list.length) {
        r += 2;
        continue;
      }
      const closer = list[k]!;
      marks.fill(CODE, start, runs[closer]! + length);
      r = closer + 2;
    }
  }

  private wikiLinks({ from, to }: Block): void {
    const { text, marks, all: specials, hi } = this;
    for (let k = this.lo; k < hi; k++) {
      const i = specials[k]!;
      if (text.charCodeAt(i) !== OPEN_BRACKET || text.charCodeAt(i + 1) !== OPEN_BRACKET) continue;
      if (marks[i] !== TEXT || marks[i + 1] !== TEXT || i + 1 >= to) continue;
      let end = -1;
      for (let j = i + 2; j < to; j++) {
        const c = text.charCodeAt(j);
        if (c === 10 || c === OPEN_BRACKET || marks[j] === CODE) break;
        if (c === CLOSE_BRACKET) {
          if (j + 1 < to && text.charCodeAt(j + 1) === CLOSE_BRACKET) end = j;
          break;
        }
      }
      if (end < 0) continue;
      const link = parseWikiInner(text.slice(i + 2, end));
      if (link === null) continue;
      const embed = i > from && text.charCodeAt(i - 1) === 33 /* ! */ && marks[i - 1] === TEXT;
      const start = embed ? i - 1 : i;
      this.links.push({
        kind: "wiki",
        target: link.target,
        fragment: link.fragment,
        label: link.label,
        embed,
        line: this.lineOf(start),
        source: text.slice(start, end + 2),
        from: start,
        to: end + 2,
      });
      marks.fill(LINKED, start, end + 2);
      while (k + 1 < hi && specials[k + 1]! < end + 2) k++;
    }
  }

  private markdownLinks({ from, to }: Block): void {
    const { text, marks, all: specials, stack, pairs, labels, hi } = this;
    stack.length = 0;
    pairs.length = 0; // open, close
    labels.length = 0;
    let ordered = true;
    for (let k = this.lo; k < hi; k++) {
      const i = specials[k]!;
      if (marks[i] !== TEXT) continue;
      const c = text.charCodeAt(i);
      if (c === OPEN_BRACKET) stack.push(i);
      else if (c === CLOSE_BRACKET && stack.length > 0) {
        const open = stack.pop()!;
        if (text.charCodeAt(i + 1) === 40 /* ( */) {
          if (pairs.length > 0 && pairs[pairs.length - 2]! > open) ordered = false;
          pairs.push(open, i);
        }
      }
    }
    if (pairs.length === 0) return;
    // Outer links first (a link closes after an image in its label), so that the image's
    // brackets are still open text when the link is read.
    const order = Array.from({ length: pairs.length / 2 }, (_, p) => p * 2);
    if (!ordered) order.sort((a, b) => pairs[a]! - pairs[b]!);
    for (const p of order) {
      const open = pairs[p]!;
      const close = pairs[p + 1]!;
      if (marks[open] !== TEXT || marks[close + 1] !== TEXT) continue; // inside a link found before
      const dest = readDestination(text, close + 2, to);
      if (dest === null) continue;
      const embed = open > from && text.charCodeAt(open - 1) === 33 && marks[open - 1] === TEXT;
      const start = embed ? open - 1 : open;
      const label = text.slice(open + 1, close);
      const source = text.slice(start, dest.end);
      const line = this.lineOf(start);
      const raw = unescapeMarkdown(dest.raw);
      if (SCHEME.test(raw) || raw.startsWith("/")) {
        this.links.push({ kind: "url", url: raw, label, embed, line, source, from: start, to: dest.end });
      } else {
        const hash = raw.indexOf("#");
        this.links.push({
          kind: "markdown",
          target: decodePercent(hash < 0 ? raw : raw.slice(0, hash)),
          fragment: hash < 0 ? "" : decodePercent(raw.slice(hash + 1)),
          label,
          embed,
          line,
          source,
          from: start,
          to: dest.end,
        });
      }
      // The label stays open until every pair is read, for an image inside a link (`[![a](a.png)](b.md)`).
      marks.fill(LINKED, start, open + 1);
      marks.fill(LINKED, close, dest.end);
      labels.push(open + 1, close);
    }
    for (let l = 0; l < labels.length; l += 2) marks.fill(LINKED, labels[l]!, labels[l + 1]!);
  }

  /** Autolinks `<https://…>` and bare web addresses: links for the cursor, and no tags inside. */
  private urls({ from, to }: Block): void {
    const { text, marks, all: specials, hi } = this;
    for (let k = this.lo; k < hi; k++) {
      const p = specials[k]!;
      const c = text.charCodeAt(p);
      if (c === LESS) {
        if (marks[p] !== TEXT) continue;
        AUTOLINK.lastIndex = p;
        const m = AUTOLINK.exec(text);
        if (!m || p + m[0].length > to) continue;
        const end = p + m[0].length;
        this.links.push({ kind: "url", url: m[1]!, label: m[1]!, embed: false, line: this.lineOf(p), source: m[0], from: p, to: end });
        marks.fill(LINKED, p, end);
        continue;
      }
      if (c !== COLON && c !== LOWER_W && c !== UPPER_W) continue;
      // "http://" or "https://" ends at this colon; "www." starts at this w.
      let i = p;
      if (c === COLON) {
        if (p - 5 >= from && /^https$/i.test(text.slice(p - 5, p))) i = p - 5;
        else if (p - 4 >= from && /^http$/i.test(text.slice(p - 4, p))) i = p - 4;
        else continue;
      }
      if (marks[i] !== TEXT || (i > from && isWordChar(text.charCodeAt(i - 1)))) continue;
      BARE_URL.lastIndex = i;
      const u = BARE_URL.exec(text);
      if (!u) continue;
      let end = Math.min(i + u[0].length, to);
      // A closing parenthesis ends the address unless it closes one the address opened (Wikipedia style).
      let depth = 0;
      for (let j = i; j < end; j++) depth += text[j] === "(" ? 1 : text[j] === ")" ? -1 : 0;
      for (; depth > 0 && end < to && text[end] === ")"; depth--) end++;
      while (end > i && marks[end - 1] !== TEXT) end--;
      if (end <= i) continue;
      const url = text.slice(i, end);
      this.links.push({
        kind: "url",
        url: /^www\./i.test(url) ? "https://" + url : url,
        label: url,
        embed: false,
        line: this.lineOf(i),
        source: url,
        from: i,
        to: end,
      });
      marks.fill(LINKED, i, end);
      while (k + 1 < hi && specials[k + 1]! < end) k++;
    }
  }

  private tagsIn({ from, to }: Block): void {
    const { text, marks, all: specials, hi } = this;
    for (let k = this.lo; k < hi; k++) {
      const i = specials[k]!;
      if (text.charCodeAt(i) !== HASH || marks[i] !== TEXT) continue;
      if (i > from && !opensTag(text.charCodeAt(i - 1))) continue;
      TAG_BODY.lastIndex = i + 1;
      const m = TAG_BODY.exec(text);
      if (!m) continue;
      let end = Math.min(i + 1 + m[0].length, to);
      while (end > i + 1 && marks[end - 1] !== TEXT) end--;
      const tag = normalizeTag(text.slice(i + 1, end));
      if (tag === null) continue;
      let spanEnd = end;
      while (text.charCodeAt(spanEnd - 1) === 47 /* / */) spanEnd--;
      this.tags.push({ tag, line: this.lineOf(i), from: i, to: spanEnd });
    }
  }
}

/** Reads `[[…]]`'s inside: target, fragment after '#', label after '|' (`\|` too, as in tables). */
export function parseWikiInner(inner: string): { target: string; fragment: string; label: string } | null {
  let body = inner;
  let label = "";
  const bar = inner.indexOf("|");
  if (bar >= 0) {
    body = inner.slice(0, bar);
    if (body.endsWith("\\")) body = body.slice(0, -1);
    label = inner.slice(bar + 1).trim();
  }
  const hash = body.indexOf("#");
  const target = (hash < 0 ? body : body.slice(0, hash)).trim();
  const fragment = hash < 0 ? "" : body.slice(hash + 1).trim();
  if (target === "" && fragment === "") return null;
  return { target: decodePercent(target), fragment: decodePercent(fragment), label };
}

/** A Markdown link destination and optional title from `start` (just after "("), up to ")". */
function readDestination(text: string, start: number, limit: number): { raw: string; end: number } | null {
  let i = start;
  const skipSpace = () => {
    while (i < limit && (text[i] === " " || text[i] === "\t" || text[i] === "\n" || text[i] === "\r")) i++;
  };
  skipSpace();
  let raw: string;
  if (text[i] === "<") {
    const open = i;
    i++;
    while (i < limit && text[i] !== ">") {
      if (text[i] === "\n" || text[i] === "<") return null;
      if (text[i] === "\\") i++;
      i++;
    }
    if (i >= limit) return null;
    raw = text.slice(open + 1, i);
    i++;
  } else {
    const open = i;
    let depth = 0;
    for (; i < limit; i++) {
      const c = text.charCodeAt(i);
      if (c <= 32) break;
      if (c === 92 /* \ */) {
        i++;
        continue;
      }
      if (c === 40) depth++;
      else if (c === 41) {
        if (depth === 0) break;
        depth--;
      }
    }
    if (depth !== 0) return null;
    raw = text.slice(open, i);
  }
  skipSpace();
  const q = text[i];
  if (q === '"' || q === "'" || q === "(") {
    const closer = q === "(" ? ")" : q;
    for (i++; i < limit && text[i] !== closer; i++) if (text[i] === "\\") i++;
    if (i >= limit) return null;
    i++;
    skipSpace();
  }
  if (text[i] !== ")") return null;
  return { raw, end: i + 1 };
}

// ---------------------------------------------------------------------------------------------
// Public reading functions

/** Reads the links and tags of a note. */
export function parseNote(text: string): ParsedNote {
  const starts = lineStarts(text);
  const { blocks, frontMatterTags } = segment(text, starts);
  const scanner = new InlineScanner(text, starts);
  for (const block of blocks) scanner.scan(block);
  const links: NoteLink[] = [];
  for (const link of scanner.sortedLinks()) if (link.kind !== "url" && link.target !== "") links.push(link);
  const tagSpans = scanner.tags;
  const seen = new Set<string>();
  const tags: string[] = [];
  const add = (tag: string) => {
    if (!seen.has(tag)) {
      seen.add(tag);
      tags.push(tag);
    }
  };
  for (const tag of frontMatterTags) add(tag);
  for (const span of tagSpans) add(span.tag);
  return { links, tags, tagSpans };
}

/**
 * The link at a cursor offset (for Ctrl+click and Enter): the note link or web address whose
 * source contains the offset (`from <= offset <= to`, so a cursor just after a link counts; check
 * `offset < to` for the character under a pointer). Links to a heading of the same note are
 * returned with an empty target. Only the block around the offset is read.
 */
export function linkAt(text: string, offset: number): NoteLink | UrlLink | null {
  const starts = lineStarts(text);
  const { blocks } = segment(text, starts);
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const block = blocks[mid]!;
    if (offset < block.from) hi = mid - 1;
    else if (offset > block.to) lo = mid + 1;
    else {
      const scanner = new InlineScanner(text, starts, block);
      scanner.scan(block);
      const links = scanner.sortedLinks();
      return links.find((l) => l.from <= offset && offset < l.to) ?? links.find((l) => l.to === offset) ?? null;
    }
  }
  return null;
}

/** The tag at a cursor offset (`from <= offset <= to`), or null. */
export function tagAt(text: string, offset: number): TagSpan | null {
  const starts = lineStarts(text);
  const block = segment(text, starts).blocks.find((b) => b.from <= offset && offset <= b.to);
  if (!block) return null;
  const scanner = new InlineScanner(text, starts, block);
  scanner.scan(block);
  const tags = scanner.tags;
  return tags.find((t) => t.from <= offset && offset <= t.to) ?? null;
}

// ---------------------------------------------------------------------------------------------
// Resolving links

/** What the resolver needs of a link. */
export interface LinkRef {
  kind: LinkKind;
  target: string;
  embed?: boolean;
}

function lower(text: string): string {
  return text.toLowerCase();
}

function sharedLeadingFolders(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}

/**
 * Resolves links against the files of a notes folder (notes and attachments, as paths).
 * Build one per file list; each lookup is then a map access plus ranking of same-named files.
 */
export class LinkResolver {
  private readonly exact = new Set<string>();
  private readonly byName = new Map<string, string[]>();

  constructor(paths: Iterable<string>) {
    for (const path of paths) {
      this.exact.add(path);
      const name = lower(path.slice(path.lastIndexOf("/") + 1));
      const list = this.byName.get(name);
      if (list) list.push(path);
      else this.byName.set(name, [path]);
    }
  }

  /**
   * The path a link written in the note `from` leads to, or null. A wiki link names a note by its
   * title or by the end of its path (whole segments), with or without ".md", in any letter case
   * (a leading '/' asks for the whole path); among several matches the nearest wins. A Markdown
   * link is relative to the linking note's folder; an empty target is the linking note itself.
   */
  resolve(link: LinkRef, from: string): string | null {
    if (link.kind === "markdown") {
      if (link.target === "") return from;
      if (SCHEME.test(link.target) || link.target.startsWith("/")) return null;
      const path = resolveRelative(folderOf(from), link.target);
      return path !== null && path !== "" && this.exact.has(path) ? path : null;
    }
    let target = link.target.trim();
    if (target === "") return from;
    const whole = target.startsWith("/");
    if (whole) target = target.replace(/^\/+/, "");
    if (target === "") return null;
    if (!isNotePath(target)) {
      const note = this.nearest(target + ".md", whole, from);
      if (note !== null) return note;
    }
    return this.nearest(target, whole, from);
  }

  /**
   * Where a new note for an unresolved link would go: a bare name in the linking note's folder,
   * a name with folders from the top of the notes folder, a Markdown link relative to the linking
   * note. Null when the link cannot name a new note (an embed, a non-note Markdown target, a path
   * that leaves the folder, a hidden or malformed name).
   */
  static newNotePath(link: LinkRef, from: string): string | null {
    let path: string | null;
    const target = link.target.trim();
    if (link.embed || target === "") return null;
    if (link.kind === "markdown") {
      if (SCHEME.test(target) || target.startsWith("/")) return null;
      path = resolveRelative(folderOf(from), target);
      if (path === null || !isNotePath(path)) return null;
    } else {
      const relative = target.replace(/^\/+/, "");
      path = relative.includes("/") || target.startsWith("/") ? normalizePath(relative) : joinPath(folderOf(from), relative);
      if (path === null) return null;
      if (!isNotePath(path)) path += ".md";
    }
    return isCreatablePath(path) ? path : null;
  }

  private nearest(target: string, whole: boolean, from: string): string | null {
    const wanted = lower(target);
    const name = wanted.slice(wanted.lastIndexOf("/") + 1);
    const candidates = (this.byName.get(name) ?? []).filter((path) => {
      const p = lower(path);
      return p === wanted || (!whole && p.endsWith("/" + wanted));
    });
    if (candidates.length === 0) return null;
    if (candidates.length === 1) return candidates[0]!;
    const fromFolder = folderOf(from);
    const fromFolders = fromFolder === "" ? [] : fromFolder.split("/");
    const rank = (path: string) => {
      const folder = folderOf(path);
      return {
        path,
        sameFolder: folder === fromFolder ? 1 : 0,
        shared: sharedLeadingFolders(fromFolders, folder === "" ? [] : folder.split("/")),
        bytes: utf8Length(path),
      };
    };
    const ranked = candidates.map(rank);
    ranked.sort(
      (a, b) =>
        b.sameFolder - a.sameFolder ||
        b.shared - a.shared ||
        a.bytes - b.bytes ||
        compareCodePoints(a.path, b.path),
    );
    return ranked[0]!.path;
  }
}

/** Whether the server would accept a path for a new file (no empty, dot or hidden segment; within its length limits). */
export function isCreatablePath(path: string): boolean {
  if (path === "" || path.includes("\0") || utf8Length(path) > 1024) return false;
  return path.split("/").every((s) => s !== "" && !s.startsWith(".") && utf8Length(s) <= 255);
}

/** One-off form of LinkResolver.resolve, for a single lookup over a file list. */
export function resolveLink(paths: Iterable<string>, link: LinkRef, from: string): string | null {
  return new LinkResolver(paths).resolve(link, from);
}
