// The page's own folder chooser, for when the desktop cannot show one: walk the folders from the
// home folder, or pick a recent one, or type a path; then the server switches to it.
import { ApiError, api, reasonOf } from "../api/client";
import type { Browse } from "../api/types";
import { button, confirmAction, openDialog } from "./dialog";
import { h, uid } from "./dom";

export function pickFolder(switched: () => void): void {
  const pathId = uid("folder-path");
  const pathInput = h("input", { id: pathId, type: "text", class: "folder-path", autocomplete: "off", spellcheck: false });
  const folders = h("ul", { class: "folder-list", "aria-label": "Folders here" });
  const recent = h("ul", { class: "folder-list", "aria-label": "Recent folders" });
  const status = h("p", { role: "status", class: "muted" });
  let current: Browse | null = null;

  const go = async (path?: string) => {
    try {
      current = await api.browse(path);
    } catch (error) {
      status.textContent = `${path ?? "The home folder"} cannot be shown: ${reasonOf(error)}`;
      return;
    }
    status.textContent = "";
    pathInput.value = current.path;
    const entry = (label: string, target: string, hint?: string) =>
      h("li", {}, h("button", { type: "button", class: "folder-entry", onclick: () => void go(target), title: target }, label, hint ? h("span", { class: "muted" }, ` ${hint}`) : null));
    folders.replaceChildren(
      ...(current.parent ? [entry("⬑ Up", current.parent, current.parent)] : []),
      ...current.folders.map((folder) => entry(folder.name, folder.path)),
    );
    if (!current.folders.length) folders.append(h("li", { class: "muted" }, "No folders inside."));
    recent.replaceChildren(
      ...current.recent.map((path) =>
        h("li", {}, h("button", { type: "button", class: "folder-entry", onclick: () => void use(path) }, path))),
    );
    if (!current.recent.length) recent.append(h("li", { class: "muted" }, "None yet."));
  };

  const use = async (path: string) => {
    try {
      await api.useFolder(path, false);
    } catch (error) {
      if (error instanceof ApiError && error.code === "not-found") {
        if (!(await confirmAction("Create this folder?", `${path} does not exist. Create it and keep your notes there?`, "Create"))) return;
        try {
          await api.useFolder(path, true);
        } catch (again) {
          status.textContent = `Could not use ${path}: ${reasonOf(again)}`;
          return;
        }
      } else {
        status.textContent = `Could not use ${path}: ${reasonOf(error)}`;
        return;
      }
    }
    handle.close();
    switched();
  };

  pathInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void go(pathInput.value.trim());
    }
  });
  const handle = openDialog({
    title: "Choose the notes folder",
    className: "wide",
    body: [
      h("label", { for: pathId }, "Folder"),
      pathInput,
      status,
      h("div", { class: "folder-columns" },
        h("section", {}, h("h3", {}, "Folders here"), folders),
        h("section", {}, h("h3", {}, "Recent"), recent)),
    ],
    actions: [
      button("Cancel", () => handle.close()),
      button("Use this folder", () => void use(pathInput.value.trim() || current?.path || ""), "primary"),
    ],
  });
  void go();
}
