// The page's frame: header (a drag region for the window), sidebar, note area, side panel.
import { startDrag } from "../desktop/bridge";
import { h } from "../ui/dom";

export interface Layout {
  root: HTMLElement;
  header: HTMLElement;
  folderName: HTMLElement;
  indexing: HTMLElement;
  headerTools: HTMLElement;
  sidebar: HTMLElement;
  main: HTMLElement;
  noteHead: HTMLElement;
  noteTitle: HTMLElement;
  notePath: HTMLElement;
  noteTools: HTMLElement;
  banners: HTMLElement;
  editorHost: HTMLElement;
  previewHost: HTMLElement;
  welcome: HTMLElement;
  panel: HTMLElement;
}

export function buildLayout(): Layout {
  const folderName = h("h1", { class: "folder-name" });
  const indexing = h("span", { class: "indexing", role: "status", "aria-live": "polite" });
  const headerTools = h("div", { class: "header-tools" });
  const header = h("header", { class: "topbar" }, folderName, h("div", { class: "topbar-space" }), indexing, headerTools);
  // A press on empty header space moves the window, as on a title bar.
  header.addEventListener("mousedown", (event) => {
    const target = event.target as HTMLElement;
    const empty = target === header || target.classList.contains("topbar-space") || target === folderName;
    if (empty && event.button === 0 && event.detail === 1) startDrag();
  });
  const sidebar = h("nav", { class: "sidebar", "aria-label": "Notes and folders" });
  const noteTitle = h("h2", { class: "note-title" });
  const notePath = h("span", { class: "note-path" });
  const noteTools = h("div", { class: "note-tools" });
  const noteHead = h("div", { class: "note-head" }, h("div", { class: "note-names" }, noteTitle, notePath), noteTools);
  const banners = h("div", { class: "banners" });
  const editorHost = h("div", { class: "editor-host" });
  const previewHost = h("article", { class: "preview", hidden: true, tabindex: "0", "aria-label": "Preview" });
  const welcome = h("section", { class: "welcome", hidden: true, "aria-label": "Welcome" });
  const main = h("main", { class: "note-area" }, noteHead, banners, editorHost, previewHost, welcome);
  const panel = h("aside", { class: "side-panel", "aria-label": "Links and tags" });
  const root = h("div", { class: "app" }, header, h("div", { class: "app-body" }, sidebar, main, panel));
  return { root, header, folderName, indexing, headerTools, sidebar, main, noteHead, noteTitle, notePath, noteTools, banners, editorHost, previewHost, welcome, panel };
}
