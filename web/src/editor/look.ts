// How the editor looks: Markdown styled in place (headings larger, emphasis, links, code) while
// every mark stays visible and editable. Colours come from the page's CSS variables, so light
// and dark follow the system.
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

const markdownStyle = HighlightStyle.define([
  { tag: t.heading1, fontSize: "1.6em", fontWeight: "700" },
  { tag: t.heading2, fontSize: "1.35em", fontWeight: "700" },
  { tag: t.heading3, fontSize: "1.15em", fontWeight: "700" },
  { tag: [t.heading4, t.heading5, t.heading6], fontWeight: "700" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "700" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.link, color: "var(--link)", textDecoration: "underline" },
  { tag: t.url, color: "var(--muted)" },
  { tag: t.monospace, fontFamily: "var(--mono)", backgroundColor: "var(--code-bg)", borderRadius: "3px" },
  { tag: t.quote, color: "var(--muted)", fontStyle: "italic" },
  { tag: [t.processingInstruction, t.contentSeparator], color: "var(--marks)" },
  { tag: t.meta, color: "var(--muted)" },
  { tag: t.comment, color: "var(--muted)" },
]);

export const look = [
  syntaxHighlighting(markdownStyle),
  EditorView.lineWrapping,
  EditorView.theme({
    "&": { height: "100%", color: "var(--ink)", backgroundColor: "var(--paper)", fontSize: "1rem" },
    ".cm-scroller": { fontFamily: "var(--text-font)", lineHeight: "1.6", overflow: "auto" },
    ".cm-content": { maxWidth: "46rem", margin: "0 auto", padding: "1.5rem 1.5rem 40vh", caretColor: "var(--accent)" },
    ".cm-cursor": { borderLeftColor: "var(--accent)", borderLeftWidth: "2px" },
    // The caret alone is easy to lose: a focused editor is outlined like every other control.
    "&.cm-focused": { outline: "2px solid var(--focus)", outlineOffset: "-2px" },
    ".cm-selectionBackground, &.cm-focused .cm-selectionBackground, ::selection": {
      backgroundColor: "var(--selection) !important",
    },
    ".cm-activeLine": { backgroundColor: "transparent" },
    ".cm-panels": { backgroundColor: "var(--surface)", color: "var(--ink)" },
    ".cm-panels-top": { borderBottom: "1px solid var(--line)" },
    ".cm-panel.cm-search": { padding: "0.5rem 0.75rem", fontSize: "0.9rem" },
    ".cm-panel.cm-search input, .cm-panel.cm-search button": { fontSize: "0.9rem" },
    ".cm-searchMatch": { backgroundColor: "var(--match)", outline: "1px solid var(--accent)" },
    ".cm-searchMatch-selected": { backgroundColor: "var(--match-strong)" },
    ".cm-tooltip": { backgroundColor: "var(--surface)", border: "1px solid var(--line)", color: "var(--ink)" },
    ".cm-tooltip-autocomplete > ul > li[aria-selected]": { backgroundColor: "var(--accent)", color: "var(--on-accent)" },
  }),
];
