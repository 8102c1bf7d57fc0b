// The inline syntax of a note's text blocks: code spans, escapes, HTML, wiki links, Markdown
// links and images, web addresses and tags.

import { isSpace, type Block } from "./note_blocks";
import type { NoteLink, TagSpan, UrlLink } from "./note_syntax";
import { TAG_BODY, normalizeTag } from "./note_tags";

const ESCAPABLE = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
export const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;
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

export type AnyLink = NoteLink | UrlLink;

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
export class InlineScanner {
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
