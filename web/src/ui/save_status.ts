// "Saved" · "Saving…" · "Not saved: <reason>" with Retry, for the open note.
import type { SaveState } from "../notes/session";
import { h } from "./dom";

export class SaveStatus {
  readonly element: HTMLElement;
  private readonly text: HTMLElement;
  private readonly retry: HTMLButtonElement;

  constructor(onRetry: () => void) {
    this.text = h("span", { class: "save-text" });
    this.retry = h("button", { type: "button", class: "button plain small", hidden: true, onclick: onRetry }, "Retry");
    // Read out only when saving fails or works again: "Saving…" and "Saved" after every pause in
    // typing would drown everything else.
    this.live = h("span", { class: "visually-hidden", role: "status", "aria-live": "polite" });
    this.element = h("div", { class: "save-status" }, this.text, this.retry, this.live);
  }

  private readonly live: HTMLElement;
  private failing = false;

  show(state: SaveState | null, others: number, draftsHealthy: boolean): void {
    let label = "";
    let kind = "ok";
    switch (state?.kind) {
      case undefined:
        label = "";
        break;
      case "saved":
        label = "Saved";
        break;
      case "pending":
        label = "Edited";
        kind = "busy";
        break;
      case "saving":
        label = "Saving…";
        kind = "busy";
        break;
      case "failed":
        label = `Not saved: ${state.reason}`;
        kind = "error";
        break;
      case "conflict":
        label = "Not saved: changed elsewhere, choose what to keep";
        kind = "error";
        break;
      case "deleted":
        label = "Not saved: the note was deleted elsewhere";
        kind = "error";
        break;
    }
    if (others > 0) label += ` · ${others} other note${others === 1 ? "" : "s"} not saved yet`;
    if (!draftsHealthy && state && state.kind !== "saved") label += " · not kept on this device (storage full)";
    this.text.textContent = label;
    this.element.dataset.kind = kind;
    if (kind === "error") this.live.textContent = label;
    else if (this.failing && state?.kind === "saved") this.live.textContent = "Saved";
    this.failing = kind === "error";
    this.retry.hidden = state?.kind !== "failed";
  }
}
