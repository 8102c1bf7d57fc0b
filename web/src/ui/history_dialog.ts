// Earlier versions of the open note kept by the server. Choosing one shows its text; restoring
// saves it as the note (the version it replaces is kept as a snapshot in turn).
import { api, reasonOf } from "../api/client";
import type { SnapshotEntry } from "../api/types";
import { button, openDialog } from "./dialog";
import { formatSize, formatTime, h } from "./dom";

export function showHistory(path: string, title: string, restore: (text: string, id: string) => Promise<void>): void {
  const list = h("ul", { class: "history-list", role: "listbox", "aria-label": "Versions" });
  const text = h("pre", { class: "history-text", tabindex: "0", "aria-label": "Text of the chosen version" });
  const status = h("p", { role: "status", class: "muted" }, "Loading…");
  let chosen: { id: string; text: string } | null = null;
  const restoreButton = button("Restore this version", async () => {
    if (!chosen) return;
    restoreButton.disabled = true;
    try {
      await restore(chosen.text, chosen.id);
      handle.close();
    } catch (error) {
      status.textContent = `Could not restore: ${reasonOf(error)}`;
      restoreButton.disabled = false;
    }
  }, "primary");
  restoreButton.disabled = true;
  const handle = openDialog({
    title: `History of “${title}”`,
    body: [status, h("div", { class: "history" }, list, text)],
    className: "wide",
    actions: [button("Close", () => handle.close()), restoreButton],
  });

  const show = async (entry: SnapshotEntry, item: HTMLElement) => {
    for (const other of list.children) other.setAttribute("aria-selected", "false");
    item.setAttribute("aria-selected", "true");
    try {
      const snapshot = await api.snapshot(path, entry.id);
      chosen = { id: snapshot.id, text: snapshot.text };
      text.textContent = snapshot.text;
      restoreButton.disabled = false;
    } catch (error) {
      text.textContent = `This version could not be read: ${reasonOf(error)}`;
    }
  };

  void (async () => {
    try {
      const { snapshots } = await api.snapshots(path);
      status.textContent = snapshots.length
        ? "Choose a version to see it. A version is kept when a save replaces text older than five minutes."
        : "No earlier versions yet. A version is kept when a save replaces text older than five minutes.";
      list.replaceChildren(
        ...snapshots.map((entry) => {
          const item: HTMLElement = h("li", {
            role: "option",
            tabindex: "0",
            "aria-selected": "false",
            class: "history-item",
            onclick: () => void show(entry, item),
            onkeydown: (event: KeyboardEvent) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                void show(entry, item);
              } else if (event.key === "ArrowDown") (item.nextElementSibling as HTMLElement | null)?.focus();
              else if (event.key === "ArrowUp") (item.previousElementSibling as HTMLElement | null)?.focus();
            },
          }, h("span", {}, formatTime(entry.at)), h("span", { class: "muted" }, formatSize(entry.size)));
          return item;
        }),
      );
      (list.firstElementChild as HTMLElement | null)?.focus();
    } catch (error) {
      status.textContent = `The history could not be read: ${reasonOf(error)}`;
    }
  })();
}
