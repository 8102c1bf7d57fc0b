import assert from "node:assert/strict";
import { test } from "node:test";
import { EditorState } from "@codemirror/state";
import { addUploadMark, removeUploadMark, uploadMarks } from "./upload_marks";

test("an upload's place follows the edits made while it runs", () => {
  let state = EditorState.create({ doc: "before after", extensions: [uploadMarks] });
  state = state.update({ effects: addUploadMark.of({ id: 1, pos: 7 }) }).state;
  // Text typed before the place moves it; text typed at it stays after the image.
  state = state.update({ changes: { from: 0, insert: ">> " } }).state;
  state = state.update({ changes: { from: 10, insert: "typed " } }).state;
  const at = state.field(uploadMarks).get(1)!;
  assert.equal(at, 10);
  state = state.update({ changes: { from: at, insert: "![](x.png)" }, effects: removeUploadMark.of(1) }).state;
  assert.equal(state.doc.toString(), ">> before ![](x.png)typed after");
  assert.equal(state.field(uploadMarks).size, 0);
});

test("an upload whose place was deleted lands where the deletion was", () => {
  let state = EditorState.create({ doc: "one two three", extensions: [uploadMarks] });
  state = state.update({ effects: addUploadMark.of({ id: 7, pos: 6 }) }).state;
  state = state.update({ changes: { from: 4, to: 8 } }).state;
  assert.equal(state.field(uploadMarks).get(7), 4);
});
