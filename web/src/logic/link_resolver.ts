// Where a link leads among the files of a notes folder, and where a new note for it would go.

import { SCHEME } from "./note_inline";
import type { LinkKind } from "./note_syntax";
import { compareCodePoints, folderOf, isNotePath, joinPath, normalizePath, resolveRelative, utf8Length } from "./paths";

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
