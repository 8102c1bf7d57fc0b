// The changes that turn one text into another, line by line, so that replacing an editor's text
// (a note changed elsewhere, a merge) moves the cursor, the selection and the undo history only
// where lines actually changed.
import { diffIndices } from "node-diff3";

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/** Positions are offsets into `before`; the changes do not overlap and are in order. */
export function lineChanges(before: string, after: string): TextChange[] {
  if (before === after) return [];
  const a = before.split("\n");
  const b = after.split("\n");
  // Start of each line of `before`, plus the end.
  const starts: number[] = [0];
  for (const line of a) starts.push(starts[starts.length - 1]! + line.length + 1);

  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const changes: TextChange[] = [];
  for (const hunk of diffIndices(a.slice(head, a.length - tail), b.slice(head, b.length - tail))) {
    const [aStart, aLength] = hunk.buffer1;
    const inserted = hunk.buffer2Content;
    const first = head + aStart;
    const last = first + aLength; // one past the last replaced line
    if (aLength > 0) {
      // Replace whole lines, keeping the break after them (or before them at the very end).
      const atEnd = last === a.length;
      const from = atEnd && first > 0 ? starts[first]! - 1 : starts[first]!;
      const to = atEnd ? before.length : starts[last]!;
      const text = inserted.join("\n");
      const insert = atEnd ? (first > 0 && inserted.length ? "\n" + text : text) : inserted.length ? text + "\n" : "";
      changes.push({ from, to, insert });
    } else if (first === a.length) {
      changes.push({ from: before.length, to: before.length, insert: "\n" + inserted.join("\n") });
    } else {
      changes.push({ from: starts[first]!, to: starts[first]!, insert: inserted.join("\n") + "\n" });
    }
  }
  return changes;
}

/** `before` with `changes` applied: what the editor will hold. */
export function applyChanges(before: string, changes: TextChange[]): string {
  let out = "";
  let at = 0;
  for (const change of changes) {
    out += before.slice(at, change.from) + change.insert;
    at = change.to;
  }
  return out + before.slice(at);
}
