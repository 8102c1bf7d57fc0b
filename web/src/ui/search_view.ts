// Full-text search in the sidebar: results as the person types, each with its snippet and the
// matched words marked; "Indexing… n/m" while the server's index is still being built.
import { api, reasonOf } from "../api/client";
import type { IndexProgress, SearchHit } from "../api/types";
import { h } from "./dom";

export class SearchView {
  readonly element: HTMLElement;
  readonly input: HTMLInputElement;
  private readonly results: HTMLElement;
  private readonly info: HTMLElement;
  private readonly progress: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private controller: AbortController | null = null;
  private tags: string[] = [];

  constructor(
    private readonly open: (path: string) => void,
    private readonly close: () => void,
  ) {
    this.input = h("input", {
      type: "search",
      class: "search-input",
      placeholder: "Search all notes",
      "aria-label": "Search all notes",
      "aria-controls": "search-results",
      autocomplete: "off",
    });
    this.input.addEventListener("input", () => this.schedule());
    this.input.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        this.close();
      } else if (event.key === "ArrowDown") {
        event.preventDefault();
        this.results.querySelector<HTMLElement>("a")?.focus();
      } else if (event.key === "Enter") {
        event.preventDefault();
        this.run();
      }
    });
    this.progress = h("p", { class: "search-progress", role: "status", "aria-live": "polite" });
    this.info = h("p", { class: "search-info", role: "status", "aria-live": "polite" });
    this.results = h("ol", { class: "search-results", id: "search-results", "aria-label": "Search results" });
    this.results.addEventListener("keydown", (event) => {
      const links = [...this.results.querySelectorAll<HTMLElement>("a")];
      const at = links.indexOf(document.activeElement as HTMLElement);
      if (event.key === "ArrowDown") links[Math.min(at + 1, links.length - 1)]?.focus();
      else if (event.key === "ArrowUp") (at <= 0 ? this.input : links[at - 1])?.focus();
      else if (event.key === "Escape") this.close();
      else return;
      event.preventDefault();
    });
    this.element = h(
      "section",
      { class: "search", "aria-label": "Search" },
      h("div", { class: "search-bar" }, this.input, h("button", { type: "button", class: "button plain small", onclick: () => this.close() }, "Close")),
      this.progress,
      this.info,
      this.results,
    );
  }

  /** Limits the results to notes with this tag (from the tags panel); "" clears. */
  setTag(tag: string): void {
    this.tags = tag ? [tag] : [];
    if (tag && !this.input.value.trim()) this.input.value = `#${tag}`;
    this.run();
  }

  focus(): void {
    this.input.focus();
    this.input.select();
  }

  showProgress(index: IndexProgress): void {
    this.progress.textContent = index.state === "building" ? `Indexing… ${index.done}/${index.total}` : "";
  }

  private schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.run(), 200);
  }

  private async run(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.controller?.abort();
    let query = this.input.value.trim();
    let tags = this.tags;
    // "#tag" alone searches by tag.
    const onlyTag = /^#([^\s#]+)$/.exec(query);
    if (onlyTag) {
      tags = [onlyTag[1]!];
      query = "";
    }
    if (!query && !tags.length) {
      this.results.replaceChildren();
      this.info.textContent = "";
      return;
    }
    const controller = new AbortController();
    this.controller = controller;
    try {
      // The server needs words: a note carrying a tag holds its words (as "#tag" or in its front
      // matter), so a search by tag alone asks for them and lets the tag filter do the rest.
      const words = query || tags.flatMap((tag) => tag.split(/[^\p{L}\p{N}_-]+/u)).filter(Boolean).join(" ");
      const answer = await api.search(words, { tag: tags.length ? tags : undefined }, controller.signal);
      if (controller.signal.aborted) return;
      this.render(answer.results);
      const partial = answer.indexing ? " (the index is still being built: some notes may be missing)" : "";
      this.info.textContent = `${answer.total} note${answer.total === 1 ? "" : "s"} found${partial}`;
    } catch (error) {
      if (controller.signal.aborted) return;
      this.results.replaceChildren();
      this.info.textContent = `Search failed: ${reasonOf(error)}`;
    }
  }

  private render(hits: SearchHit[]): void {
    this.results.replaceChildren(
      ...hits.map((hit) =>
        h(
          "li",
          {},
          h(
            "a",
            {
              href: "#",
              class: "search-hit",
              onclick: (event: Event) => {
                event.preventDefault();
                this.open(hit.path);
              },
            },
            h("span", { class: "search-title" }, hit.title),
            h("span", { class: "search-path" }, hit.path),
            h("span", { class: "search-snippet" }, hit.snippet.map(([text, marked]) => (marked ? h("mark", {}, text) : text))),
          ),
        ),
      ),
    );
  }
}
