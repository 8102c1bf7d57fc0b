// The rendered preview of the open note. Loaded only when first asked for: the Markdown renderer
// and the sanitizer are not needed by the first screen.
import { LinkResolver } from "../logic/note_syntax";
import { renderPreview, sanitizePreviewFragment } from "../logic/preview";
import { openExternal } from "./workspace";

export interface PreviewActions {
  /** Every file of the notes folder, for resolving links. */
  paths(): Iterable<string>;
  open(path: string): void;
  /** A link to a note that does not exist: create it at `path`, or resolve `target` first. */
  create(path: string | null, target: string): void;
}

const wired = new WeakSet<HTMLElement>();
const actionsOf = new WeakMap<HTMLElement, PreviewActions>();

export function showPreview(host: HTMLElement, text: string, notePath: string, actions: PreviewActions): void {
  const resolver = new LinkResolver(actions.paths());
  const html = renderPreview(text, { notePath, resolve: (link, from) => resolver.resolve(link, from) });
  host.replaceChildren(sanitizePreviewFragment(html, window, { notePath }));
  actionsOf.set(host, actions);
  if (wired.has(host)) return;
  wired.add(host);
  host.addEventListener("click", (event) => {
    const anchor = (event.target as Element).closest("a");
    const current = actionsOf.get(host);
    if (!anchor || !current) return;
    // Taken here, so neither the page's nor the desktop's own link handling opens it a second time.
    event.preventDefault();
    event.stopPropagation();
    const path = anchor.dataset.path;
    if (anchor.classList.contains("md-unresolved")) current.create(anchor.dataset.create ?? null, anchor.dataset.target ?? "");
    else if (anchor.classList.contains("md-note-link") && path) current.open(path);
    else if (anchor.classList.contains("md-external")) openExternal(anchor.href);
    else if (anchor.classList.contains("md-file-link") || anchor.getAttribute("href")?.startsWith("/files/")) window.open(anchor.href, "_blank");
    else if (anchor.href && new URL(anchor.href).origin !== location.origin) openExternal(anchor.href);
  });
}
