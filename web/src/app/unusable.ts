// The notes folder cannot be used (missing, not a folder, unreadable) or the server cannot be
// reached: say what is wrong and offer another folder or another try.
import { h } from "../ui/dom";

export function showUnusable(host: HTMLElement, options: { title: string; message: string; folder?: string; chooseFolder?: () => void; retry: () => void }): void {
  host.replaceChildren(
    h(
      "main",
      { class: "unusable", role: "alert" },
      h("h1", {}, options.title),
      options.folder ? h("p", { class: "unusable-folder" }, options.folder) : null,
      h("p", {}, options.message),
      h(
        "div",
        { class: "unusable-actions" },
        options.chooseFolder ? h("button", { type: "button", class: "button primary", onclick: options.chooseFolder }, "Choose another folder…") : null,
        h("button", { type: "button", class: "button plain", onclick: options.retry }, "Try again"),
      ),
    ),
  );
  host.querySelector<HTMLElement>("button")?.focus();
}
