// Both this window and someone else changed the same lines: each such place is shown side by
// side and the person keeps this window's version, the other one, or both. Nothing is dropped
// until they apply their choice.
import { resolveMerge, type MergeChoice, type MergeRegion } from "../logic/merge3";
import { button, openDialog, type DialogHandle } from "./dialog";
import { h, uid } from "./dom";

type Choice = "mine" | "theirs" | "both" | "edit";

/** Lines of context shown around each conflict. */
const context = 3;

function excerpt(text: string, where: "before" | "after"): string {
  const lines = text.split("\n");
  if (lines.length <= context + 1) return text;
  return where === "before" ? "…\n" + lines.slice(-context - 1).join("\n") : lines.slice(0, context).join("\n") + "\n…";
}

export function chooseConflicts(title: string, pieces: MergeRegion[], apply: (text: string) => void): DialogHandle {
  const choices: Choice[] = [];
  const texts: HTMLTextAreaElement[] = [];
  const body: HTMLElement[] = [
    h("p", {}, `“${title}” was changed elsewhere while you edited it here, and some lines differ on both sides. Choose what to keep at each place; the rest is merged already.`),
  ];
  let conflictIndex = 0;
  pieces.forEach((piece, i) => {
    if (piece.kind === "stable") {
      if (i > 0 && pieces[i - 1]?.kind === "conflict" && piece.text) body.push(h("pre", { class: "conflict-context" }, excerpt(piece.text, "after")));
      else if (pieces[i + 1]?.kind === "conflict" && piece.text) body.push(h("pre", { class: "conflict-context" }, excerpt(piece.text, "before")));
      return;
    }
    const index = conflictIndex++;
    choices[index] = "mine";
    const name = uid("conflict");
    // Written by hand: starts from both versions, this window's first.
    const edited = h("textarea", { class: "conflict-edit", rows: 4, hidden: true, "aria-label": `Difference ${index + 1} as you write it` });
    edited.value = piece.mine + (piece.mine && piece.theirs && !piece.mine.endsWith("\n") ? "\n" : "") + piece.theirs;
    texts[index] = edited;
    const option = (value: Choice, label: string) =>
      h("label", { class: "conflict-choice" },
        h("input", {
          type: "radio",
          name,
          value,
          checked: value === "mine",
          onchange: () => {
            choices[index] = value;
            edited.hidden = value !== "edit";
          },
        }),
        label);
    body.push(
      h("fieldset", { class: "conflict" },
        h("legend", {}, `Difference ${index + 1}`),
        h("div", { class: "conflict-sides" },
          h("figure", {}, h("figcaption", {}, "In this window"), h("pre", { tabindex: "0" }, piece.mine || "(nothing)")),
          h("figure", {}, h("figcaption", {}, "Changed elsewhere"), h("pre", { tabindex: "0" }, piece.theirs || "(nothing)"))),
        h("div", { class: "conflict-choices" },
          option("mine", "Keep this window's"),
          option("theirs", "Keep the other"),
          option("both", "Keep both"),
          option("edit", "Write it myself")),
        edited),
    );
  });
  const handle = openDialog({
    title: "Choose what to keep",
    body,
    className: "wide conflict-dialog",
    actions: [
      button("Decide later", () => handle.close()),
      button("Apply", () => {
        const text = resolveMerge(
          pieces,
          choices.map((choice, i): MergeChoice => (choice === "edit" ? { text: texts[i]?.value ?? "" } : choice)),
        );
        handle.close();
        apply(text);
      }, "primary"),
    ],
  });
  return handle;
}
