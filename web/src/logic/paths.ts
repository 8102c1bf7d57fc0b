// Path helpers for notes-folder paths: relative, '/'-separated, no leading '/', e.g.
// "Projects/Plan.md". The folder of a top-level file is "". Pure functions, no I/O.

/** True when the path names a note: a file whose name ends in ".md" in any letter case (and is more than that). */
export function isNotePath(path: string): boolean {
  return path.length - path.lastIndexOf("/") - 1 > 3 && path.slice(-3).toLowerCase() === ".md";
}

/** The folder holding a path: "a/b/c.md" → "a/b", "c.md" → "". */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** The last segment of a path: "a/b/c.md" → "c.md". */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The title of a note: its file name without ".md" ("a/My plan.md" → "My plan"). Other files keep their name. */
export function titleOf(path: string): string {
  const name = baseName(path);
  return isNotePath(name) ? name.slice(0, -3) : name;
}

/** Joins path pieces with '/', skipping empty pieces: joinPath("", "a", "b.md") → "a/b.md". No normalisation. */
export function joinPath(...pieces: string[]): string {
  return pieces.filter((piece) => piece !== "").join("/");
}

/**
 * Resolves "." and ".." segments and drops empty ones ("a//b" → "a/b"). Returns null when the path
 * climbs above the notes folder ("../x.md" from the top).
 */
export function normalizePath(path: string): string | null {
  const out: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else {
      out.push(segment);
    }
  }
  return out.join("/");
}

/** Resolves a relative target ("../Other.md") against a folder ("a/b") → "a/Other.md"; null when it leaves the notes folder. */
export function resolveRelative(folder: string, target: string): string | null {
  return normalizePath(joinPath(folder, target));
}

/**
 * The relative path that leads from the folder of the note `from` to `to`:
 * relativePath("a/b/x.md", "a/c/y.md") → "../c/y.md". Both are normalised notes-folder paths.
 */
export function relativePath(from: string, to: string): string {
  const fromSegments = folderOf(from).split("/").filter((s) => s !== "");
  const toSegments = to.split("/");
  let shared = 0;
  while (
    shared < fromSegments.length &&
    shared < toSegments.length - 1 &&
    fromSegments[shared] === toSegments[shared]
  ) {
    shared++;
  }
  const up = fromSegments.slice(shared).map(() => "..");
  return [...up, ...toSegments.slice(shared)].join("/");
}

/** Percent-encodes each segment of a path for a URL route, keeping the '/' between them: "My notes/a b.md" → "My%20notes/a%20b.md". */
export function encodePath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}

/** Decodes a route path encoded with encodePath. Returns null for a malformed escape or an encoded '/'. */
export function decodePath(encoded: string): string | null {
  const segments: string[] = [];
  for (const segment of encoded.split("/")) {
    let decoded: string;
    try {
      decoded = decodeURIComponent(segment);
    } catch {
      return null;
    }
    if (decoded.includes("/")) return null;
    segments.push(decoded);
  }
  return segments.join("/");
}

/** The URL under which the server serves a file of the notes folder: "a/x y.png" → "/files/a/x%20y.png". */
export function fileUrl(path: string): string {
  return "/files/" + encodePath(path);
}

/**
 * The target to write in a Markdown link from the note `from` to the file `to`: relative, each
 * segment percent-encoded ("../Other%20note.md"), as the server's attachment answers give it.
 */
export function markdownLinkTarget(from: string, to: string): string {
  return encodePath(relativePath(from, to));
}

/** Number of bytes the string takes in UTF-8 (lone surrogates count as the 3 bytes of U+FFFD). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    } else bytes += 3;
  }
  return bytes;
}

/**
 * Orders strings by Unicode code point, which is the byte order of their UTF-8 form (how the server
 * sorts paths). JavaScript's `<` compares UTF-16 units, which puts U+E000..U+FFFF after emoji.
 */
export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // A surrogate (an astral code point) ranks above every BMP unit.
    const xs = x >= 0xd800 && x <= 0xdfff;
    const ys = y >= 0xd800 && y <= 0xdfff;
    if (xs !== ys) return xs ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return a.length - b.length;
}
