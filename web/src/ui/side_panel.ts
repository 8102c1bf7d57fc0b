// The open note's connections: notes linking here (with the line around the link), links that
// lead nowhere yet, and the note's tags (each opens a search by that tag).
import { api, reasonOf } from "../api/client";
import type { Links } from "../api/types";
import { h } from "./dom";

export interface SidePanelActions {
  open(path: string): void;
  openLink(target: string): void;
  searchTag(tag: string): void;
}

export class SidePanel {
  readonly element: HTMLElement;
  private readonly backlinks: HTMLElement;
  private readonly unresolved: HTMLElement;
  private readonly tags: HTMLElement;
  private generation = 0;

  constructor(private readonly actions: SidePanelActions) {
    this.backlinks = h("div", { class: "panel-section-body" });
    this.unresolved = h("div", { class: "panel-section-body" });
    this.tags = h("div", { class: "panel-section-body" });
    this.element = h(
      "div",
      { class: "side-panel-inner" },
      h("section", { "aria-labelledby": "backlinks-heading" }, h("h2", { id: "backlinks-heading" }, "Linked from"), this.backlinks),
      h("section", { "aria-labelledby": "tags-heading" }, h("h2", { id: "tags-heading" }, "Tags"), this.tags),
      h("section", { "aria-labelledby": "unresolved-heading" }, h("h2", { id: "unresolved-heading" }, "Links to new notes"), this.unresolved),
    );
  }

  /** No note is open: nothing to show. */
  clear(): void {
    this.generation++;
    for (const part of [this.backlinks, this.unresolved, this.tags]) part.replaceChildren();
    this.element.hidden = true;
  }

  /** Shows the links of `path` (asked from the server) and `tags` (read from its text). */
  async show(path: string, tags: string[]): Promise<void> {
    const mine = ++this.generation;
    this.element.hidden = false;
    this.showTags(tags);
    let links: Links;
    try {
      links = await api.links(path);
    } catch (error) {
      if (mine !== this.generation) return;
      this.backlinks.replaceChildren(h("p", { class: "muted" }, `Links could not be read: ${reasonOf(error)}`));
      this.unresolved.replaceChildren();
      return;
    }
    if (mine !== this.generation) return;
    this.backlinks.replaceChildren(
      links.backlinks.length
        ? h(
            "ul",
            { class: "backlinks" },
            links.backlinks.map((link) =>
              h("li", {}, h("a", { href: "#", onclick: (event: Event) => (event.preventDefault(), this.actions.open(link.path)) },
                h("span", { class: "backlink-title" }, link.title),
                h("span", { class: "backlink-context" }, link.context))),
            ),
          )
        : h("p", { class: "muted" }, "No other note links here yet."),
    );
    const targets = [...new Set(links.unresolved.map((link) => link.target))];
    this.unresolved.replaceChildren(
      targets.length
        ? h("ul", { class: "plain-list" }, targets.map((target) =>
            h("li", {}, h("a", { href: "#", title: "Create this note", onclick: (event: Event) => (event.preventDefault(), this.actions.openLink(target)) }, target))))
        : h("p", { class: "muted" }, "None."),
    );
  }

  showTags(tags: string[]): void {
    this.tags.replaceChildren(
      tags.length
        ? h("ul", { class: "tag-list" }, tags.map((tag) =>
            h("li", {}, h("button", { type: "button", class: "tag", onclick: () => this.actions.searchTag(tag) }, `#${tag}`))))
        : h("p", { class: "muted" }, "No tags."),
    );
  }
}
