// Places in a note that wait for something (an image being uploaded), kept in step with the edits
// made meanwhile, so the link lands where the image was dropped without a placeholder in the text.
import { StateEffect, StateField } from "@codemirror/state";

export const addUploadMark = StateEffect.define<{ id: number; pos: number }>();
export const removeUploadMark = StateEffect.define<number>();

export const uploadMarks = StateField.define<ReadonlyMap<number, number>>({
  create: () => new Map(),
  update(marks, tr) {
    let next = marks;
    if (tr.docChanged && marks.size) {
      const moved = new Map<number, number>();
      // -1: text typed at the mark after the drop goes after the image.
      for (const [id, pos] of marks) moved.set(id, tr.changes.mapPos(pos, -1));
      next = moved;
    }
    for (const effect of tr.effects) {
      if (effect.is(addUploadMark)) next = new Map(next).set(effect.value.id, effect.value.pos);
      else if (effect.is(removeUploadMark) && next.has(effect.value)) {
        const without = new Map(next);
        without.delete(effect.value);
        next = without;
      }
    }
    return next;
  },
});
