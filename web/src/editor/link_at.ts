// The link at a position of the editor, read with the notes' own link rules (so a link inside
// code is not one).
import type { EditorState } from "@codemirror/state";
import { linkAt as linkInText, type NoteLink, type UrlLink } from "../logic/note_syntax";

export type EditorLink = NoteLink | UrlLink;

/** The link around `pos`; `inside` excludes a position at the link's very edges. */
export function linkAt(state: EditorState, pos: number, inside = false): EditorLink | null {
  const link = linkInText(state.doc.toString(), pos);
  if (!link) return null;
  if (inside && (pos <= link.from || pos >= link.to)) return null;
  return link;
}
