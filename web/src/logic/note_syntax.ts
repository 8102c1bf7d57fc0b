// Links and tags of a note, read the way the server reads them, and where a link leads. This is
// the module to import; the reading is done in note_blocks (blocks), note_inline (inline syntax)
// and note_tags, the resolving in link_resolver.
//
// Links: wiki links `[[Note]]`, `[[Note|label]]`, `[[folder/Note#Heading]]`, embeds `![[x.png]]`,
// and Markdown links and images with relative targets `[label](../Other%20note.md)`,
// `[label](<Other note.md>)`, `![](chart.png)`. Tags: `#tag`, `#nested/tag`, and the front
// matter's `tags:`. Nothing in code spans, fenced code or the front matter's other keys counts.
//
// Offsets are JavaScript string offsets (UTF-16 units); lines are 1-based.

import { lineStarts, segment } from "./note_blocks";
import { InlineScanner } from "./note_inline";

export { decodePercent, parseWikiInner } from "./note_inline";
export { normalizeTag, tagWithParents } from "./note_tags";
export { LinkResolver, isCreatablePath, newNotePath, resolveLink, type LinkRef } from "./link_resolver";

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
 * returned with an empty target. Blocks are read up to the offset; inline syntax only in its block.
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
