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
// Blocks: the note's lines read as Markdown blocks (block quotes, list items, fenced and indented
// code, raw HTML blocks, headings, paragraphs). Inline syntax is read in the text blocks only;
// a paragraph's lines form one block, so that a code span or a link label can run over lines.

interface Block {
  from: number;
  to: number; // end offset, before the line break of the last line
}

interface Segmented {
  blocks: Block[];
  frontMatterTags: string[];
}

const FRONT_MATTER_OPEN = /^\uFEFF?---[ \t]*$/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)[ \t]*$/;
const HTML_RAW_OPEN = /^<(pre|script|style|textarea)(?:[ \t>]|$)/i;
const ATX_HEADING = /^#{1,6}(?:[ \t]|$)/;

/** The start offsets of each line (a line ends before "\n"; a trailing "\r" belongs to the break). */
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

const isSpace = (c: number) => c === 32 || c === 9;
const isDigitCode = (c: number) => c >= 48 && c <= 57;

/** A container the line must continue to stay inside: a block quote, or a list item's content column. */
type Container = { quote: true } | { quote: false; indent: number };

/** A line read from `pos`: column counting (tabs to the next multiple of 4) and consuming. */
class LineCursor {
  pos = 0;
  column = 0;
  end = 0;
  constructor(private readonly text: string) {}
  /** Starts reading the line [from, end). */
  reset(from: number, end: number): this {
    this.pos = from;
    this.column = 0;
    this.end = end;
    return this;
  }
  /** Columns of blanks ahead, without consuming them. */
  indent(): number {
    let col = this.column;
    for (let i = this.pos; i < this.end; i++) {
      const c = this.text.charCodeAt(i);
      if (c === 32) col++;
      else if (c === 9) col += 4 - (col % 4);
      else break;
    }
    return col - this.column;
  }
  /** Consumes blanks up to `columns` columns. */
  skipColumns(columns: number): void {
    const target = this.column + columns;
    while (this.pos < this.end && this.column < target) {
      const c = this.text.charCodeAt(this.pos);
      if (c === 32) this.column++;
      else if (c === 9) this.column += 4 - (this.column % 4);
      else break;
      this.pos++;
    }
  }
  blank(): boolean {
    for (let i = this.pos; i < this.end; i++) if (!isSpace(this.text.charCodeAt(i))) return false;
    return true;
  }
  rest(): string {
    return this.text.slice(this.pos, this.end);
  }
  save(): [number, number] {
    return [this.pos, this.column];
  }
  restore([pos, column]: [number, number]): void {
    this.pos = pos;
    this.column = column;
  }
  at(offset = 0): number {
    return this.pos + offset < this.end ? this.text.charCodeAt(this.pos + offset) : -1;
  }
  advance(count: number): void {
    this.pos += count;
    this.column += count;
  }
}

/** A list item marker at the cursor (after up to 3 blanks): its content column, or -1. */
function listItemIndent(cur: LineCursor): number {
  let width = 0;
  const c = cur.at();
  if (c === 45 || c === 43 || c === 42 /* - + * */) width = 1;
  else if (isDigitCode(c)) {
    while (width < 9 && isDigitCode(cur.at(width))) width++;
    const d = cur.at(width);
    if (d !== 46 && d !== 41 /* . ) */) return -1;
    width++;
  } else return -1;
  const after = cur.at(width);
  if (after !== -1 && !isSpace(after)) return -1;
  return width;
}

/** A fence opening at the cursor: its character and length, or null. */
function fenceOpen(cur: LineCursor): { char: number; length: number } | null {
  const c = cur.at();
  if (c !== 96 && c !== 126) return null;
  let n = 0;
  while (cur.at(n) === c) n++;
  if (n < 3) return null;
  // A backtick fence's info string may not hold a backtick (then the line is inline code).
  if (c === 96 && cur.rest().slice(n).includes("`")) return null;
  return { char: c, length: n };
}

/** `***`, `- - -`, `___`: three or more of one mark and blanks, nothing else. */
function isThematicBreak(cur: LineCursor): boolean {
  const mark = cur.at();
  let count = 0;
  for (let i = 0; cur.at(i) !== -1; i++) {
    const c = cur.at(i);
    if (c === mark) count++;
    else if (!isSpace(c)) return false;
  }
  return count >= 3;
}

/** Whether a line (at its first non-blank) starts a block of its own rather than going on with a paragraph. */
function startsBlock(cur: LineCursor): boolean {
  const c = cur.at();
  if (c === 62 || listItemIndent(cur) >= 0 || fenceOpen(cur) !== null) return true;
  if (c === 35) return ATX_HEADING.test(cur.rest());
  if (c === 42 || c === 45 || c === 95) return isThematicBreak(cur);
  if (c === 60) return HTML_RAW_OPEN.test(cur.rest()) || cur.rest().startsWith("<!--");
  return false;
}

/**
 * The note's text blocks and front matter tags. With `until`, reading stops once a block that
 * ends at or after that offset is complete (for a lookup at the cursor).
 */
function segment(text: string, starts: number[], until = Infinity): Segmented {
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

  const containers: Container[] = [];
  let open: Block | null = null; // the paragraph being read
  let fence: { char: number; length: number; depth: number } | null = null;
  let html: { end: string; depth: number } | null = null;
  const endBlock = () => {
    if (open) blocks.push(open);
    open = null;
  };

  const cur = new LineCursor(text);
  const probe = new LineCursor(text);
  for (; n < lineCount; n++) {
    const from = starts[n]!;
    if (from > until && open === null && blocks.length > 0 && blocks[blocks.length - 1]!.to >= until) break;
    const to = lineEnd(n);
    cur.reset(from, to);

    // Which open containers this line continues.
    let matched = 0;
    for (; matched < containers.length; matched++) {
      const c = containers[matched]!;
      if (c.quote) {
        const before = cur.save();
        cur.skipColumns(3);
        if (cur.at() !== 62 /* > */) {
          cur.restore(before);
          break;
        }
        cur.advance(1);
        if (isSpace(cur.at())) cur.skipColumns(1);
      } else if (cur.blank()) {
        continue;
      } else if (cur.indent() >= c.indent) {
        cur.skipColumns(c.indent);
      } else break;
    }

    if (fence) {
      if (matched >= fence.depth) {
        cur.skipColumns(Math.min(cur.indent(), 3));
        const close = fenceOpen(cur);
        if (close && close.char === fence.char && close.length >= fence.length && cur.rest().slice(close.length).trim() === "") {
          fence = null;
        }
        continue;
      }
      fence = null; // its container ended, and the fence with it
    }
    if (html) {
      if (matched >= html.depth) {
        if (cur.rest().toLowerCase().includes(html.end)) html = null;
        continue;
      }
      html = null;
    }

    if (matched < containers.length) {
      // A line that leaves a container may still continue its paragraph ("lazy" lines).
      if (open) {
        probe.reset(cur.pos, to);
        probe.skipColumns(Math.min(probe.indent(), 3));
        if (!probe.blank() && !startsBlock(probe)) {
          (open as Block).to = to;
          continue;
        }
      }
      while (containers.length > matched) containers.pop();
      endBlock();
    }

    // New containers, then the line's own block.
    for (;;) {
      if (cur.blank()) {
        endBlock();
        break;
      }
      const parentColumn = cur.column;
      const indent = cur.indent();
      if (indent >= 4) {
        if (open) (open as Block).to = to; // a paragraph goes on: indented code cannot interrupt it
        break; // else the line is indented code
      }
      cur.skipColumns(indent);
      const first = cur.at();
      if (first === 62 /* > */) {
        endBlock();
        containers.push({ quote: true });
        cur.advance(1);
        if (isSpace(cur.at())) cur.skipColumns(1);
        continue;
      }
      if ((first === 42 || first === 45 || first === 95) /* * - _ */ && isThematicBreak(cur)) {
        endBlock();
        break;
      }
      const marker = listItemIndent(cur);
      if (marker >= 0) {
        // The item's content column: after the marker and 1 to 4 blanks (1 when the item is
        // empty or starts with indented code). Its lines must be indented that far.
        endBlock();
        const markerColumn = cur.column;
        cur.advance(marker);
        const spaces = cur.indent();
        const content = cur.blank() || spaces > 4 ? 1 : spaces;
        cur.skipColumns(content);
        containers.push({ quote: false, indent: markerColumn - parentColumn + marker + content });
        continue;
      }
      const f = fenceOpen(cur);
      if (f) {
        endBlock();
        fence = { ...f, depth: containers.length };
        break;
      }
      if (first === 60 /* < */) {
        const rest = cur.rest();
        const raw = HTML_RAW_OPEN.exec(rest);
        if (raw || rest.startsWith("<!--")) {
          endBlock();
          const end = raw ? `</${raw[1]!.toLowerCase()}>` : "-->";
          if (!rest.toLowerCase().includes(end, raw ? 1 : 4)) html = { end, depth: containers.length };
          break;
        }
      }
      if (first === 35 /* # */ && ATX_HEADING.test(cur.rest())) {
        endBlock();
        blocks.push({ from: cur.pos, to });
        break;
      }
      if (open && first !== 124 /* | */) (open as Block).to = to;
      else {
        endBlock();
        open = { from: cur.pos, to };
      }
      break;
    }
  }
  endBlock();
  return { blocks, frontMatterTags };
}

// ---------------------------------------------------------------------------------------------
// Tags

const TAG_BODY = /[\p{L}\p{N}\p{M}_\-/]+/uy;
const TAG_VALID = /^[\p{L}\p{N}\p{M}_-]+(?:\/[\p{L}\p{N}\p{M}_-]+)*$/u;
const ALL_DIGITS = /^[0-9]+$/;

/** A tag's normal form (Unicode NFC, lowercased, no '#', no trailing '/'), or null when it is not a tag. */
export function normalizeTag(raw: string): string | null {
  let tag = raw.startsWith("#") ? raw.slice(1) : raw;
  while (tag.endsWith("/")) tag = tag.slice(0, -1);
  if (!TAG_VALID.test(tag) || ALL_DIGITS.test(tag)) return null;
  return tag.normalize("NFC").toLowerCase();
}

/** The tag and each of its parents: "a/b/c" → ["a", "a/b", "a/b/c"] (`#a/b` also counts for `a`). */
export function tagWithParents(tag: string): string[] {
  const parts = tag.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

/**
 * The tags of the front matter's `tags:` (or `tag:`) key: an inline list `[a, b]`, words separated
 * by commas or blanks, or `- a` lines below the key up to the next key. Quotes and '#' are dropped.
 */
function readFrontMatterTags(lines: string[]): string[] {
  const tags: string[] = [];
  const add = (value: string) => {
    for (const m of value.matchAll(/"([^"]*)"|'([^']*)'|([^\s,"'\[\]]+)/g)) {
      const tag = normalizeTag((m[1] ?? m[2] ?? m[3]!).trim());
      if (tag !== null) tags.push(tag);
    }
  };
  for (let i = 0; i < lines.length; i++) {
    const m = /^tags?[ \t]*:[ \t]*(.*)$/.exec(lines[i]!);
    if (!m) continue;
    if (m[1]!.trim() !== "") {
      add(m[1]!);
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
const HTML_TAG =
  /^(?:<[A-Za-z][A-Za-z0-9-]*(?:\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\s*=\s*(?:[^\s"'=<>`]+|'[^']*'|"[^"]*"))?)*\s*\/?>|<\/[A-Za-z][A-Za-z0-9-]*\s*>)/;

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
const LINK_START = 4; // the opening of a link (not an image): no link may hold it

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
  /** Where the next "-->" is, once looked for (comments are rare; this keeps the search linear). */
  private commentEnd = -1;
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
      this.htmlAndAutolinks(block);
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
      if (!embed) marks[start] = LINK_START;
      while (k + 1 < hi && specials[k + 1]! < end + 2) k++;
    }
  }

  private markdownLinks({ from, to }: Block): void {
    const { text, marks, all: specials, stack, pairs, labels, hi } = this;
    stack.length = 0;
    pairs.length = 0; // open, close
    labels.length = 0;
    for (let k = this.lo; k < hi; k++) {
      const i = specials[k]!;
      if (marks[i] !== TEXT) continue;
      const c = text.charCodeAt(i);
      if (c === OPEN_BRACKET) stack.push(i);
      else if (c === CLOSE_BRACKET && stack.length > 0) {
        const open = stack.pop()!;
        if (text.charCodeAt(i + 1) === 40 /* ( */) pairs.push(open, i);
      }
    }
    if (pairs.length === 0) return;
    // Pairs come innermost first (in the order they close): a label that holds a link is no
    // link itself, while an image in a label is fine (`[![a](a.png)](b.md)`).
    for (let p = 0; p < pairs.length; p += 2) {
      const open = pairs[p]!;
      const close = pairs[p + 1]!;
      if (marks[open] !== TEXT || marks[close + 1] !== TEXT) continue; // inside a link found before
      if (marks.subarray(open + 1, close).includes(LINK_START)) continue;
      const dest = readDestination(text, close + 2, to);
      if (dest === null) continue;
      const embed = open > from && text.charCodeAt(open - 1) === 33 && marks[open - 1] === TEXT;
      const start = embed ? open - 1 : open;
      const label = text.slice(open + 1, close);
      const source = text.slice(start, dest.end);
      const line = this.lineOf(start);
      const raw = unescapeMarkdown(dest.raw);
      if (SCHEME.test(raw) || raw.startsWith("//")) {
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
      if (!embed) marks[start] = LINK_START;
      marks.fill(LINKED, close, dest.end);
      labels.push(open + 1, close);
    }
    for (let l = 0; l < labels.length; l += 2) marks.fill(LINKED, labels[l]!, labels[l + 1]!);
  }

  /**
   * What starts with '<': autolinks `<https://…>` (links for the cursor), and HTML comments and
   * tags, which hold neither links nor tags (`<span title="#no">`). A '<' that opens a link's
   * destination (`[a](<My note.md>)`) is left to the link.
   */
  private htmlAndAutolinks({ from, to }: Block): void {
    const { text, marks, all: specials, hi } = this;
    for (let k = this.lo; k < hi; k++) {
      const p = specials[k]!;
      if (text.charCodeAt(p) !== LESS || marks[p] !== TEXT) continue;
      let back = p - 1;
      while (back > from && isSpace(text.charCodeAt(back))) back--;
      if (back > from && text.charCodeAt(back) === 40 /* ( */ && text.charCodeAt(back - 1) === CLOSE_BRACKET) continue;
      let end = -1;
      AUTOLINK.lastIndex = p;
      const auto = AUTOLINK.exec(text);
      if (auto && p + auto[0].length <= to) {
        end = p + auto[0].length;
        this.links.push({ kind: "url", url: auto[1]!, label: auto[1]!, embed: false, line: this.lineOf(p), source: auto[0], from: p, to: end });
        marks.fill(LINKED, p, end);
      } else if (text.startsWith("<!--", p)) {
        if (this.commentEnd < p) this.commentEnd = text.indexOf("-->", p + 4);
        if (this.commentEnd < 0) this.commentEnd = text.length; // no comment closes after here
        else if (this.commentEnd + 3 <= to) end = this.commentEnd + 3;
      } else {
        const piece = text.slice(p, Math.min(to, p + 4096));
        const tag = HTML_TAG.exec(piece);
        if (tag) end = p + tag[0].length;
      }
      if (end < 0) continue;
      if (marks[p] === TEXT) marks.fill(CODE, p, end);
      while (k + 1 < hi && specials[k + 1]! < end) k++;
    }
  }

  /** Bare web addresses: links for the cursor, and no tags inside. */
  private urls({ from, to }: Block): void {
    const { text, marks, all: specials, hi } = this;
    for (let k = this.lo; k < hi; k++) {
      const p = specials[k]!;
      const c = text.charCodeAt(p);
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
  return { target, fragment, label };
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
  const { blocks } = segment(text, starts, offset);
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
  const block = segment(text, starts, offset).blocks.find((b) => b.from <= offset && offset <= b.to);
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

/** How names compare: Unicode NFC (a name typed composed finds one stored decomposed), any letter case. */
function nameKey(text: string): string {
  return text.normalize("NFC").toLowerCase();
}

function folderCount(path: string): number {
  let n = 0;
  for (let i = path.indexOf("/"); i >= 0; i = path.indexOf("/", i + 1)) n++;
  return n;
}

function sharedLeadingFolders(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}

/** Whether a name's last segment has an extension: "chart.png" yes, "Plan" and ".hidden" no. */
function hasExtension(target: string): boolean {
  const name = target.slice(target.lastIndexOf("/") + 1);
  return name.lastIndexOf(".") > 0;
}

/**
 * Resolves links against the files of a notes folder (notes and attachments, as paths).
 * Build one per file list; each lookup is then a map access plus ranking of same-named files.
 */
export class LinkResolver {
  /** Files by their whole path's name key. */
  private readonly byPath = new Map<string, string[]>();
  /** Files by their file name's name key. */
  private readonly byName = new Map<string, string[]>();

  constructor(paths: Iterable<string>) {
    const add = (map: Map<string, string[]>, key: string, path: string) => {
      const list = map.get(key);
      if (list) list.push(path);
      else map.set(key, [path]);
    };
    for (const path of paths) {
      const key = nameKey(path);
      add(this.byPath, key, path);
      add(this.byName, key.slice(key.lastIndexOf("/") + 1), path);
    }
  }

  /**
   * The path a link written in the note `from` leads to, or null. Names compare in any letter
   * case and Unicode form.
   * - A wiki link names a note by its title or by the end of its path (whole segments), with or
   *   without ".md"; a name with an extension may also name an attachment. A leading '/' asks for
   *   the whole path, "./" and "../" start from the linking note's folder. Among several matches
   *   the nearest wins: the linking note's folder, then the most shared leading folders, then the
   *   fewest folders, then the first by path.
   * - A Markdown link is relative to the linking note's folder (a leading '/' starts from the top
   *   of the notes folder); ".md" may be left out. It never searches other folders.
   * An empty target is the linking note itself.
   */
  resolve(link: LinkRef, from: string): string | null {
    const target = link.kind === "wiki" ? link.target.trim() : link.target;
    if (target === "") return from;
    if (link.kind === "markdown") {
      if (SCHEME.test(target) || target.startsWith("//")) return null;
      const path = target.startsWith("/") ? normalizePath(target) : resolveRelative(folderOf(from), target);
      if (path === null || path === "") return null;
      return this.atPath(path) ?? (isNotePath(path) ? null : this.atPath(path + ".md"));
    }
    if (target.startsWith("./") || target.startsWith("../") || target.startsWith("/")) {
      const path = target.startsWith("/") ? normalizePath(target) : resolveRelative(folderOf(from), target);
      if (path === null || path === "") return null;
      if (isNotePath(path)) return this.atPath(path);
      return this.atPath(path + ".md") ?? (hasExtension(path) ? this.atPath(path) : null);
    }
    if (isNotePath(target)) return this.nearest(target, from);
    return this.nearest(target + ".md", from) ?? (hasExtension(target) ? this.nearest(target, from) : null);
  }

  /** The file at a path, letter case and Unicode form aside (the exact spelling first). */
  private atPath(path: string): string | null {
    const found = this.byPath.get(nameKey(path));
    if (!found) return null;
    if (found.includes(path)) return path;
    return [...found].sort(compareCodePoints)[0]!;
  }

  /**
   * Where a new note for an unresolved link would go: a bare name in the linking note's folder,
   * a name with folders from the top of the notes folder ("./" and "../" from the linking note's
   * folder), a Markdown link relative to the linking note. Null when the link cannot name a new
   * note (an embed, a non-note Markdown target, a path that leaves the folder, a hidden or
   * malformed name).
   */
  static newNotePath(link: LinkRef, from: string): string | null {
    let path: string | null;
    const target = link.target.trim();
    if (link.embed || target === "") return null;
    if (link.kind === "markdown") {
      if (SCHEME.test(target) || target.startsWith("//")) return null;
      path = target.startsWith("/") ? normalizePath(target) : resolveRelative(folderOf(from), target);
      if (path === null || !isNotePath(path)) return null;
    } else {
      if (target.startsWith("./") || target.startsWith("../")) path = resolveRelative(folderOf(from), target);
      else if (target.includes("/")) path = normalizePath(target);
      else path = joinPath(folderOf(from), target);
      if (path === null || path === "") return null;
      if (!isNotePath(path)) path += ".md";
    }
    return isCreatablePath(path) ? path : null;
  }

  private nearest(target: string, from: string): string | null {
    const wanted = nameKey(target);
    const name = wanted.slice(wanted.lastIndexOf("/") + 1);
    const candidates = (this.byName.get(name) ?? []).filter((path) => {
      const key = nameKey(path);
      return key === wanted || key.endsWith("/" + wanted);
    });
    if (candidates.length <= 1) return candidates[0] ?? null;
    const fromFolder = folderOf(from);
    const fromFolders = fromFolder === "" ? [] : fromFolder.split("/");
    const ranked = candidates.map((path) => {
      const folder = folderOf(path);
      return {
        path,
        sameFolder: folder === fromFolder ? 1 : 0,
        shared: sharedLeadingFolders(fromFolders, folder === "" ? [] : folder.split("/")),
        folders: folderCount(path),
      };
    });
    ranked.sort(
      (a, b) =>
        b.sameFolder - a.sameFolder || b.shared - a.shared || a.folders - b.folders || compareCodePoints(a.path, b.path),
    );
    return ranked[0]!.path;
  }
}

/** Whether the server would accept a path for a new file (no empty, dot or hidden segment; within its length limits). */
export function isCreatablePath(path: string): boolean {
  if (path === "" || path.includes("\0") || utf8Length(path) > 1024) return false;
  return path.split("/").every((s) => s !== "" && !s.startsWith(".") && utf8Length(s) <= 255);
}

/** Where a new note for an unresolved link would go (see LinkResolver.newNotePath). */
export function newNotePath(link: LinkRef, from: string): string | null {
  return LinkResolver.newNotePath(link, from);
}

/** One-off form of LinkResolver.resolve, for a single lookup over a file list. */
export function resolveLink(paths: Iterable<string>, link: LinkRef, from: string): string | null {
  return new LinkResolver(paths).resolve(link, from);
}
