// A bar above the editor that says something about the open note and offers what to do.
import { h } from "./dom";

export interface BannerAction {
  label: string;
  run: () => void;
  primary?: boolean;
}

export function banner(message: string, actions: BannerAction[], kind: "info" | "warning" = "warning"): HTMLElement {
  return h(
    "div",
    { class: `banner ${kind}`, role: kind === "warning" ? "alert" : "status" },
    h("p", {}, message),
    h(
      "div",
      { class: "banner-actions" },
      actions.map((action) =>
        h("button", { type: "button", class: `button ${action.primary ? "primary" : "plain"} small`, onclick: action.run }, action.label),
      ),
    ),
  );
}
