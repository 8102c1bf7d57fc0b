// Fuzzy matching for the quick switcher and the command palette: the letters of the query must
// occur in order, ignoring letter case and accents. Among the ways the letters can be placed, the
// best scoring one is found (dynamic programming over query × text): matches at word starts, runs
// of consecutive letters and early matches score higher, gaps cost. Positions are UTF-16 offsets
// of the matched characters, for highlighting.

const SCORE_MATCH = 16;
const BONUS_START = 10; // first character of the text
const BONUS_SPACE = 10; // after white space
const BONUS_SEGMENT = 10; // after '/'
const BONUS_DELIMITER = 9; // after other punctuation
const BONUS_CAMEL = 7; // an upper-case letter after a lower-case one
const BONUS_DIGIT = 4; // a digit after a non-digit
const BONUS_CONSECUTIVE = 6;
const FIRST_LETTER_WEIGHT = 2; // where the query's first letter lands counts double
const BONUS_CASE = 1; // the query's letter in the same case
const GAP_START = 3;
const GAP_EXTEND = 1;
const LEADING_MAX = 4; // the most that a late first match costs (a tie-breaker)
/** Added to a match in the title of a note over one in its path. */
export const TITLE_BONUS = 24;

const NONE = -1e9;

// Folded form of each UTF-16 unit: lower case, accents removed. Filled on demand; 0 = not yet.
const foldTable = new Uint16Array(65536);

function fold(code: number): number {
  const cached = foldTable[code]!;
  if (cached !== 0) return cached;
  let folded = code;
  if (code < 0xd800 || code > 0xdfff) {
    const base = String.fromCharCode(code).normalize("NFD")[0]!.toLowerCase();
    if (base.length === 1) folded = base.charCodeAt(0);
  }
  foldTable[code] = folded === 0 ? code : folded;
  return folded;
}

const SEPARATORS = " \t/-_.,:;()[]{}#+&'\"!?@=|\\<>*~`";

// Kind of each UTF-16 unit, filled on demand (0 = not yet).
const SEPARATOR = 1;
const LOWER = 2;
const UPPER = 3;
const DIGIT = 4;
const OTHER = 5;
const kindTable = new Uint8Array(65536);

function kindOf(code: number): number {
  let kind = kindTable[code]!;
  if (kind !== 0) return kind;
  const c = String.fromCharCode(code);
  if (SEPARATORS.includes(c)) kind = SEPARATOR;
  else if (code >= 48 && code <= 57) kind = DIGIT;
  else if (c !== c.toUpperCase() && c === c.toLowerCase()) kind = LOWER;
  else if (c !== c.toLowerCase() && c === c.toUpperCase()) kind = UPPER;
  else kind = OTHER;
  kindTable[code] = kind;
  return kind;
}

/** A text made ready for matching: folded units and the bonus of each position. */
export interface PreparedText {
  readonly text: string;
  readonly folded: Uint16Array;
  readonly bonus: Uint8Array;
}

export function prepareText(text: string): PreparedText {
  const n = text.length;
  const folded = new Uint16Array(n);
  const bonus = new Uint8Array(n);
  let prevCode = 0;
  let prevKind = 0;
  for (let j = 0; j < n; j++) {
    const code = text.charCodeAt(j);
    const kind = kindOf(code);
    folded[j] = fold(code);
    if (j === 0) bonus[j] = BONUS_START;
    else if (kind === SEPARATOR) bonus[j] = 0;
    else if (prevCode === 47 /* / */) bonus[j] = BONUS_SEGMENT;
    else if (prevCode === 32 || prevCode === 9) bonus[j] = BONUS_SPACE;
    else if (prevKind === SEPARATOR) bonus[j] = BONUS_DELIMITER;
    else if (kind === UPPER && prevKind === LOWER) bonus[j] = BONUS_CAMEL;
    else if (kind === DIGIT && prevKind !== DIGIT) bonus[j] = BONUS_DIGIT;
    prevCode = code;
    prevKind = kind;
  }
  return { text, folded, bonus };
}

/** A query made ready: spaces dropped (they only separate the words typed), units folded. */
interface PreparedQuery {
  chars: string;
  folded: Uint16Array;
}

function prepareQuery(query: string): PreparedQuery {
  const chars = query.replace(/\s+/g, "");
  const folded = new Uint16Array(chars.length);
  for (let i = 0; i < chars.length; i++) folded[i] = fold(chars.charCodeAt(i));
  return { chars, folded };
}

export interface FuzzyMatch {
  score: number;
  /** Offsets of the matched characters in the text, ascending. */
  positions: number[];
}

// Scratch matrices, grown as needed and reused across calls.
let scoreScratch = new Float64Array(0);
let fromScratch = new Int32Array(0);

function matchPrepared(q: PreparedQuery, t: PreparedText): FuzzyMatch | null {
  const m = q.folded.length;
  const n = t.folded.length;
  if (m === 0) return { score: 0, positions: [] };
  if (m > n) return null;
  const qf = q.folded;
  const tf = t.folded;
  // The leftmost placement gives where the first letter can start; the rightmost placement
  // from the end gives where the last letter can end. Nothing outside can take part.
  let i = 0;
  let first = -1;
  for (let j = 0; j < n && i < m; j++) {
    if (tf[j] === qf[i]) {
      if (i === 0) first = j;
      i++;
    }
  }
  if (i < m) return null;
  let last = n - 1;
  while (tf[last] !== qf[m - 1]) last--;
  const width = last - first + 1;

  const cells = m * width;
  if (scoreScratch.length < cells) {
    scoreScratch = new Float64Array(cells * 2);
    fromScratch = new Int32Array(cells * 2);
  }
  const S = scoreScratch;
  const F = fromScratch;
  const qc = q.chars;
  const tt = t.text;

  for (let r = 0; r < m; r++) {
    const row = r * width;
    const prevRow = row - width;
    let gapBest = NONE; // best score of the previous row ending at least two columns back, gap costs applied
    let gapFrom = -1;
    for (let c = 0; c < width; c++) {
      const j = first + c;
      if (r > 0 && c >= 2) {
        const candidate = S[prevRow + c - 2]! - GAP_START;
        gapBest -= GAP_EXTEND;
        if (candidate >= gapBest) {
          gapBest = candidate;
          gapFrom = c - 2;
        }
      }
      if (tf[j] !== qf[r]) {
        S[row + c] = NONE;
        continue;
      }
      let score = SCORE_MATCH + t.bonus[j]! + (qc.charCodeAt(r) === tt.charCodeAt(j) ? BONUS_CASE : 0);
      if (r === 0) {
        score += t.bonus[j]! * (FIRST_LETTER_WEIGHT - 1);
        S[row + c] = score - Math.min(j, LEADING_MAX);
        F[row + c] = -1;
        continue;
      }
      const consecutive = c >= 1 ? S[prevRow + c - 1]! + BONUS_CONSECUTIVE : NONE;
      if (consecutive >= gapBest && consecutive > NONE / 2) {
        score += consecutive;
        F[row + c] = c - 1;
      } else if (gapBest > NONE / 2) {
        score += gapBest;
        F[row + c] = gapFrom;
      } else {
        S[row + c] = NONE;
        continue;
      }
      S[row + c] = score;
    }
  }

  const lastRow = (m - 1) * width;
  let bestC = -1;
  let best = NONE;
  for (let c = 0; c < width; c++) {
    if (S[lastRow + c]! > best) {
      best = S[lastRow + c]!;
      bestC = c;
    }
  }
  if (bestC < 0 || best <= NONE / 2) return null;
  const positions = new Array<number>(m);
  for (let r = m - 1, c = bestC; r >= 0; r--) {
    positions[r] = first + c;
    c = F[r * width + c]!;
  }
  return { score: best, positions };
}

/** Matches a query against one text; null when the letters do not occur in order. */
export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  return matchPrepared(prepareQuery(query), prepareText(text));
}

/** What the index needs of an item: a title, and for notes their path. */
export interface FuzzyFields {
  title: string;
  path?: string;
}

export interface Ranked<T> {
  item: T;
  score: number;
  /** Which field the positions index: the title, or the path when only the path matched well. */
  field: "title" | "path";
  positions: number[];
}

interface Entry<T> {
  item: T;
  index: number;
  title: PreparedText;
  path: PreparedText | null;
}

/**
 * A list of items prepared for repeated fuzzy search (build it once per list, search per keystroke).
 * A title match earns TITLE_BONUS over a path match; a query with '/' matches paths only. Ties go
 * to the shorter text, then to the earlier item.
 */
export class FuzzyIndex<T> {
  private readonly entries: Entry<T>[];

  constructor(items: readonly T[], fields: (item: T) => FuzzyFields) {
    this.entries = items.map((item, index) => {
      const f = fields(item);
      return {
        item,
        index,
        title: prepareText(f.title),
        path: f.path === undefined ? null : prepareText(f.path),
      };
    });
  }

  get size(): number {
    return this.entries.length;
  }

  /** The best `limit` items for a query, best first; an empty query gives the first items in order. */
  search(query: string, limit = 50): Ranked<T>[] {
    const q = prepareQuery(query);
    if (q.chars.length === 0) {
      return this.entries.slice(0, limit).map((e) => ({ item: e.item, score: 0, field: "title", positions: [] }));
    }
    const pathOnly = q.chars.includes("/");
    const top: { ranked: Ranked<T>; length: number; index: number }[] = [];
    const better = (a: (typeof top)[number], b: (typeof top)[number]) =>
      a.ranked.score !== b.ranked.score
        ? a.ranked.score > b.ranked.score
        : a.length !== b.length
          ? a.length < b.length
          : a.index < b.index;

    for (const e of this.entries) {
      // A note's path ends with its title, so when the title matches, the path match is at most
      // a little better and the title's bonus decides: the path is only tried without one.
      const inTitle = pathOnly ? null : matchPrepared(q, e.title);
      const inPath = e.path === null || inTitle !== null ? null : matchPrepared(q, e.path);
      let ranked: Ranked<T>;
      if (inTitle !== null) {
        ranked = { item: e.item, score: inTitle.score + TITLE_BONUS, field: "title", positions: inTitle.positions };
      } else if (inPath !== null) {
        ranked = { item: e.item, score: inPath.score, field: "path", positions: inPath.positions };
      } else continue;
      const candidate = { ranked, length: (e.path ?? e.title).text.length, index: e.index };
      if (top.length === limit && !better(candidate, top[top.length - 1]!)) continue;
      let at = top.length;
      while (at > 0 && better(candidate, top[at - 1]!)) at--;
      top.splice(at, 0, candidate);
      if (top.length > limit) top.pop();
    }
    return top.map((t) => t.ranked);
  }
}
