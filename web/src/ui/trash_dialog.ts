// The trash: deleted notes and attachments, newest first. Restore puts an item back (beside its
// old place when that name is taken now); "Delete for good" asks first.
import { api, reasonOf } from "../api/client";
import type { TrashItem } from "../api/types";
import { button, confirmAction, openDialog } from "./dialog";
import { formatSize, formatTime, h } from "./dom";
import { toast } from "./toast";

export function showTrash(opened: (path: string) => void): void {
  const list = h("ul", { class: "trash-list", "aria-label": "Deleted items" });
  const preview = h("pre", { class: "trash-preview", tabindex: "0", "aria-label": "Text of the chosen note", hidden: true });
  const status = h("p", { role: "status", class: "muted" }, "Loading…");
  const handle = openDialog({ title: "Trash", body: [status, list, preview], className: "wide", actions: [button("Close", () => handle.close())] });

  const load = async () => {
    let items: TrashItem[];
    try {
      items = (await api.trash()).items;
    } catch (error) {
      status.textContent = `The trash could not be read: ${reasonOf(error)}`;
      return;
    }
    status.textContent = items.length ? `${items.length} item${items.length === 1 ? "" : "s"}` : "The trash is empty.";
    list.replaceChildren(
      ...items.map((item) =>
        h(
          "li",
          { class: "trash-item" },
          h("span", { class: "trash-path" }, item.path),
          h("span", { class: "muted" }, `deleted ${formatTime(item.deletedAt)} · ${formatSize(item.size)}`),
          h("span", { class: "trash-actions" },
            item.kind === "note"
              ? button("Show", async () => {
                  try {
                    const full = await api.trashItem(item.id);
                    preview.textContent = full.text ?? "";
                    preview.hidden = false;
                    preview.focus();
                  } catch (error) {
                    toast(`The note could not be read: ${reasonOf(error)}`, { error: true });
                  }
                })
              : null,
            button("Restore", async () => {
              try {
                const restored = await api.restore(item.id);
                toast(restored.renamed ? `Restored as ${restored.path}` : `Restored ${restored.path}`);
                handle.close();
                if (/\.md$/i.test(restored.path)) opened(restored.path);
              } catch (error) {
                toast(`Could not restore: ${reasonOf(error)}`, { error: true });
              }
            }, "primary"),
            button("Delete for good", async () => {
              if (!(await confirmAction("Delete for good?", `${item.path} will be gone for good. This cannot be undone.`, "Delete for good", "danger"))) return;
              try {
                await api.purge(item.id);
                await load();
              } catch (error) {
                toast(`Could not delete: ${reasonOf(error)}`, { error: true });
              }
            }, "danger")),
        ),
      ),
    );
  };
  void load();
}
