// The blocks of a note: its lines read as Markdown blocks (block quotes, list items, fenced and
// indented code, raw HTML blocks, headings, paragraphs), and its front matter's tags. Inline
// syntax is read in the text blocks only; a paragraph's lines form one block, so that a code
// span or a link label can run over lines.

import { normalizeTag } from "./note_tags";

export interface Block {
  from: number;
  to: number; // end offset, before the line break of the last line
}

export interface Segmented {
  blocks: Block[];
  frontMatterTags: string[];
}

const FRONT_MATTER_OPEN = /^\uFEFF?---[ \t]*$/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)[ \t]*$/;
const HTML_RAW_OPEN = /^<(pre|script|style|textarea)(?:[ \t>]|$)/i;
const ATX_HEADING = /^#{1,6}(?:[ \t]|$)/;

/** The start offsets of each line (a line ends before "\n"; a trailing "\r" belongs to the break). */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

export const isSpace = (c: number) => c === 32 || c === 9;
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
export function segment(text: string, starts: number[], until = Infinity): Segmented {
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
