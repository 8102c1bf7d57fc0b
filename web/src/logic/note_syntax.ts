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
  line: number; // 1-based line of `from`
}

interface Segmented {
  blocks: Block[];
  frontMatterTags: string[];
}

const FENCE_OPEN = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:(?:[-+*]|\d{1,9}[.)])[ \t]+)?[ \t]*(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^[ \t]*(?:>[ \t]?)*[ \t]*(`{3,}|~{3,})[ \t]*$/;
const BLANK = /^[ \t>]*$/;
const BLOCK_START = /^[ \t]*(?:#{1,6}(?:[ \t]|$)|[-+*][ \t]|\d{1,9}[.)][ \t]|>|\|)/;
const HEADING = /^[ \t]{0,3}#{1,6}(?:[ \t]|$)/;
const FRONT_MATTER_OPEN = /^\uFEFF?---[ \t]*$/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)[ \t]*$/;

/** The start offsets of each line (a line ends before "\n"; a trailing "\r" belongs to the break). */
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

function segment(text: string, starts: number[]): Segmented {
  const blocks: Block[] = [];
  const lineCount = starts.length;
  const lineAt = (n: number): [number, number] => {
    const from = starts[n]!;
    let to = n + 1 < lineCount ? starts[n + 1]! - 1 : text.length;
    if (to > from && text.charCodeAt(to - 1) === 13) to--;
    return [from, to];
  };

  let n = 0;
  let frontMatterTags: string[] = [];
  if (lineCount > 1) {
    const [f0, t0] = lineAt(0);
    if (FRONT_MATTER_OPEN.test(text.slice(f0, t0))) {
      for (let k = 1; k < lineCount; k++) {
        const [f, t] = lineAt(k);
        if (FRONT_MATTER_CLOSE.test(text.slice(f, t))) {
          const lines: string[] = [];
          for (let j = 1; j < k; j++) {
            const [a, b] = lineAt(j);
            lines.push(text.slice(a, b));
          }
          frontMatterTags = readFrontMatterTags(lines);
          n = k + 1;
          break;
        }
      }
    }
  }

  let open: Block | null = null;
  const close = () => {
    if (open) blocks.push(open);
    open = null;
  };
  let fence: { char: string; length: number } | null = null;
  for (; n < lineCount; n++) {
    const [from, to] = lineAt(n);
    const line = text.slice(from, to);
    if (fence) {
      const m = FENCE_CLOSE.exec(line);
      if (m && m[1]![0] === fence.char && m[1]!.length >= fence.length) fence = null;
      continue;
    }
    const first = line.search(/[^ \t>]/);
    if (first >= 0) {
      const c = line[first];
      if (c === "`" || c === "~" || c === "-" || c === "+" || c === "*" || (c! >= "0" && c! <= "9")) {
        const m = FENCE_OPEN.exec(line);
        // A backtick fence's info string may not hold a backtick (then it is inline code).
        if (m && !(m[1]![0] === "`" && m[2]!.includes("`"))) {
          close();
          fence = { char: m[1]![0]!, length: m[1]!.length };
          continue;
        }
      }
    }
    if (BLANK.test(line)) {
      close();
      continue;
    }
    if (open === null || BLOCK_START.test(line)) {
      close();
      open = { from, to, line: n + 1 };
    } else {
      (open as Block).to = to;
    }
    if (HEADING.test(line)) close();
  }
  close();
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
const BARE_URL = /\b(?:https?:\/\/|www\.)[^\s<>]*[^\s<>.,;:!?'")\]}*_~]/giy;
const AUTOLINK = /<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>]*)>/y;
// What may stand before a tag's '#': start of line, space, or an opening mark.
const BEFORE_TAG = " \t\n\r([{,;*~\"'";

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
  return text.replace(/\\(.)/g, (all, c: string) => (ESCAPABLE.includes(c) ? c : all));
}

type AnyLink = NoteLink | UrlLink;

interface InlineResult {
  links: AnyLink[];
  tags: TagSpan[];
}

// Marks over the note's characters: 0 text, 1 code, 2 escaped (literal), 3 inside a link.
const TEXT = 0;
const CODE = 1;
const LITERAL = 2;
const LINKED = 3;

/**
 * Reads one block. It works on the block's own text `s` (so that no search runs past the block)
 * and reports offsets in the note.
 */
class InlineScanner {
  readonly links: AnyLink[] = [];
  readonly tags: TagSpan[] = [];
  private readonly s: string;
  private readonly base: number;
  private readonly marks: Uint8Array;

  constructor(
    text: string,
    block: Block,
    private readonly starts: number[],
  ) {
    this.s = text.slice(block.from, block.to);
    this.base = block.from;
    this.marks = new Uint8Array(this.s.length);
  }

  /** The mark at a block offset; past either end counts as text (a line break). */
  private mark(i: number): number {
    return i >= 0 && i < this.marks.length ? this.marks[i]! : TEXT;
  }

  private setMarks(from: number, to: number, value: number): void {
    this.marks.fill(value, from, to);
  }

  /** 1-based line of a block offset. */
  private lineOf(i: number): number {
    const offset = this.base + i;
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid]! <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  }

  run(): InlineResult {
    this.codeAndEscapes();
    this.wikiLinks();
    this.markdownLinks();
    this.urls();
    this.tagsIn();
    this.links.sort((a, b) => a.from - b.from);
    return { links: this.links, tags: this.tags };
  }

  /** Code spans (a run of n backticks up to the next run of exactly n) and backslash escapes. */
  private codeAndEscapes(): void {
    const { s } = this;
    const runs: [number, number][] = [];
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c === 92 /* \ */ && i + 1 < s.length && ESCAPABLE.includes(s[i + 1]!)) {
        this.setMarks(i, i + 2, LITERAL);
        i++;
      } else if (c === 96 /* ` */) {
        let j = i;
        while (j < s.length && s.charCodeAt(j) === 96) j++;
        runs.push([i, j - i]);
        i = j - 1;
      }
    }
    // Each opener closes at the next run of the same length; runs inside a span are skipped.
    const byLength = new Map<number, number[]>();
    runs.forEach(([, length], index) => {
      const list = byLength.get(length);
      if (list) list.push(index);
      else byLength.set(length, [index]);
    });
    const cursor = new Map<number, number>();
    let r = 0;
    while (r < runs.length) {
      const [start, length] = runs[r]!;
      const list = byLength.get(length)!;
      let k = cursor.get(length) ?? 0;
      while (k < list.length && list[k]! <= r) k++;
      cursor.set(length, k);
      if (k >= list.length) {
        r++;
        continue;
      }
      const closer = list[k]!;
      this.setMarks(start, runs[closer]![0] + length, CODE);
      r = closer + 1;
    }
  }

  private wikiLinks(): void {
    const { s } = this;
    for (let i = s.indexOf("[["); i >= 0; i = s.indexOf("[[", i + 1)) {
      if (this.mark(i) !== TEXT || this.mark(i + 1) !== TEXT) continue;
      let end = -1;
      for (let j = i + 2; j < s.length; j++) {
        const c = s.charCodeAt(j);
        if (c === 10 || c === 91 /* [ */ || this.mark(j) === CODE) break;
        if (c === 93 /* ] */) {
          if (s.charCodeAt(j + 1) === 93) end = j;
          break;
        }
      }
      if (end < 0) continue;
      const link = parseWikiInner(s.slice(i + 2, end));
      if (link === null) continue;
      const embed = i > 0 && s.charCodeAt(i - 1) === 33 /* ! */ && this.mark(i - 1) === TEXT;
      const start = embed ? i - 1 : i;
      this.links.push({
        kind: "wiki",
        ...link,
        embed,
        line: this.lineOf(start),
        source: s.slice(start, end + 2),
        from: this.base + start,
        to: this.base + end + 2,
      });
      this.setMarks(start, end + 2, LINKED);
      i = end + 1;
    }
  }

  private markdownLinks(): void {
    const { s } = this;
    if (!s.includes("](")) return;
    const stack: number[] = [];
    const pairs: [number, number][] = [];
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if ((c !== 91 && c !== 93) || this.mark(i) !== TEXT) continue;
      if (c === 91) stack.push(i);
      else if (stack.length > 0) pairs.push([stack.pop()!, i]);
    }
    pairs.sort((a, b) => a[0] - b[0]);
    const labels: [number, number][] = [];
    for (const [open, close] of pairs) {
      if (s.charCodeAt(close + 1) !== 40 /* ( */ || this.mark(close + 1) !== TEXT) continue;
      if (this.mark(open) !== TEXT) continue; // inside the destination of a link found before
      const dest = readDestination(s, close + 2, s.length);
      if (dest === null) continue;
      const embed = open > 0 && s.charCodeAt(open - 1) === 33 && this.mark(open - 1) === TEXT;
      const start = embed ? open - 1 : open;
      const label = s.slice(open + 1, close);
      const source = s.slice(start, dest.end);
      const line = this.lineOf(start);
      const raw = unescapeMarkdown(dest.raw);
      const from = this.base + start;
      const to = this.base + dest.end;
      if (SCHEME.test(raw) || raw.startsWith("/")) {
        this.links.push({ kind: "url", url: raw, label, embed, line, source, from, to });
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
          from,
          to,
        });
      }
      // The label stays open until every pair is read, for an image inside a link (`[![a](a.png)](b.md)`).
      this.setMarks(start, open + 1, LINKED);
      this.setMarks(close, dest.end, LINKED);
      labels.push([open + 1, close]);
    }
    for (const [a, b] of labels) this.setMarks(a, b, LINKED);
  }

  /** Autolinks `<https://…>` and bare web addresses: links for the cursor, and no tags inside. */
  private urls(): void {
    const { s } = this;
    for (let i = s.indexOf("<"); i >= 0; i = s.indexOf("<", i + 1)) {
      if (this.mark(i) !== TEXT) continue;
      AUTOLINK.lastIndex = i;
      const m = AUTOLINK.exec(s);
      if (!m) continue;
      const end = i + m[0].length;
      this.links.push({
        kind: "url",
        url: m[1]!,
        label: m[1]!,
        embed: false,
        line: this.lineOf(i),
        source: m[0],
        from: this.base + i,
        to: this.base + end,
      });
      this.setMarks(i, end, LINKED);
      i = end - 1;
    }
    if (!s.includes("://") && !/www\./i.test(s)) return;
    const found = /(?:https?:\/\/|www\.)/gi;
    for (let m = found.exec(s); m !== null; m = found.exec(s)) {
      const i = m.index;
      if (this.mark(i) !== TEXT) continue;
      if (i > 0 && /[\p{L}\p{N}_]/u.test(s[i - 1]!)) continue;
      BARE_URL.lastIndex = i;
      const u = BARE_URL.exec(s);
      if (!u) continue;
      let end = i + u[0].length;
      // A closing parenthesis ends the address unless it closes one the address opened (Wikipedia style).
      let open = 0;
      for (let k = i; k < end; k++) open += s[k] === "(" ? 1 : s[k] === ")" ? -1 : 0;
      for (; open > 0 && s[end] === ")"; open--) end++;
      while (end > i && this.mark(end - 1) !== TEXT) end--;
      const url = s.slice(i, end);
      this.links.push({
        kind: "url",
        url: /^www\./i.test(url) ? "https://" + url : url,
        label: url,
        embed: false,
        line: this.lineOf(i),
        source: url,
        from: this.base + i,
        to: this.base + end,
      });
      this.setMarks(i, end, LINKED);
      found.lastIndex = Math.max(end, i + 1);
    }
  }

  private tagsIn(): void {
    const { s } = this;
    for (let i = s.indexOf("#"); i >= 0; i = s.indexOf("#", i + 1)) {
      if (this.mark(i) !== TEXT) continue;
      if (i > 0 && !BEFORE_TAG.includes(s[i - 1]!)) continue;
      TAG_BODY.lastIndex = i + 1;
      const m = TAG_BODY.exec(s);
      if (!m) continue;
      let end = i + 1 + m[0].length;
      while (end > i + 1 && this.mark(end - 1) !== TEXT) end--;
      const tag = normalizeTag(s.slice(i + 1, end));
      if (tag === null) continue;
      let spanEnd = end;
      while (s.charCodeAt(spanEnd - 1) === 47 /* / */) spanEnd--;
      this.tags.push({ tag, line: this.lineOf(i), from: this.base + i, to: this.base + spanEnd });
      i = end - 1;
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
  const links: NoteLink[] = [];
  const tagSpans: TagSpan[] = [];
  for (const block of blocks) {
    const found = new InlineScanner(text, block, starts).run();
    for (const link of found.links) if (link.kind !== "url" && link.target !== "") links.push(link);
    tagSpans.push(...found.tags);
  }
  const seen = new Set<string>();
  const tags: string[] = [];
  for (const tag of [...frontMatterTags, ...tagSpans.map((t) => t.tag)]) {
    if (!seen.has(tag)) {
      seen.add(tag);
      tags.push(tag);
    }
  }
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
      const { links } = new InlineScanner(text, block, starts).run();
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
  const { tags } = new InlineScanner(text, block, starts).run();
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
