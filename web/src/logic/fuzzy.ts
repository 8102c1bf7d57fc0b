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

/**
 * A text made ready for matching: its folded units and the bonus of each position, at
 * `start` in arrays that an index shares among all its texts (scanning one block of memory is
 * several times faster than visiting thousands of small arrays).
 */
export interface PreparedText {
  readonly text: string;
  readonly folded: Uint16Array;
  readonly bonus: Uint8Array;
  readonly start: number;
}

function fillPrepared(text: string, folded: Uint16Array, bonus: Uint8Array, start: number): void {
  let prevCode = 0;
  let prevKind = 0;
  for (let j = 0; j < text.length; j++) {
    const code = text.charCodeAt(j);
    const kind = kindOf(code);
    const at = start + j;
    folded[at] = fold(code);
    if (j === 0) bonus[at] = BONUS_START;
    else if (kind === SEPARATOR) bonus[at] = 0;
    else if (prevCode === 47 /* / */) bonus[at] = BONUS_SEGMENT;
    else if (prevCode === 32 || prevCode === 9) bonus[at] = BONUS_SPACE;
    else if (prevKind === SEPARATOR) bonus[at] = BONUS_DELIMITER;
    else if (kind === UPPER && prevKind === LOWER) bonus[at] = BONUS_CAMEL;
    else if (kind === DIGIT && prevKind !== DIGIT) bonus[at] = BONUS_DIGIT;
    prevCode = code;
    prevKind = kind;
  }
}

/** Prepares texts in shared arrays. */
function prepareAll(texts: readonly string[]): PreparedText[] {
  let total = 0;
  for (const text of texts) total += text.length;
  const folded = new Uint16Array(total);
  const bonus = new Uint8Array(total);
  let start = 0;
  return texts.map((text) => {
    fillPrepared(text, folded, bonus, start);
    const prepared = { text, folded, bonus, start };
    start += text.length;
    return prepared;
  });
}

export function prepareText(text: string): PreparedText {
  return prepareAll([text])[0]!;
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

// Scratch matrices, grown as needed and reused across calls. Scores are whole numbers.
let scoreScratch = new Int32Array(0);
let fromScratch = new Int32Array(0);

/**
 * The best score of the query in the text (NONE when the letters are not all there, in order).
 * With `positions`, also fills it with the offsets of that best placement; without, skips the
 * bookkeeping (ranking scores every candidate but needs positions for the shown few only).
 */
function scorePrepared(q: PreparedQuery, t: PreparedText, positions?: number[]): number {
  const m = q.folded.length;
  const n = t.text.length;
  const base = t.start;
  if (m === 0) return 0;
  if (m > n) return NONE;
  const qf = q.folded;
  const tf = t.folded;
  const bonus = t.bonus;
  // The leftmost placement gives where the first letter can start; the last occurrence of the
  // last letter gives where the placement can end. Nothing outside can take part.
  let i = 0;
  let first = -1;
  for (let j = 0; j < n && i < m; j++) {
    if (tf[base + j] === qf[i]) {
      if (i === 0) first = j;
      i++;
    }
  }
  if (i < m) return NONE;
  let last = n - 1;
  while (tf[base + last] !== qf[m - 1]) last--;
  const width = last - first + 1;

  const cells = m * width;
  if (scoreScratch.length < cells) {
    scoreScratch = new Int32Array(cells * 2);
    fromScratch = new Int32Array(cells * 2);
  }
  const S = scoreScratch;
  const F = fromScratch;
  const track = positions !== undefined;
  const qc = q.chars;
  const tt = t.text;
  const q0 = qf[0]!;
  const q0Code = qc.charCodeAt(0);

  // Row 0: the first letter, its place's bonus counted double, a small cost for a late start.
  for (let c = 0; c < width; c++) {
    const j = first + c;
    if (tf[base + j] !== q0) {
      S[c] = NONE;
      continue;
    }
    S[c] =
      SCORE_MATCH +
      bonus[base + j]! * FIRST_LETTER_WEIGHT +
      (q0Code === tt.charCodeAt(j) ? BONUS_CASE : 0) -
      Math.min(j, LEADING_MAX);
  }
  for (let r = 1; r < m; r++) {
    const row = r * width;
    const prevRow = row - width;
    const qr = qf[r]!;
    const qrCode = qc.charCodeAt(r);
    let gapBest = NONE; // best of the previous row at least two columns back, gap costs applied
    let gapFrom = -1;
    S[row] = NONE;
    for (let c = 1; c < width; c++) {
      if (c >= 2) {
        const candidate = S[prevRow + c - 2]! - GAP_START;
        gapBest -= GAP_EXTEND;
        if (candidate >= gapBest) {
          gapBest = candidate;
          gapFrom = c - 2;
        }
      }
      const j = first + c;
      if (tf[base + j] !== qr) {
        S[row + c] = NONE;
        continue;
      }
      const consecutive = S[prevRow + c - 1]! + BONUS_CONSECUTIVE;
      const from = consecutive >= gapBest ? consecutive : gapBest;
      if (from <= NONE / 2) {
        S[row + c] = NONE;
        continue;
      }
      S[row + c] = from + SCORE_MATCH + bonus[base + j]! + (qrCode === tt.charCodeAt(j) ? BONUS_CASE : 0);
      if (track) F[row + c] = consecutive >= gapBest ? c - 1 : gapFrom;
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
  if (bestC < 0 || best <= NONE / 2) return NONE;
  if (positions) {
    positions.length = m;
    for (let r = m - 1, c = bestC; r >= 0; r--) {
      positions[r] = first + c;
      c = F[r * width + c]!;
    }
  }
  return best;
}

function matchPrepared(q: PreparedQuery, t: PreparedText): FuzzyMatch | null {
  const positions: number[] = [];
  const score = scorePrepared(q, t, positions);
  return score <= NONE / 2 ? null : { score, positions };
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
    const all = items.map(fields);
    const texts: string[] = [];
    for (const f of all) texts.push(f.title, f.path ?? "");
    const prepared = prepareAll(texts);
    this.entries = items.map((item, index) => ({
      item,
      index,
      title: prepared[index * 2]!,
      path: all[index]!.path === undefined ? null : prepared[index * 2 + 1]!,
    }));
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
    // The best `limit` so far, best first: entry index, score, and whether the path matched.
    const topEntry: number[] = [];
    const topScore: number[] = [];
    const topPath: boolean[] = [];
    const entries = this.entries;
    const better = (score: number, index: number, than: number) => {
      const other = topScore[than]!;
      if (score !== other) return score > other;
      const a = entries[index]!;
      const b = entries[topEntry[than]!]!;
      const la = (a.path ?? a.title).text.length;
      const lb = (b.path ?? b.title).text.length;
      return la !== lb ? la < lb : index < topEntry[than]!;
    };

    for (let index = 0; index < entries.length; index++) {
      const e = entries[index]!;
      // A note's path ends with its title, so when the title matches, the path match is at most
      // a little better and the title's bonus decides: the path is only tried without one.
      let score = pathOnly ? NONE : scorePrepared(q, e.title);
      let inPath = false;
      if (score > NONE / 2) score += TITLE_BONUS;
      else if (e.path !== null) {
        score = scorePrepared(q, e.path);
        inPath = true;
      }
      if (score <= NONE / 2) continue;
      if (topEntry.length === limit && !better(score, index, limit - 1)) continue;
      let at = topEntry.length;
      while (at > 0 && better(score, index, at - 1)) at--;
      topEntry.splice(at, 0, index);
      topScore.splice(at, 0, score);
      topPath.splice(at, 0, inPath);
      if (topEntry.length > limit) {
        topEntry.pop();
        topScore.pop();
        topPath.pop();
      }
    }
    return topEntry.map((index, k) => {
      const e = entries[index]!;
      const field = topPath[k] ? "path" : "title";
      const positions: number[] = [];
      scorePrepared(q, field === "path" ? e.path! : e.title, positions);
      return { item: e.item, score: topScore[k]!, field, positions };
    });
  }
}
